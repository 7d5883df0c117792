// Presenting the current item and keeping the ring in step with the surface. The wanted item is shown
// from its ring slot (present_item), derived on the GPU from its full-resolution slot
// (try_gpu_derive_fit), decoded on this thread (load_current_sync; never an archive entry), or shown as failed
// (present_failed). Ring rebuilds and content changes reset what is resident; present_kind and
// reconcile_zoom_rep choose between the fit and the full-resolution image while zooming.
//
// Writes: displayed and presented_epoch (through mark_resolved), presented_rep, current_meta,
// showing_original_for, the view's rotation, zoom and pan, the fit stash, the ring and its window,
// epoch and content_gen.

#include <algorithm>
#include <cstdio>

#include "common/switches.h"
#include "common/trace.h"
#include "engine/app_core.h"
#include "engine/app_core/pipeline_rules.h"
#include "render/image_texture.h"

namespace kz::engine {
namespace {

// Diagnostic text only: the kind's enum number, or "None" for an item that is no archive entry or
// whose kind was not looked up.
std::string opt_text(std::optional<source::ArchiveKind> kind) {
    return kind ? std::to_string(static_cast<int>(*kind)) : std::string("None");
}

}  // namespace

// Which of an item's two images should be on screen at the current zoom. The Original is chosen in
// Fit mode only when it is resident in a slot of its own and has more pixels than the surface; in
// each other case zooming stays on the Fit image. reconcile_zoom_rep and present_item both follow
// this answer, so they cannot disagree.
RepKind AppCore::present_kind(std::size_t item) const {
    if (view.scale_mode != render::ScaleMode::Fit) return RepKind::Original;
    // A zoom up to 1.001 still counts as unzoomed, so a value a hair above 1 does not swap
    // textures.
    if (view.zoom <= 1.001f) return RepKind::Fit;
    const auto original = pipeline.ring.slot_for_rep(item, RepKind::Original);
    if (!original) return RepKind::Fit;
    // One slot answering for both reps leaves nothing to switch to.
    if (pipeline.ring.slot_for_rep(item, RepKind::Fit) == original) return RepKind::Fit;
    auto meta = pipeline.photo_meta.find(item);
    if (meta == pipeline.photo_meta.end()) return RepKind::Original;
    // Both sides must fit. On a 1920x1080 surface a 1600x900 photo stays on Fit, as its Original
    // has no detail to add; a 4000x1000 one goes on to the Original because of its width alone.
    if (surface.known && meta->second.width <= surface.known->first && meta->second.height <= surface.known->second)
        return RepKind::Fit;
    return RepKind::Original;
}

// Sets the view's rotation, zoom and pan for an item about to be shown. The rotation is remembered
// per item, while zoom and pan start afresh unless a pending view was left for this presentation.
void AppCore::apply_item_view(std::size_t item) {
    auto rot = pipeline.rotations.find(item);
    view.rotation = rot == pipeline.rotations.end() ? render::Rotation::R0 : rot->second;
    // The exchange empties view.pending, so a carried zoom serves one presentation: a second call
    // for the same item goes back to zoom 1 and no pan.
    if (auto pending = std::exchange(view.pending, std::nullopt)) {
        view.zoom = pending->zoom;
        view.pan_x = pending->pan_x;
        view.pan_y = pending->pan_y;
    } else {
        view.zoom = 1.0f;
        view.pan_x = view.pan_y = 0;
    }
}

// Shows an item from a ring slot and, once the renderer has accepted it, updates everything that
// follows the picture: title, displayed slot, metadata, media record. True means the item is
// resolved, be it as a picture or as a failure; false means nothing new was shown and new decodes
// were requested.
bool AppCore::present_item(std::size_t item, std::size_t slot) {
    const auto t0 = Clock::now();
    // Looked at before anything is touched: on Changed the pending view is still there for the
    // presentation that follows the new decode.
    switch (check_on_disk(item)) {
        case OnDisk::AsRead:
            break;
        case OnDisk::Changed:
            request_prefetch();
            return false;
        case OnDisk::Gone:
            present_failed(item);
            return true;
    }
    // Must come before present_kind, which reads the zoom set here.
    apply_item_view(item);
    // A carried zoom (a compare flip) may ask for the Original: shown from its own slot when resident.
    // Otherwise the identity is the slot's real occupant: a caller may hand over the Original slot
    // (after a resize) or the primary slot while the Original is not there.
    RepKind kind = present_kind(item);
    // With no Original resident the caller's slot is kept, and the check below names what it
    // really holds.
    if (kind == RepKind::Original)
        if (auto original = pipeline.ring.original_slot(item)) slot = *original;
    // The slot's record is believed only if it is in range, resident, and of this item and content
    // generation. Otherwise kind stays as wanted and the renderer's own identity check decides.
    const auto& slots = pipeline.ring.slots();
    if (slot < slots.size() && slots[slot].is_resident() && slots[slot].item == item &&
        slots[slot].content_gen == content.content_gen)
        kind = slots[slot].rep;
    if (surface.renderer) {
        surface.renderer->set_view(view.transform());
        if (!surface.renderer->present_slot(slot, SlotIdentity{item, content.content_gen, kind})) {
            if (app_core_impl::door_diag()) {
                std::optional<source::ArchiveKind> kind_of;
                if (!video_container_of(content.source->name(item)))
                    if (auto path = content.source->path(item)) kind_of = source::kind::archive_kind(*path);
                std::fprintf(stderr,
                             "[door-diag] present_slot(%zu) REFUSED for item %zu (archive_kind=%s) — recovering\n",
                             slot, item, opt_text(kind_of).c_str());
            }
            // The ring thought this slot was good and the renderer did not. Without the eviction
            // the item would still count as resident, and plan_prefetch would not ask for it
            // again.
            pipeline.ring.evict_slot(slot);
            request_prefetch();
            return false;
        }
    }
    std::string title = title_for(content.source->name(item), item, content.source->len());
    // Stashes of this very item are kept, since fit_stash_covers counts on them to spare a decode;
    // one record of another item clears them all.
    const bool stash_is_other = std::any_of(pipeline.fit_stash.begin(), pipeline.fit_stash.end(),
                                            [&](const FitStashRecord& r) { return !r.empty() && r.item != item; });
    if (stash_is_other) clear_fit_stashes();
    effects.push(CoreEffect::SetTitle{std::move(title)});
    pipeline.ring.set_displayed(slot);
    pipeline.presented_rep = kind;
    // Read before mark_resolved below, which makes this item the displayed one.
    const bool same_item = content.displayed == item;
    if (!same_item) {
        media.hint_item.reset();
        if (pipeline.showing_original_for && *pipeline.showing_original_for != item)
            pipeline.showing_original_for.reset();
    }
    mark_resolved(item);
    // update_media_record reads current_meta, so this comes first.
    auto meta = pipeline.photo_meta.find(item);
    pipeline.current_meta = meta == pipeline.photo_meta.end() ? std::nullopt : std::optional(meta->second);
    update_media_record(item);
    if (app_core_impl::sharp_diag() && !held_nav() && pipeline.preview_resident.contains(item)) {
        const bool done = pipeline.upgrade_done.contains(item);
        std::fprintf(stderr, "[sharp-diag] parked on item=%zu as a resident PREVIEW: upgrade_done=%d (%s)\n", item,
                     done, done ? "sharpen BLOCKED — watchdog second-chance due in ~2s" : "sharpen expected now");
    }
    time.last_present_at = now();
    // The item's animation on screen keeps its frame over the still (a resize presents the item again).
    if (same_item && media.playback)
        present_anim_frame();
    else
        draw();
    // Only completed presentations are timed; the early returns above leave no record.
    pipeline.stage_times.record("present", Clock::now() - t0);
    return true;
}

// Rebuilds the media record from the poster's metadata, or drops it when the item is no video or
// has no metadata. The codec comes from the first source that names one: the poster, the previous
// record of the same item, then the details rows.
void AppCore::update_media_record(std::size_t item) {
    const auto container = video_container_of(content.source->name(item));
    if (!container || !pipeline.current_meta) {
        media.record.reset();
        return;
    }
    auto record = media_record_from_poster(item, *container, *pipeline.current_meta);
    // A codec the details probe already read for this item stays when the poster did not name one.
    if (record && record->codec.empty() && media.record && media.record->item == item)
        record->codec = media.record->codec;
    if (record && record->codec.empty()) record->codec = probed_codec(item);
    media.record = std::move(record);
}

// Finds the codec among the item's detail rows by their label. The text must match the label
// exactly: if the row were renamed, this would return an empty string with no error.
std::string AppCore::probed_codec(std::size_t item) const {
    const auto d = pipeline.item_details.find(item);
    if (d == pipeline.item_details.end()) return {};
    for (const auto& r : d->second.rows)
        if (r.label == "Video codec") return r.value;
    return {};
}

// Empties the stash records together with the renderer's stashes, which share their indexes.
void AppCore::clear_fit_stashes() {
    for (std::size_t i = 0; i < pipeline.fit_stash.size(); ++i) {
        if (pipeline.fit_stash[i].empty()) continue;
        if (surface.renderer) surface.renderer->clear_stash(i);
        pipeline.fit_stash[i] = FitStashRecord{};
    }
    // With no stash left, only prepared animation frames and video still count against the ring's
    // budget. This is the sum sync_stash_external would reach.
    pipeline.ring.set_external_bytes(media.prepared_bytes_counted + media.video_bytes_counted);
}

// Tries to get the navigation target on screen without decoding: already shown, known to have
// failed, resident in the primary rep, or derivable on the GPU. False leaves the caller to wait
// for a decode.
bool AppCore::try_present_target() {
    const auto target = content.nav_target;
    if (!target) return false;
    // The epoch must match too: rebuild_ring raises it, so the same item is presented again from
    // the new ring.
    if (content.displayed == target && content.presented_epoch == content.epoch) return true;
    // The file first: what the ring holds of it may be of a file saved again, cut or deleted since.
    if (check_on_disk(*target) == OnDisk::Changed) request_prefetch();
    if (pipeline.decode_failed.contains(*target)) {
        present_failed(*target);
        return true;
    }
    if (auto slot = pipeline.ring.slot_for_rep(*target, primary_rep())) return present_item(*target, *slot);
    return try_gpu_derive_fit();
}

// Makes the target's Fit image on the GPU and so spares a decode. The slot goes through reserve,
// derive and mark_resident in that order, and a failed derive gives the reservation back. True
// means the Fit image is now resident, not that it was put on screen.
bool AppCore::try_gpu_derive_fit() {
    const auto target = content.nav_target;
    if (!engine::gpu_derive_enabled() || held_nav() || !target || !fit_mode()) return false;
    if (pipeline.ring.slot_for_rep(*target, RepKind::Fit)) return false;
    // The box leaves out the top inset and swaps its sides for a sideways item: 1920x1080 with an
    // inset of 40 gives 1920x1040 upright and 1040x1920 sideways.
    const auto [bw, bh] = derive_fit_box(*target, surface.known->first, surface.known->second);
    std::optional<std::size_t> source_slot = pipeline.ring.original_slot(*target);
    // Only the item on screen may be derived without an Original slot; the renderer then gets no
    // source slot.
    if (!source_slot && content.displayed != target) return false;
    // Reserved at 8 bytes a pixel, so 1920x1040 asks for 15,974,400 bytes. set_slot_bytes replaces
    // this with the size the renderer reports.
    const std::uint64_t bytes = std::uint64_t{bw} * bh * 8;
    auto reservation =
        pipeline.ring.reserve_bytes(*target, content.content_gen, RepKind::Fit, content.epoch, bytes, pipeline.targets);
    if (!reservation) return false;
    const SlotIdentity identity{*target, content.content_gen, RepKind::Fit};
    std::optional<render::DerivedFit> derived;
    if (surface.renderer)
        derived = surface.renderer->derive_fit(source_slot, reservation->slot, bw, bh, engine::derive_kernel(),
                                               engine::derive_mip_bias(), identity);
    if (!derived) {
        // Also reached without a renderer. Kept pending, the slot would stay taken for an image
        // that never comes.
        pipeline.ring.release_pending(*target, reservation->slot, content.content_gen, RepKind::Fit, content.epoch);
        return false;
    }
    if (!pipeline.ring.mark_resident(*target, reservation->slot, content.content_gen, RepKind::Fit, content.epoch)) {
        tracef("[ring-desync] mark_resident refused the derive slot %zu item %zu\n", reservation->slot, *target);
        return false;
    }
    retry_recover(*target);
    pipeline.ring.set_slot_bytes(*target, RepKind::Fit, derived->bytes);
    limit_renderer_spares();
    // The derived image is no preview, so the item leaves the sharpen and upgrade bookkeeping;
    // otherwise sharpen_candidate could still name it and have it decoded again.
    pipeline.preview_resident.erase(*target);
    pipeline.upgrade_done.erase(*target);
    pipeline.full_requested.erase(*target);
    perf_note_full(*target);
    if (pipeline.showing_original_for == target) pipeline.showing_original_for.reset();
    if (app_core_impl::sharp_diag())
        std::fprintf(stderr, "[sharp-diag] GPU-derived Fit item=%zu %ux%u (%llu B) — CPU re-decode skipped\n", *target,
                     derived->width, derived->height, static_cast<unsigned long long>(derived->bytes));
    // A user zoomed into the Original keeps it: presenting the item here would swap the picture
    // and reset the view.
    if (!(content.displayed == target && pipeline.presented_rep == RepKind::Original))
        present_item(*target, reservation->slot);
    return true;
}

// Marks the item failed, which keeps it out of the display wants until plan_prefetch sees a retry
// edge and erases both entries.
void AppCore::record_decode_failure(std::size_t item, const decode::DecodeError& error) {
    retry_fail(item);
    pipeline.decode_failed.insert(item);
    pipeline.decode_errors[item] = clean_decode_reason(error);
}

// Clears only the engine's record of the panels. Callers clear the renderer's overlay and info
// line themselves, so that the two agree.
void AppCore::forget_drawn_panels() {
    panels.overlay_drawn = false;
    panels.overlay_item.reset();
    panels.info_line_drawn = false;
    panels.info_line_item.reset();
}

// Decodes the cursor's item on this thread and hands the pixels straight to the renderer, past the
// ring. A held key or an archive leaves the work to the pool.
void AppCore::load_current_sync() {
    if (content.playlist.len == 0) return;
    // Never while a navigation key is held: the pool brings the picture and the hold waits for it.
    if (held_nav()) {
        request_prefetch();
        return;
    }
    const auto item = static_cast<std::size_t>(content.playlist.cursor);
    // An archive entry is read on a worker: how long it takes to inflate is up to the archive.
    if (content.source->container()) {
        request_prefetch();
        return;
    }
    // Only Gone ends here; a changed file needs no special care, as it is about to be read anyway.
    if (check_on_disk(item) == OnDisk::Gone) {
        present_failed(item);
        request_prefetch();
        return;
    }
    // Nothing sets this flag, so the decode runs to its end and blocks this thread meanwhile.
    const std::atomic<bool> cancel{false};
    const auto t0 = Clock::now();
    auto image = pipeline.sync_decode(content.source, item, display_fit_box(), true, cancel);
    pipeline.stage_times.record("decode", Clock::now() - t0);
    // Read as the look before it found the file.
    note_sync_read(item);
    if (!image) {
        std::fprintf(stderr, "decode failed: %s: %s\n", std::string(content.source->name(item)).c_str(),
                     image.error().to_string().c_str());
        // Recorded before present_failed, so the prefetch request at the end does not ask for the
        // same item again.
        record_decode_failure(item, image.error());
        present_failed(item);
    } else {
        if (app_core_impl::sharp_diag() && image->preview)
            std::fprintf(stderr, "[sharp-diag] preview shown (single-image, load_current_sync) item=%zu %ux%u\n", item,
                         image->width, image->height);
        PhotoMeta meta = meta_for(*content.source, item, content.root, *image);
        // Stored as a copy first, because the next line moves from meta.
        pipeline.photo_meta[item] = meta;
        pipeline.current_meta = std::move(meta);
        apply_item_view(item);
        if (surface.renderer) {
            surface.renderer->set_view(view.transform());
            surface.renderer->set_image(image->pixels, image->width, image->height, image->color,
                                        image->pixel_format == decode::PixelFormat::Rgba16F, image->peak);
            surface.renderer->set_overlay(std::nullopt, 0, 0);
            surface.renderer->set_info_line(std::nullopt, 0, 0);
        }
        effects.push(CoreEffect::SetTitle{title_for(content.source->name(item), item, content.source->len())});
        forget_drawn_panels();
        mark_resolved(item);
    }
    time.last_present_at = now();
    draw();
    // The picture is on screen (or failed): its neighbours and its full resolution may come now.
    request_prefetch();
}

// Shows a failure in place of the picture. The item counts as resolved, so try_present_target does
// not start over for it on each call. The title counts from one: item 4 of 12 reads "(5/12) -
// decode error".
void AppCore::present_failed(std::size_t item) {
    mark_resolved(item);
    pipeline.current_meta.reset();
    media.record.reset();
    effects.push(CoreEffect::SetTitle{display_file_name(content.source->name(item)) + " (" + std::to_string(item + 1) +
                                      "/" + std::to_string(content.source->len()) + ") - decode error"});
    if (surface.renderer) surface.renderer->clear_image();
    draw();
    // Panels of the previous picture go in a second draw, made only when there were any.
    if (panels.overlay_drawn || panels.info_line_drawn) {
        if (surface.renderer) {
            if (panels.overlay_drawn) surface.renderer->set_overlay(std::nullopt, 0, 0);
            if (panels.info_line_drawn) surface.renderer->set_info_line(std::nullopt, 0, 0);
        }
        forget_drawn_panels();
        draw();
    }
}

// The picture to create the surface with. It only fills the metadata and never marks the item
// resolved, so the normal presenting path still has to run. An empty playlist or an archive gives
// one opaque black pixel, a failed decode a test pattern.
InitialImage AppCore::initial_image() {
    InitialImage first;
    if (content.playlist.len == 0) {
        pipeline.current_meta.reset();
        first.pixels = {0, 0, 0, 255};
        first.width = first.height = 1;
        first.title = "Vorla Viewer";
        return first;
    }
    const auto item = static_cast<std::size_t>(content.playlist.cursor);
    // An archive entry comes from the pool once the surface is up (see load_current_sync).
    if (content.source->container()) {
        pipeline.current_meta.reset();
        first.pixels = {0, 0, 0, 255};
        first.width = first.height = 1;
        first.title = title_for(content.source->name(item), item, content.source->len());
        return first;
    }
    const std::atomic<bool> cancel{false};
    (void)check_on_disk(item);
    auto image = pipeline.sync_decode(content.source, item, display_fit_box(), true, cancel);
    // Goes with the look at the file before the decode; keep the two around it, as in
    // load_current_sync.
    note_sync_read(item);
    if (!image) {
        std::fprintf(stderr, "decode failed: %s: %s\n", std::string(content.source->name(item)).c_str(),
                     image.error().to_string().c_str());
        pipeline.current_meta.reset();
        first.width = 1600;
        first.height = 1000;
        const auto pattern = render::test_pattern(first.width, first.height);
        first.pixels.assign(pattern.begin(), pattern.end());
        first.title = "Vorla Viewer (decode error)";
        return first;
    }
    PhotoMeta meta = meta_for(*content.source, item, content.root, *image);
    pipeline.photo_meta[item] = meta;
    pipeline.current_meta = std::move(meta);
    first.title = title_for(content.source->name(item), item, content.source->len());
    first.width = image->width;
    first.height = image->height;
    first.colour = image->color;
    first.peak = image->peak;
    first.is_float = image->pixel_format == decode::PixelFormat::Rgba16F;
    first.pixels = std::move(image->pixels);
    return first;
}

// Sizes the ring anew for the current surface. Compacting keeps full-resolution images of the
// window, which do not depend on the surface size; otherwise the ring starts empty.
void AppCore::rebuild_ring(bool compact) {
    drop_staged_upload();  // its slot may move or go
    // Makes Fit decodes under way stale and presented_epoch out of date, so the current item is
    // presented again.
    ++content.epoch;
    surface.ring_stale = false;
    pipeline.presented_rep.reset();
    const std::size_t capacity = ring_capacity(slot_bytes_estimate());
    if (compact) {
        (void)pipeline.ring.drop_fit_slots();
        const auto window = full_res_window(std::min<std::size_t>(prefs.settings.full_res_radius, 3));
        // The renderer must get these same moves, or its textures and the ring's slots would no
        // longer match.
        const auto moves = pipeline.ring.compact_to(capacity, window);
        if (surface.renderer) (void)surface.renderer->remap_ring(capacity, moves);
    } else {
        pipeline.ring = ResidentRing::new_with_budget(capacity, ring_budget());
        if (surface.renderer) {
            const auto [w, h] = surface.known.value_or(std::pair<std::uint32_t, std::uint32_t>{1, 1});
            surface.renderer->reserve_ring(capacity, w, h);
        }
    }
    // One slot is for the current item and the rest split four to one: a capacity of 11 gives 8
    // ahead and 2 behind, one of 8 gives 5 and 2. The capacity must be at least 1, as n is
    // unsigned.
    const std::size_t n = capacity - 1;
    pipeline.ahead = n * 4 / 5;
    pipeline.behind = n - pipeline.ahead;
    // Full-resolution outcomes of the same content survive an epoch change and can still be
    // uploaded.
    std::erase_if(pipeline.pending_outcomes, [&](const Outcome& o) { return is_stale(o); });
}

// Drops everything decoded from the old content. The generation rises first, so that rebuild_ring
// finds all waiting outcomes stale; the stashes go last, so that their external bytes are set on
// the new ring.
void AppCore::invalidate_content() {
    ++content.content_gen;
    pipeline.retry.clear();
    rebuild_ring(false);
    // The empty list leaves the pool without wants from the old content until the next
    // request_prefetch.
    pipeline.pool->set_targets(content.epoch, content.content_gen, content.source, {});
    pipeline.thumbs.invalidate_content();
    clear_fit_stashes();
}

// Swaps the displayed item between its Fit and Original textures as the zoom changes, leaving
// title, metadata and zoom alone. It stays out of the way during navigation and playback.
void AppCore::reconcile_zoom_rep() {
    const auto item = content.displayed;
    if (!item || content.nav_target != item || media.playback) return;
    const RepKind kind = present_kind(*item);
    if (pipeline.presented_rep == kind) return;
    std::optional<std::size_t> slot;
    if (kind == RepKind::Original) slot = pipeline.ring.original_slot(*item);
    if (!slot) slot = pipeline.ring.slot_for_rep(*item, primary_rep());
    if (!slot) return;
    // Present the slot as what it holds (the Original may be missing and the primary slot used).
    const RepKind held = pipeline.ring.slots()[*slot].rep;
    if (surface.renderer) {
        surface.renderer->set_view(view.transform());
        if (!surface.renderer->present_slot(*slot, SlotIdentity{*item, content.content_gen, held})) {
            tracef("[ring-desync] rebind_same_item(%zu) missed for item %zu\n", *slot, *item);
            // Nothing was recorded, so presented_rep still differs and the next call tries again.
            return;
        }
    }
    pipeline.ring.set_displayed(*slot);
    pipeline.presented_rep = held;
    draw();
}

// Tells the ring how much of the budget is used outside it. The total is summed afresh each time
// rather than adjusted, and target_room plans fewer targets as it grows.
void AppCore::sync_stash_external() {
    // Frames of an animation decoded ahead share the budget with the stashes (count_prepared_frames).
    std::uint64_t sum = media.prepared_bytes_counted + media.video_bytes_counted;
    for (const auto& r : pipeline.fit_stash)
        if (!r.empty()) sum += r.bytes;
    pipeline.ring.set_external_bytes(sum);
    limit_renderer_spares();
}

// Names the picture on screen, not the navigation target. The index is checked because the source
// may now be shorter than when the item was shown.
void AppCore::refresh_title() {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return;
    effects.push(CoreEffect::SetTitle{title_for(content.source->name(*item), *item, content.source->len())});
}

}  // namespace kz::engine
