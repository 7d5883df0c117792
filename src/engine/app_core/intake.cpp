// Decode result intake: once per tick the finished decodes are taken in. Stale results are dropped,
// thumbnails routed to the strip, failures recorded for the decode-error card and for retries, and
// at most two images uploaded into ring slots (the present target first, then the targets in order);
// the rest wait for the next tick unless they are no longer wanted. The item the engine waits for is
// presented as soon as it lands, and a prefetch pass follows whatever was taken in. While a navigation
// key is held, full-resolution images wait aside and pictures go into their slots in slices, one a
// tick, filling the textures of pictures the hold has left behind rather than new ones; for that time
// pictures of any shape share storage of one size, which holds them all. Also the "[perf]" latencies
// of opens and resizes.
//
// Writes: pending_outcomes, the ring, decode_failed, decode_errors, preview_resident, upgrade_done,
// full_requested, photo_meta, current_meta's note, the watchdog's second chance, the press storage was
// expected for (storage_press, press_makes_storage) and the perf record.

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "common/heap_return.h"
#include "common/switches.h"
#include "common/trace.h"
#include "decode/pixel_recycler.h"
#include "engine/app_core.h"
#include "engine/app_core/pipeline_rules.h"

namespace kz::engine {
namespace {

std::int64_t whole_ms(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

const char* rep_name(RepKind rep) { return to_string(rep); }

}  // namespace

// A full-resolution image from this size on goes into its slot in steps, one a tick, each of the bytes
// that keep it to about kStagedStepTime: at once, a 24 MP image with its mip levels held the frames and
// the keys up for 0.3 s on a quiet machine and over 2 s on a loaded one, with the software rasteriser.
constexpr std::uint64_t kStagedUploadFromBytes = 16ull << 20;

bool AppCore::undersized(const decode::DecodedImage& image) const {
    if (view.scale_mode != render::ScaleMode::Fit || !surface.known) return false;
    if (!(image.width + 4 < surface.known->first && image.height + 4 < surface.known->second)) return false;
    return image.width < image.source_width || image.height < image.source_height;
}

bool AppCore::upload(std::size_t slot, const decode::DecodedImage& image, const SlotIdentity& identity) {
    if (!surface.renderer) return true;
    const auto t0 = Clock::now();
    release_free_slots();
    const bool ok = surface.renderer->upload_slot(slot, image.pixels, image.width, image.height, image.color,
                                                  image.pixel_format == decode::PixelFormat::Rgba16F, image.peak,
                                                  identity.rep == RepKind::Original, identity);
    limit_renderer_spares();
    pipeline.stage_times.record("upload", Clock::now() - t0);
    return ok;
}

void AppCore::release_free_slots() {
    if (!surface.renderer) return;
    std::vector<std::size_t> free;
    const auto& slots = pipeline.ring.slots();
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (slots[s].is_free()) free.push_back(s);
    if (!free.empty()) surface.renderer->release_slots(free);
}

void AppCore::limit_renderer_spares() {
    if (!surface.renderer) return;
    const ResidentRing& ring = pipeline.ring;
    const std::uint64_t taken = ring.used_bytes() + ring.external_bytes();
    surface.renderer->set_spare_room(ring.budget() > taken ? ring.budget() - taken : 0);
}

void AppCore::give_storage_to(const decode::DecodedImage& image, RepKind rep) {
    render::Renderer& renderer = *surface.renderer;
    // The textures of slots the ring has freed (evicted pictures) first, as before any upload: a
    // staged one takes only what is kept for reuse.
    release_free_slots();
    limit_renderer_spares();
    const bool is_float = image.pixel_format == decode::PixelFormat::Rgba16F;
    const bool mips = rep == RepKind::Original;
    if (!renderer.needs_new_storage(image.width, image.height, is_float, mips, image.color)) return;
    ResidentRing& ring = pipeline.ring;
    std::vector<std::size_t> too_small;
    for (std::size_t s = 0; s < ring.slots().size(); ++s) {
        if (!slot_left_behind(s, rep)) continue;
        if (!renderer.slot_storage_reusable(s, image.width, image.height, is_float, mips, image.color)) {
            too_small.push_back(s);
            continue;
        }
        // Its bytes leave the ring's books first, so that the spare it becomes has room beside them;
        // it alone is let go of, so that no other spare pushes it out.
        ring.free_slot(s);
        limit_renderer_spares();
        const std::size_t freed[] = {s};
        renderer.release_slots(freed);
        return;
    }
    // New storage it is. With shared storage, the pictures left behind whose textures no picture of
    // the hold can take any more (their own size, from before it) go now: otherwise the ring, short of
    // room, may let go of one whose texture the next picture could have had, while these stay.
    if (!fit_mode() || too_small.empty()) return;
    for (const std::size_t s : too_small) ring.free_slot(s);
    release_free_slots();
    limit_renderer_spares();
}

void AppCore::share_storage_while_held() {
    if (!surface.renderer) return;
    std::optional<render::Size2> box;
    if (fit_mode() && held_nav()) box = render::Size2{surface.known->first, surface.known->second};
    surface.renderer->set_shared_storage(box);
    // Once the hold repeats, pictures come one after another, and those for which no texture is free
    // need new storage: the renderer hears of it a little before the repeat (making ready takes a
    // screen-sized texture some 20 ms). A press whose pictures find no picture left behind to take a
    // texture from (the ring still fills, after an open or a jump) needs new storage from its first
    // picture on, tap or hold: the renderer hears of it at the press. A tap where pictures were left
    // behind takes one of their textures and is not told.
    constexpr Duration kLead = std::chrono::milliseconds(50);
    PipelineState& p = pipeline;
    if (p.storage_press != time.hold_pressed_at) {
        p.storage_press = time.hold_pressed_at;
        p.press_makes_storage = time.hold_pressed_at && !picture_left_behind();
    }
    surface.renderer->expect_new_storage(box && ((p.storage_press && p.press_makes_storage) || hold_repeating(kLead)));
}

bool AppCore::hold_repeating(Duration lead) const {
    return held_nav() && (!time.hold_pressed_at || now() + lead >= *time.hold_pressed_at + time.hold_delay);
}

bool AppCore::slot_left_behind(std::size_t slot, RepKind rep) const {
    const ResidentRing& ring = pipeline.ring;
    const SlotState& st = ring.slots()[slot];
    if (!st.is_resident() || st.rep != rep || ring.displayed() == slot) return false;
    if (content.displayed == st.item || content.nav_target == st.item) return false;
    return std::ranges::find(pipeline.targets, st.item) == pipeline.targets.end();
}

bool AppCore::picture_left_behind() const {
    for (std::size_t s = 0; s < pipeline.ring.slots().size(); ++s)
        if (slot_left_behind(s, primary_rep())) return true;
    return false;
}

void AppCore::charge_texture(std::size_t item, RepKind rep, std::size_t slot, std::uint64_t cost) {
    if (!surface.renderer) return;
    if (const std::uint64_t bytes = surface.renderer->slot_texture_bytes(slot); bytes > cost)
        pipeline.ring.set_slot_bytes(item, rep, bytes);
}

std::uint64_t AppCore::ring_budget() const {
    return ring_texture_budget(pipeline.image_budget, pipeline.pool ? pipeline.pool->budget() : 0,
                               decode::recycle_room());
}

bool AppCore::step_staged_upload() {
    auto& st = pipeline.staged;
    if (!st) return false;
    // Dropped when what it fills is no longer wanted: another list of items, or a slot the ring gave
    // to something else (a rebuild drops it before).
    if (!surface.renderer || st->content_gen != content.content_gen ||
        !pipeline.ring.waits_for(st->item, st->slot, st->content_gen, st->rep, st->fit_gen)) {
        drop_staged_upload();
        return false;
    }
    // While a navigation key is held, the frames are the stepped-through pictures' alone: an image for
    // zooming waits.
    const bool picture = st->rep == primary_rep();
    if (!picture && held_nav()) return false;
    const auto t0 = Clock::now();
    const render::StagedUpload step =
        surface.renderer->step_slot_upload(picture ? pipeline.hold_upload_slice : pipeline.staged_step_bytes);
    const Duration took = Clock::now() - t0;
    pipeline.stage_times.record("upload", took);
    if (!picture) pipeline.staged_step_bytes = next_staged_step_bytes(pipeline.staged_step_bytes, took);
    if (step == render::StagedUpload::Running) return false;
    StagedUpload done = std::move(*st);
    st.reset();
    if (step == render::StagedUpload::Failed) {
        tracef("[ring-desync] staged upload refused: slot %zu item %zu\n", done.slot, done.item);
        pipeline.ring.release_pending(done.item, done.slot, done.content_gen, done.rep, done.fit_gen);
        return false;
    }
    if (!pipeline.ring.mark_resident(done.item, done.slot, done.content_gen, done.rep, done.fit_gen)) {
        tracef("[ring-desync] mark_resident refused the staged slot %zu item %zu\n", done.slot, done.item);
        return false;
    }
    charge_texture(done.item, done.rep, done.slot, pipeline.ring.slot_bytes_of(done.item, done.rep).value_or(0));
    retry_recover(done.item);
    limit_renderer_spares();
    if (picture) took_in_primary(done.item, done.slot, done.image);
    thumbs_capture(done.item, std::move(done.image));
    return true;
}

bool AppCore::slices_upload_of(std::size_t item) const {
    if (!held_nav()) return false;
    const bool repeating = hold_repeating();
    const bool shown = content.displayed == item && content.presented_epoch == content.epoch;
    return repeating || content.nav_target != item || shown;
}

void AppCore::took_in_primary(std::size_t item, std::size_t slot, const decode::DecodedImage& image) {
    PipelineState& p = pipeline;
    if (image.preview || undersized(image)) {
        p.preview_resident.insert(item);
    } else {
        p.preview_resident.erase(item);
        if (p.showing_original_for == item) p.showing_original_for.reset();
        perf_note_full(item);
    }
    if (app_core_impl::sharp_diag() && content.displayed == item)
        std::fprintf(stderr, "[sharp-diag] reserve upload item=%zu is_preview=%d dims=%ux%u -> preview_resident=%d\n",
                     item, image.preview, image.width, image.height, p.preview_resident.contains(item));
    const bool shown = content.displayed == item && content.presented_epoch == content.epoch;
    if (content.nav_target != item || shown) return;
    if (image.preview && p.showing_original_for == item)
        mark_resolved(item);
    else
        present_item(item, slot);
}

void AppCore::drop_staged_upload() {
    auto& st = pipeline.staged;
    if (!st) return;
    if (surface.renderer) surface.renderer->drop_slot_upload();
    pipeline.ring.release_pending(st->item, st->slot, st->content_gen, st->rep, st->fit_gen);
    st.reset();
}

// The full-resolution images are for zooming into the pictures around the cursor. Browsing on, each
// picture left behind would otherwise keep its image (and one decoded meanwhile would still be
// uploaded) until the ring runs out of room: with 24 MP photos that is 128 MB a picture, the whole
// image budget after a few presses, and most of it never looked at again.
void AppCore::release_left_full_res() {
    const std::optional<RepKind> secondary = secondary_rep();
    if (!secondary) return;
    PipelineState& p = pipeline;
    if (p.staged && p.staged->rep == *secondary && !in_full_res_window(p.staged->item)) drop_staged_upload();
    std::erase_if(p.pending_outcomes, [&](const Outcome& o) {
        return o.purpose == Purpose::Display && o.rep == *secondary && !in_full_res_window(o.item);
    });
    bool freed = false;
    const auto& slots = p.ring.slots();
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (slots[s].is_free() || slots[s].rep != *secondary || p.ring.displayed() == s) continue;
        if (in_full_res_window(slots[s].item)) continue;
        p.ring.free_slot(s);
        freed = true;
    }
    if (!freed) return;
    release_free_slots();
    limit_renderer_spares();
}

// At the user's pace the window is narrower than the ring (read_window): the pictures it no longer
// takes in, far behind the cursor or read ahead before the pace showed, go rather than wait until the
// ring runs out of room, which a slow browse never makes it do.
void AppCore::release_outside_pace() {
    if (!window_narrowed()) return;
    PipelineState& p = pipeline;
    const RepKind primary = primary_rep();
    const std::unordered_set<std::size_t> wanted(p.targets.begin(), p.targets.end());
    const auto kept = [&](std::size_t item) {
        return wanted.contains(item) || content.displayed == item || content.nav_target == item ||
               content.compare_pin == item;
    };
    if (p.staged && p.staged->rep == primary && !kept(p.staged->item)) drop_staged_upload();
    std::erase_if(p.pending_outcomes, [&](const Outcome& o) {
        return o.purpose == Purpose::Display && o.rep == primary && !kept(o.item);
    });
    bool freed = false;
    const auto& slots = p.ring.slots();
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (slots[s].is_free() || slots[s].rep != primary || p.ring.displayed() == s) continue;
        if (kept(slots[s].item)) continue;
        p.ring.free_slot(s);
        freed = true;
    }
    if (!freed) return;
    release_free_slots();
    limit_renderer_spares();
}

void AppCore::drain_results() {
    PipelineState& p = pipeline;
    const bool diag = app_core_impl::sharp_diag();
    release_left_full_res();
    release_outside_pace();
    share_storage_while_held();
    // One slice of a picture a tick: the one under way, else one begun below.
    bool slice_taken = p.staged && p.staged->rep == primary_rep();
    bool staged_done = step_staged_upload();

    // Everything waiting, without the stale.
    std::vector<Outcome> outcomes = std::move(p.pending_outcomes);
    p.pending_outcomes.clear();
    while (auto o = p.pool->outcomes().try_recv()) outcomes.push_back(std::move(*o));
    // A decode that stopped on its cancel flag is no failure: nothing to record, retry or show.
    std::erase_if(outcomes,
                  [&](const Outcome& o) { return is_stale(o) || (!o.image && o.image.error().is_cancelled()); });
    // A result read from another state of its file than the show found is not the file's picture.
    screen_reads(outcomes);

    // Thumbnails go to the strip.
    std::vector<Outcome> display;
    for (Outcome& o : outcomes) {
        if (o.purpose != Purpose::Thumbnail) {
            display.push_back(std::move(o));
            continue;
        }
        const std::size_t item = o.item;
        auto image = std::move(o).into_image();
        if (!image) {
            retry_fail(item);
            p.thumbs.failed.insert(item);
            continue;
        }
        retry_recover(item);
        p.thumbs.offer(item, std::move(*image));
    }

    // What each picture comes to: a failure recorded, a preview's upgrade, dropped, or kept to go in.
    const RepKind primary = primary_rep();
    std::optional<std::size_t> failed_target;
    std::vector<Outcome> kept;
    for (Outcome& o : display) {
        const std::size_t item = o.item;
        const bool resident = p.ring.slot_for_rep(item, o.rep).has_value();
        if (diag && o.fit_gen != content.epoch)
            std::fprintf(stderr, "[sharp-diag] cross-epoch %s admitted item=%zu (content-valid survivor)\n",
                         rep_name(o.rep), item);
        if (!o.image) {
            if (!resident) {
                if (o.rep != primary) continue;
                std::fprintf(stderr, "decode failed for item %zu: %s\n", item, o.image.error().to_string().c_str());
                retry_fail(item);
                p.decode_failed.insert(item);
                p.decode_errors[item] = clean_decode_reason(o.image.error());
                if (content.nav_target == item) failed_target = item;
                continue;
            }
            // Only a full decode of the primary rep upgrades a preview (in Fill and Original mode the
            // Original replaces a strip thumbnail that stood in for it).
            if (o.rep != primary || o.allow_preview || p.preview_resident.empty()) continue;
            if (!p.preview_resident.contains(item)) continue;
            if (diag && content.displayed == item)
                std::fprintf(stderr,
                             "[sharp-diag] full landed item=%zu ERROR (%s) -> upgrade_done (watchdog retry if budget "
                             "remains)\n",
                             item, o.image.error().to_string().c_str());
            p.upgrade_done.insert(item);
            Watchdog& w = p.watchdog;
            if (w.since && w.item == item && w.fired && w.attempts <= 2) {
                w.fired = false;
                w.since = now();
            }
            continue;
        }
        if (!resident) {
            // A secondary image for a picture the window has left: nobody zooms into it now.
            if (o.rep != primary && !in_full_res_window(item)) continue;
            kept.push_back(std::move(o));
            continue;
        }
        if (o.rep != primary) continue;  // a duplicate of the secondary rep
        const bool in_set = p.preview_resident.contains(item);
        const bool is_preview = o.image->preview;
        const char* verdict;
        bool keep = false;
        if (!in_set) {
            verdict = "DROPPED (item not preview_resident when the full landed)";
        } else if (!is_preview) {
            verdict = "UPGRADE (sharpen applied)";
            keep = true;
        } else if (o.allow_preview) {
            verdict = "DROPPED (duplicate preview outcome — not an upgrade verdict)";
        } else {
            verdict = "upgrade_done (a FULL request came back a preview — stays as-is)";
            p.upgrade_done.insert(item);
        }
        if (diag && (content.displayed == item || (in_set && is_preview && o.allow_preview)))
            std::fprintf(stderr,
                         "[sharp-diag] full landed item=%zu is_preview=%d is_prev=%d job_preview=%d rk=%s -> %s\n",
                         item, is_preview, in_set, o.allow_preview, rep_name(o.rep), verdict);
        if (keep) kept.push_back(std::move(o));
    }
    if (failed_target) present_failed(*failed_target);

    // The order they go in: the present target first, then target order, then the rest. Once the
    // target is on screen, pictures to show go before full-resolution images for zooming: an Original is
    // a long upload, and the neighbours' fit images behind it are what the next press shows.
    const bool target_shown = settled();
    auto rank = [&](const Outcome& o) -> std::size_t {
        const std::size_t later = o.rep == primary ? 0 : p.targets.size() + 2;
        if (content.nav_target == o.item) return target_shown ? later : 0;
        auto it = std::find(p.targets.begin(), p.targets.end(), o.item);
        return it == p.targets.end() ? std::numeric_limits<std::size_t>::max()
                                     : later + 1 + static_cast<std::size_t>(it - p.targets.begin());
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const Outcome& a, const Outcome& b) { return rank(a) < rank(b); });

    // Uploads, at most two. While a navigation key is held only the pictures being stepped through are
    // uploaded, one at a time (the next one the hold shows first) and a slice a tick (a picture's new
    // texture in one tick, its pixels in the next), so that no frame of the hold waits for a whole
    // upload: a full-resolution image is a long upload on this thread, kept aside until the hold ends
    // (or dropped once its item is no longer wanted).
    std::size_t uploads = 0;
    const bool holding = held_nav();
    const std::size_t upload_cap = holding ? 1 : 2;
    for (Outcome& o : kept) {
        const std::size_t item = o.item;
        const RepKind rep = o.rep;
        const bool upgrade = p.preview_resident.contains(item) && p.ring.slot_for_rep(item, rep).has_value();
        if (holding && rep != primary) {
            if (std::find(p.targets.begin(), p.targets.end(), item) != p.targets.end())
                p.pending_outcomes.push_back(std::move(o));
            continue;
        }
        // A full-resolution image for zooming goes in by steps, one at a time; so does a picture while a
        // navigation key is held, a slice a tick.
        const bool stage = surface.renderer && rep == RepKind::Original && rep != primary && !upgrade && o.image &&
                           o.image->pixels.size() >= kStagedUploadFromBytes;
        const bool slice = surface.renderer && rep == primary && !upgrade && o.image && slices_upload_of(item);
        const bool slicing = p.staged && p.staged->rep == primary;
        if (uploads >= upload_cap || (stage && p.staged) || (slice && (slice_taken || slicing))) {
            const bool wanted = std::find(p.targets.begin(), p.targets.end(), item) != p.targets.end();
            if (!wanted || (!upgrade && p.ring.slot_for_rep(item, rep))) continue;
            p.pending_outcomes.push_back(std::move(o));
            continue;
        }
        const std::uint64_t fit_gen = o.fit_gen;
        bool staged_now = false;
        // The pixels stay on the pool's budget until they are in their slot (or gone).
        BudgetGuard held = std::move(o.budget);
        auto image_opt = std::move(o).into_image();
        const decode::DecodedImage& image = *image_opt;
        // What the image's texture takes, when its storage is larger than its pixels (shared storage).
        const std::uint64_t cost =
            std::max(ring_cost(image, rep),
                     surface.renderer ? surface.renderer->storage_bytes(image.width, image.height,
                                                                        image.pixel_format == decode::PixelFormat::Rgba16F,
                                                                        rep == RepKind::Original, image.color)
                                      : 0);
        const bool light = image.preview || undersized(image);

        // Facts of the item; a fallback note that arrives later is kept.
        if (auto it = p.photo_meta.find(item); it == p.photo_meta.end()) {
            p.photo_meta.emplace(item, meta_for(*content.source, item, content.root, image));
        } else if (image.note && !it->second.note) {
            it->second.note = image.note;
        }
        if (image.note && content.displayed == item && p.current_meta && !p.current_meta->note)
            p.current_meta->note = image.note;
        // A video whose first picture could not be made says why on its card, unless it plays meanwhile.
        if (image.failure && !(media.video && media.video->item() == item)) note_open_failure(item, *image.failure);

        // Taken in, refused or not: the image still feeds the strip (thumbs_capture, below).
        [&] {
            const SlotIdentity identity{item, content.content_gen, rep};
            if (upgrade) {
                p.ring.make_room_for_upgrade(item, rep, cost, p.targets);
                const auto slot = p.ring.slot_for_rep(item, rep);
                if (!slot) return;
                if (!upload(*slot, image, identity)) {
                    tracef(
                        "[ring-desync] upgrade upload refused: slot %zu item %zu — core/renderer ring "
                        "capacities out of sync\n",
                        *slot, item);
                    return;
                }
                p.ring.set_slot_bytes(item, rep, cost);
                if (light) {
                    if (diag)
                        std::fprintf(
                            stderr,
                            "[sharp-diag] upgrade got UNDERSIZED full item=%zu dims=%ux%u — kept sharpen-eligible\n",
                            item, image.width, image.height);
                } else {
                    p.preview_resident.erase(item);
                    if (p.showing_original_for == item) p.showing_original_for.reset();
                    perf_note_full(item);
                }
                if (auto req = p.full_requested.find(item); req != p.full_requested.end()) {
                    if (content.displayed == item) p.stage_times.record("sharpen", now() - req->second);
                    p.full_requested.erase(req);
                }
                ++uploads;
                // An Original shown while zoomed stays; the upgraded slot replaces what it upgrades. A
                // frame of the item's animation on screen stays too: the still comes back when it ends.
                if (content.displayed == item && !media.playback &&
                    (p.presented_rep != RepKind::Original || rep == RepKind::Original) && surface.renderer) {
                    if (surface.renderer->present_slot(*slot, identity)) {
                        p.presented_rep = rep;
                        draw();
                    }
                }
            } else {
                if (slice) give_storage_to(image, rep);
                auto reservation = p.ring.reserve_bytes(item, content.content_gen, rep, fit_gen, cost, p.targets);
                if (!reservation) {
                    if (rep != primary && diag)
                        std::fprintf(
                            stderr,
                            "[sharp-diag] ring refused parked %s item=%zu (%llu B) — denied until rebuild/nav\n",
                            rep_name(rep), item, static_cast<unsigned long long>(cost));
                    return;
                }
                const std::size_t slot = reservation->slot;
                if (stage || slice) {
                    // A full-resolution image waiting for the hold to end gives way.
                    if (slice) drop_staged_upload();
                    if (!surface.renderer->begin_slot_upload(slot, image.pixels, image.width, image.height, image.color,
                                                             image.pixel_format == decode::PixelFormat::Rgba16F,
                                                             image.peak, rep == RepKind::Original, identity)) {
                        p.ring.release_pending(item, slot, content.content_gen, rep, fit_gen);
                        return;
                    }
                    // The pixels stay where they are: the renderer reads them at every step.
                    p.staged = StagedUpload{
                        item, slot, rep, content.content_gen, fit_gen, std::move(*image_opt), std::move(held)};
                    staged_now = true;
                    slice_taken = slice_taken || slice;
                    ++uploads;
                    staged_done = step_staged_upload() || staged_done;
                    return;
                }
                if (!upload(slot, image, identity)) {
                    std::fprintf(
                        stderr,
                        "[ring-desync] upload refused: slot %zu item %zu — core/renderer ring capacities out of sync\n",
                        slot, item);
                    p.ring.release_pending(item, slot, content.content_gen, rep, fit_gen);
                    return;
                }
                if (!p.ring.mark_resident(item, slot, content.content_gen, rep, fit_gen)) {
                    tracef("[ring-desync] mark_resident refused a just-reserved slot %zu item %zu\n", slot, item);
                    return;
                }
                charge_texture(item, rep, slot, cost);
                retry_recover(item);
                if (rep == primary) took_in_primary(item, slot, image);
                ++uploads;
            }
        }();
        if (!staged_now) thumbs_capture(item, std::move(*image_opt));
    }

    // What was taken in, refused or failed changes what the next decodes should be: the first picture
    // of a list landing lets its neighbours start, a refusal is not asked for again. The outcomes are
    // gone first, so that the pool no longer holds their keys as running.
    const bool took_any = !outcomes.empty() || staged_done;
    outcomes.clear();
    display.clear();
    kept.clear();
    if (took_any) request_prefetch();
    // At the user's pace the heap that decodes and textures let go of goes back to the system, once
    // for each burst of pictures taken in, rather than wait there for the next burst: the shared heaps'
    // free pages here, the free top of each decode worker's own heap by the worker once it is idle.
    // Pictures come in one at a time then: one recycled full-resolution buffer serves the next decode.
    if (took_any && window_narrowed()) {
        decode::keep_recycled_buffers(1);
        (void)return_free_heap();
        if (pipeline.pool) pipeline.pool->return_free_heap();
    }
}

void AppCore::mark_resolved(std::size_t item) {
    content.displayed = item;
    content.presented_epoch = content.epoch;
    if (!pipeline.perf_on) return;
    PerfRecord& perf = pipeline.perf;
    auto report = [&](const char* label, Instant since) {
        const Duration d = now() - since;
        std::fprintf(stderr, "[perf] %s: %lld ms\n", label, static_cast<long long>(whole_ms(d)));
        pipeline.stage_times.record(label, d);
    };
    if (perf.first_photo_pending) {
        perf.first_photo_pending = false;
        if (perf.open_started) {
            report("open->first-photo", *perf.open_started);
            return;
        }
    }
    if (auto since = std::exchange(perf.resize_started_at, std::nullopt)) report("resize->on-screen", *since);
}

void AppCore::perf_note_full(std::size_t item) {
    PerfRecord& perf = pipeline.perf;
    if (!pipeline.perf_on || perf.all_cached_reported || perf.expected_items == 0) return;
    perf.cached_items.insert(item);
    if (perf.cached_items.size() < perf.expected_items) return;
    perf.all_cached_reported = true;
    if (!perf.open_started) return;
    const Duration d = now() - *perf.open_started;
    std::fprintf(stderr, "[perf] open->all-cached (%zu photos): %lld ms\n", perf.expected_items,
                 static_cast<long long>(whole_ms(d)));
    pipeline.stage_times.record("open->all-cached", d);
}

}  // namespace kz::engine
