// Timed media of the displayed item: video sessions, animation and Live Photo playback, subtitles.
// The timed-media work fills these in; until then no video, animation or motion ever starts, so
// every poll has nothing to take and every command nothing to act on.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::stop_playback() {
    stop_video();
    media.animation.reset();
    media.live.reset();
    media.live_started.reset();
    media.animation_preparing = false;
    if (surface.geometry_refresh_deferred && !media.video) {
        surface.geometry_refresh_deferred = false;
        refresh_after_geometry_change();
    }
}

void AppCore::drain_archive_video_read() {}
void AppCore::request_archive_posters() {}
void AppCore::poll_anim_decode() {}
void AppCore::poll_anim_stream() {}
void AppCore::tick_subtitles() {}
std::optional<Instant> AppCore::tick_playback(Instant) { return std::nullopt; }
bool AppCore::tick_frame_step(Instant) { return false; }
std::optional<Instant> AppCore::maybe_prepare_animation(Instant) { return std::nullopt; }
void AppCore::maybe_show_anim_hint(bool) {}
void AppCore::toggle_play_pause() {
    // An archive among a folder's items is a door: its play key (and the card's Open) opens it as
    // the new playlist.
    const auto item = content.displayed;
    if (item && video_container_of(src().name(*item))) return video_play_pause(*item);
    if (media.animation || !item || !item_archive_kind(*item)) return;
    if (auto path = content.source->path(*item))
        open_plan(open::OpenPlan{open::OpenPlan::Archive{std::move(*path)}}, std::nullopt);
}
void AppCore::frame_step(std::int32_t direction) { (void)video_frame_step(direction); }

void AppCore::frame_step_press(KzKey key, Action action) {
    input.held_keys[key] = action;
    frame_step(action == Action::FrameNext ? 1 : -1);
}

bool AppCore::has_motion(std::size_t) const { return false; }

bool AppCore::video_active_for_displayed() const {
    return media.video && content.displayed == media.video->item() && !is_terminal(media.video->state());
}

}  // namespace kz::engine
