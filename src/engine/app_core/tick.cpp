// The frame tick: one frame of the engine. It never blocks: it takes in what the workers finished,
// advances time-driven behaviour (held keys, hold-to-advance, slideshow, previews, toasts, playback),
// keeps the shell's panels current, and ends by queuing exactly one SetWake that tells the shell when
// the next tick is needed. Each step is one call to the concern that owns it, in this order.
//
// Writes: redraw and timer fields of the time group, the watchdog, fulls_wanted_last, the panel
// flags last reported, and what the called operations write.

#include <algorithm>
#include <cstdio>

#include "common/switches.h"
#include "engine/app_core.h"
#include "engine/timing.h"

namespace kz::engine {
namespace {

constexpr std::size_t kCacheTrimAbove = 5120;
constexpr std::size_t kCacheTrimTo = 4096;
constexpr Duration kWatchdogDelay = std::chrono::seconds(2);
// The folder tree's disk work is polled every frame for this long after it was asked for (a listing
// answers in a few ms and the tree follows at once), then once per kTreeSlowPoll while it stays out:
// a listing hung on a dead mount costs a few wakes a second, not a frame rate.
constexpr Duration kTreeFastPoll = std::chrono::milliseconds(250);
constexpr Duration kTreeSlowPoll = std::chrono::milliseconds(250);

// Keeps the kCacheTrimTo entries nearest to `centre` when the map holds more than kCacheTrimAbove.
template <class Map>
void trim_near(Map& map, std::size_t centre) {
    if (map.size() <= kCacheTrimAbove) return;
    std::vector<std::size_t> keys;
    keys.reserve(map.size());
    for (const auto& e : map) keys.push_back(e.first);
    auto distance = [centre](std::size_t k) { return k > centre ? k - centre : centre - k; };
    std::nth_element(keys.begin(), keys.begin() + kCacheTrimTo, keys.end(),
                     [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    for (auto it = keys.begin() + kCacheTrimTo; it != keys.end(); ++it) map.erase(*it);
}

}  // namespace

void AppCore::tick() {
    const Instant now_ = now();
    // A redraw asked for since the last tick, then a delete whose time to undo has run out.
    if (surface.redraw_pending) draw();
    if (content.pending_delete_at && now_ >= *content.pending_delete_at) flush_pending_delete();

    // What the workers sent: delete retries, decodes, archive reads, thumbnails.
    poll_delete_retry();
    drain_results();
    // The launch's early decode was for the first picture: once the launch's folder is open and that
    // picture shown (or the open came to nothing), nobody will ask for it. Ticks may come before the
    // launch paths open.
    if (surface.renderer && pipeline.first_decode && pipeline.first_decode->holds() && content.scan_generations > 0 &&
        (settled() || (content.playlist.len == 0 && !content.dir_scan && !content.archive_open)))
        pipeline.first_decode->drop();
    drain_archive_video_read();
    release_left_archive_entries();
    request_archive_posters();
    const std::size_t cursor = content.playlist.len ? static_cast<std::size_t>(content.playlist.cursor) : 0;
    if (pipeline.thumbs.poll(cursor) && strip_visible()) effects.push(CoreEffect::PanelsChanged{});

    trim_item_caches();

    // Media and panel jobs.
    poll_anim_decode();
    poll_anim_stream();
    poll_image_stream();
    poll_companion_listings();
    poll_video();
    count_video_frames();
    update_video_progress();
    poll_text_scan();
    poll_details_probe();
    poll_exif_read();
    make_held_audio_cycle();
    tick_subtitles();
    poll_describe_scan();

    // Held keys: zoom and pan, then stepping through the pictures.
    const bool view_moving = apply_view_holds(now_);
    bool holding = false;
    step_hold_to_advance(holding);
    step_deferred_press();
    // The picture navigated to could not be decoded: say so in its place.
    if (content.nav_target && !settled() && pipeline.decode_failed.contains(*content.nav_target))
        present_failed(*content.nav_target);
    bool slideshow_running = false;
    step_slideshow(slideshow_running);
    const bool watchdog_fired = step_watchdog();
    step_gpu_sharpen(holding);

    // The full-resolution pictures wanted have changed (or the watchdog fired): prefetch again.
    bool fulls_changed = false;
    if (!held_direction() || watchdog_fired) {
        auto fulls = fulls_wanted();
        if (fulls != pipeline.fulls_wanted_last || watchdog_fired) {
            pipeline.fulls_wanted_last = std::move(fulls);
            request_prefetch();
            fulls_changed = true;
        }
    }

    // Hints, panels, the toast and the progress pie.
    maybe_show_anim_hint(holding);
    step_panels(holding, view_moving);
    tick_folder_tree(holding);
    const bool toast_animating = tick_toast(now_);
    const bool pie_animating = tick_pie(now_);
    const bool rebuild_ahead = step_deferred_rebuild();

    // A settings save put off until the edits settle.
    if (time.settings_save_at && now_ >= *time.settings_save_at) {
        time.settings_save_at.reset();
        save_settings(SaveNotice::Quiet);
    }

    // Playback, timers and the next animation frame.
    const auto playback_deadline = tick_playback(now_);
    const bool frame_step_held = tick_frame_step(now_);
    step_timers();
    std::optional<Instant> animation_deadline;
    if (!holding) animation_deadline = maybe_prepare_animation(now_);

    // One wake, always last: the soonest of everything above that still has work.
    const bool busy = held_direction() || view_moving || work_pending() || toast_animating || pie_animating ||
                      rebuild_ahead || frame_step_held || fulls_changed || content.pending_delete_at ||
                      time.settings_save_at;
    std::optional<Instant> slideshow_wake;
    if (!busy && slideshow_running)
        slideshow_wake = time.last_present_at ? std::max(now_ + std::chrono::milliseconds(1),
                                                         *time.last_present_at + time.slideshow_interval)
                                              : now_ + time.busy_interval;
    std::optional<Instant> watchdog_wake;
    if (pipeline.watchdog.since && !pipeline.watchdog.fired) watchdog_wake = *pipeline.watchdog.since + kWatchdogDelay;
    queue_wake({slideshow_wake, playback_deadline, animation_deadline, time.live_end_at, time.video_flash_until,
                watchdog_wake, tree_io_wake()},
               busy);
}

// Listings of a pane that is not showing wait, untaken, for the pane to show again.
bool AppCore::tree_io_fast() const {
    const Instant now_ = now();
    auto fresh = [&](Instant asked) { return now_ >= asked && now_ - asked < kTreeFastPoll; };
    const bool listing = content.fs_tree_io && content.fs_tree_io->outstanding() && fs_tree_driven();
    return (content.tree_io && fresh(content.tree_io->asked_at)) || (listing && fresh(content.fs_tree_io->last_asked));
}

std::optional<Instant> AppCore::tree_io_wake() const {
    const bool listing = content.fs_tree_io && content.fs_tree_io->outstanding() && fs_tree_driven();
    if (!content.tree_io && !listing) return std::nullopt;
    return now() + kTreeSlowPoll;
}

void AppCore::queue_wake(const std::vector<std::optional<Instant>>& candidates, bool busy) {
    std::optional<Instant> wake;
    if (busy) wake = now() + time.busy_interval;
    for (const auto& c : candidates)
        if (c && (!wake || *c < *wake)) wake = c;
    effects.push(CoreEffect::SetWake{wake});
}

void AppCore::trim_item_caches() {
    const auto centre = content.displayed;
    if (!centre) return;
    trim_near(pipeline.photo_meta, *centre);
    trim_near(pipeline.item_details, *centre);
    trim_near(pipeline.text_cache, *centre);
    trim_near(pipeline.describe_cache, *centre);
    trim_near(pipeline.read_states, *centre);
}

std::optional<std::uint8_t> AppCore::held_direction() const {
    std::optional<std::uint8_t> seen;
    auto see = [&](std::uint8_t dir) -> bool {
        if (dir > 3) return true;
        if (seen && *seen != dir) return false;
        seen = dir;
        return true;
    };
    if (input.pointer_nav && !see(*input.pointer_nav)) return std::nullopt;
    for (const auto& [key, action] : input.held_keys)
        if (!see(action_code(action))) return std::nullopt;
    return seen;
}

bool AppCore::settled() const {
    return content.nav_target && content.displayed == content.nav_target && content.presented_epoch == content.epoch;
}

void AppCore::step_hold_to_advance(bool& holding) {
    const Instant now_ = now();
    const auto dir = held_direction();
    if (!dir) {
        time.hold_pressed_at.reset();
        return;
    }
    const auto delay_end = time.hold_pressed_at ? std::optional(*time.hold_pressed_at + time.hold_delay) : std::nullopt;
    const bool delay_over = !delay_end || now_ >= *delay_end;
    holding = delay_over;
    const Duration held = delay_end && now_ > *delay_end ? Duration(now_ - *delay_end) : Duration::zero();
    const auto interval =
        timing::advance_interval(held, prefs.settings.start_speed, prefs.settings.ramp_secs,
                                 static_cast<float>(prefs.settings.max_advance_rate), time.busy_interval);
    const bool due = !time.last_present_at || now_ >= *time.last_present_at + interval;
    if (!settled()) {
        try_present_target();
        return;
    }
    if (delay_over && due) advance(*dir);
}

void AppCore::step_slideshow(bool& running) {
    if (!time.slideshow_on || held_direction() || input.dialog_shown) return;
    if (media.video && static_cast<std::uint8_t>(media.video->state()) <= 4) return;
    running = true;
    // A launch slideshow begins at the launch start, which its folder scan may still be looking for.
    if (!settled() || !time.last_present_at || input.launch_start_pending) return;
    if (now() - *time.last_present_at >= time.slideshow_interval) advance(time.slideshow_direction);
}

bool AppCore::step_watchdog() {
    Watchdog& w = pipeline.watchdog;
    const auto item = content.displayed;
    bool candidate = false;
    if (item && settled() && pipeline.preview_resident.contains(*item)) {
        const auto slot = pipeline.ring.slot_for_rep(*item, primary_rep());
        const std::string_view name = content.source->name(*item);
        const auto path = content.source->path(*item);
        candidate = slot && pipeline.ring.displayed() == slot && !video_container_of(name) &&
                    !(path && source::kind::archive_kind(*path)) && !is_raw_item(*item);
    }
    if (!candidate) {
        w.since.reset();
        return false;
    }
    if (!w.since || w.item != *item) {
        w = Watchdog{now(), *item, false, 0};
        return false;
    }
    if (w.fired || now() - *w.since < kWatchdogDelay) return false;
    w.fired = true;
    w.attempts = static_cast<std::uint8_t>(std::min(w.attempts + 1, 255));
    const bool cleared = pipeline.upgrade_done.erase(*item) > 0;
    if (app_core_impl::sharp_diag())
        std::fprintf(
            stderr,
            "[sharp-diag] preview watchdog FIRED item=%zu (lingered %lldms, attempt %u, held_nav=%d, "
            "cleared_upgrade_done=%d) — forcing sharpen\n",
            *item,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now() - *w.since).count()),
            w.attempts, held_nav(), cleared);
    return true;
}

void AppCore::step_gpu_sharpen(bool holding) {
    if (!engine::gpu_derive_enabled()) return;
    if (holding && !pipeline.watchdog.fired) return;
    const auto item = sharpen_candidate();
    if (!item || !fit_mode()) return;
    const auto fit_slot = pipeline.ring.slot_for_rep(*item, RepKind::Fit);
    const auto original = pipeline.ring.original_slot(*item);
    if (!fit_slot || !original || fit_slot == original) return;
    const auto [bw, bh] = derive_fit_box(*item, surface.known->first, surface.known->second);
    pipeline.ring.make_room_for_upgrade(*item, RepKind::Fit, std::uint64_t{bw} * bh * 8, pipeline.targets);
    if (!surface.renderer) return;
    const SlotIdentity id{*item, content.content_gen, RepKind::Fit};
    const auto derived = surface.renderer->derive_fit(original, *fit_slot, bw, bh, engine::derive_kernel(),
                                                      engine::derive_mip_bias(), id);
    if (!derived) return;
    pipeline.ring.set_slot_bytes(*item, RepKind::Fit, derived->bytes);
    limit_renderer_spares();
    pipeline.preview_resident.erase(*item);
    if (pipeline.showing_original_for == item) pipeline.showing_original_for.reset();
    if (auto req = pipeline.full_requested.find(*item); req != pipeline.full_requested.end()) {
        if (content.displayed == item) pipeline.stage_times.record("sharpen", now() - req->second);
        pipeline.full_requested.erase(req);
    }
    perf_note_full(*item);
    if (app_core_impl::sharp_diag())
        std::fprintf(stderr,
                     "[sharp-diag] GPU-sharpened item=%zu %ux%u from its resident Original — CPU sharpen skipped\n",
                     *item, derived->width, derived->height);
    if (content.displayed == item && !media.playback && pipeline.presented_rep != RepKind::Original) {
        if (surface.renderer->present_slot(*fit_slot, id)) {
            pipeline.presented_rep = RepKind::Fit;
            draw();
        }
    }
}

void AppCore::step_panels(bool holding, bool view_moving) {
    const auto item = content.displayed;
    const bool has_info = item && pipeline.current_meta.has_value();
    // The info line and the overlay step aside during holds.
    if (panels.info_shown) {
        if (!holding && !panels.panels_hidden && !view_moving && has_info &&
            (!panels.info_line_drawn || panels.info_line_item != item))
            show_info_line();
        if ((holding || panels.panels_hidden) && panels.info_line_drawn) {
            if (panels.shell_info_line) {
                panels.info_line_drawn = false;
            } else {
                hide_info_line();
                if (panels.overlay_drawn)
                    show_overlay();
                else
                    draw();
            }
        }
    }
    if (!panels.panels_hidden && (panels.help || panels.inspector != InspectorTab::None)) {
        const bool ready = panels.inspector == InspectorTab::None || has_info;
        if (!holding && !view_moving && ready && (!panels.overlay_drawn || panels.overlay_item != item)) show_overlay();
        if (holding && panels.overlay_drawn) {
            if (surface.renderer) surface.renderer->set_overlay(std::nullopt, 0, 0);
            panels.overlay_drawn = false;
            panels.overlay_item.reset();
            draw();
        }
    }
    // Panels the shell draws.
    if (panels.shell_help) {
        const bool visible = panels.help && !panels.panels_hidden;
        if (visible != panels.help_visible_reported) {
            panels.help_visible_reported = visible;
            effects.push(CoreEffect::PanelsChanged{});
        }
    }
    if (panels.shell_open_panel) {
        const bool visible = open_panel_visible();
        if (visible != panels.open_panel_visible_reported) {
            panels.open_panel_visible_reported = visible;
            effects.push(CoreEffect::PanelsChanged{});
        }
    }
    // The inspector's content.
    // The shell's own inspector counts as shown: its recognition and description start here too.
    if ((panels.info_shown || panels.shell_side_panels) && panels.inspector != InspectorTab::None &&
        !panels.panels_hidden) {
        if (!holding && has_info) {
            switch (panels.inspector) {
                case InspectorTab::Details:
                    ensure_exif_cached(*item);
                    break;
                case InspectorTab::Text:
                    if (!media.text_scan) ensure_text_scan();
                    break;
                case InspectorTab::Description:
                    if (prefs.settings.describe_auto && !media.describe_scan) ensure_describe_scan();
                    break;
                case InspectorTab::None:
                    break;
            }
        }
        refresh_inspector_snapshot();
    }
    // The info line the shell draws.
    if (panels.shell_info_line) {
        auto snapshot = info_line_snapshot();
        if (snapshot != panels.last_info_line) {
            panels.last_info_line = std::move(snapshot);
            effects.push(CoreEffect::PanelsChanged{});
        }
    }
}

bool AppCore::step_deferred_rebuild() {
    if (!time.ring_rebuild_at) return false;
    if (now() < *time.ring_rebuild_at) return true;
    time.ring_rebuild_at.reset();
    // A ring built since the resize (a new playlist, a new surface) already fits this size; building it
    // again would only cancel the fit decodes running for it. When that ring already shows its picture
    // there is nothing to refresh either: presenting again would swap the fitted image for the full
    // resolution one that may have landed meanwhile.
    const bool rebuilt = surface.ring_stale;
    if (rebuilt) rebuild_ring(true);
    if (rebuilt || !settled()) refresh_after_geometry_change();
    if (surface.resume_video_after_resize) {
        surface.resume_video_after_resize = false;
        if (auto* s = media.video ? media.video->session() : nullptr;
            s && s->session.state() == VideoPlayState::Paused) {
            s->session.resume(now());
            effects.push(CoreEffect::ResumeVideoAudio{});
            draw();
        }
    }
    if (panels.overlay_drawn) show_overlay();
    if (panels.left_open) panels.last_folder_sig.reset();
    return false;
}

void AppCore::step_timers() {
    const Instant now_ = now();
    if (time.video_flash_until && now_ >= *time.video_flash_until) {
        time.video_flash_until.reset();
        effects.push(CoreEffect::PanelsChanged{});
    }
    if (time.live_end_at && now_ >= *time.live_end_at) end_motion_hold();
}

bool AppCore::work_pending() const {
    if (surface.redraw_pending || pipeline.pool->has_work() || !pipeline.pending_outcomes.empty() || pipeline.staged)
        return true;
    if (content.dir_scan || content.archive_open || pipeline.thumbs.has_work()) return true;
    if (media.anim_decode || media.companion_folders.listing()) return true;
    // A clip streamed ahead and held at its gate needs no ticks until play opens it.
    if (media.anim_stream && !(media.anim_stream->gate && media.anim_stream->gate->waiting() &&
                               media.anim_stream->rx.size() == 0))
        return true;
    // The same for an animated image's reader waiting for playback to move on.
    if (media.image_stream && !(media.image_stream->gate->waiting() && media.image_stream->rx.size() == 0)) return true;
    // A core session needs ticks while it opens, seeks, buffers or plays, and while paused or ended
    // only until a pending seek (a step back is one) has landed and its audio seek is committed.
    if (const auto* s = media.video ? media.video->session() : nullptr) {
        const VideoPlayState state = s->session.state();
        const bool idle_state = state == VideoPlayState::Paused || state == VideoPlayState::Ended;
        if (!is_terminal(state) && (!idle_state || s->session.pending_target() || s->pending_audio_seek ||
                                    s->pending_start_seek))
            return true;
    }
    // An archive video's bytes are being read for the shell's player: nothing else may wake the tick.
    if (media.archive_video_reading && media.video && media.video->native() &&
        media.video->native()->session == *media.archive_video_reading)
        return true;
    if (tree_io_fast()) return true;
    if (media.text_scan || media.describe_scan || media.details_probe || media.subtitles.busy()) return true;
    if (pipeline.exif_read) return true;
    if (content.nav_target && !settled()) return true;
    if (input.nav_deferred) return true;  // a press waits for its frame
    // A target the ring refused, or one the fit stash shows, waits for nothing.
    const RepKind wanted = primary_rep();
    for (std::size_t item : pipeline.targets)
        if (!pipeline.ring.slot_for_rep(item, wanted) && !pipeline.decode_failed.contains(item) &&
            !pipeline.ring.denied(item, wanted) && !fit_stash_covers(item))
            return true;
    return false;
}

}  // namespace kz::engine
