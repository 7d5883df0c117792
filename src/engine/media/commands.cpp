// Timed media of the displayed item: video sessions and subtitles (animation and motion photo
// playback live beside this file in playback_control.cpp and anim_jobs.cpp). The video work fills
// these in; until then no video ever starts, so every poll has nothing to take and every command
// nothing to act on.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::stop_playback() {
    stop_video();
    media.playback.reset();
    media.frame_shown_at.reset();
    cancel_anim_decode();
    media.prepared.reset();
    media.prepare_tried.reset();
    media.step_held_since.reset();
    media.step_repeat_at.reset();
    time.live_end_at.reset();
    effects.push(CoreEffect::StopLiveAudio{});
    if (surface.geometry_refresh_deferred && !media.video) {
        surface.geometry_refresh_deferred = false;
        refresh_after_geometry_change();
    }
}

void AppCore::drain_archive_video_read() {}
void AppCore::request_archive_posters() {}
void AppCore::tick_subtitles() {}

bool AppCore::video_active_for_displayed() const {
    return media.video && content.displayed == media.video->item() && !is_terminal(media.video->state());
}

}  // namespace kz::engine
