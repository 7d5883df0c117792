// Timed media of the displayed item: stopping playback and the subtitle tick (animation and motion
// photo playback live beside this file in playback_control.cpp and anim_jobs.cpp).

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::stop_playback() {
    stop_video();
    media.playback.reset();
    media.frame_shown_at.reset();
    cancel_anim_decode();
    media.prepared.reset();
    count_prepared_frames();
    media.prepare_tried.reset();
    media.play_when_listed.reset();
    media.step_held_since.reset();
    media.step_repeat_at.reset();
    time.live_end_at.reset();
    effects.push(CoreEffect::StopLiveAudio{});
    if (surface.geometry_refresh_deferred && !media.video) {
        surface.geometry_refresh_deferred = false;
        refresh_after_geometry_change();
    }
}

// Once per tick: feeds the subtitle engine the displayed video's track, draws the text due at the playhead
// and hands a changed bitmap to the renderer's subtitle layer, so that picture and subtitle come from one
// frame whichever path shows the video.
void AppCore::tick_subtitles() {
    SubtitleEngine& subs = media.subtitles;
    subs.poll(content.content_gen);
    // A chosen sidecar that turned out unreadable: say so; the selection has already passed it over.
    if (auto why = subs.take_failure()) show_toast_icon(*why, ToastIcon::SubtitlesOff);
    const bool session_active = video_active_for_displayed();
    const auto& selection = subs.selection();
    if (!(selection.on || selection.always_forced) || !content.displayed || !session_active) {
        subs.trace([&] {
            const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
            return "idle: displayed_item=" +
                   (content.displayed ? std::to_string(*content.displayed) : std::string("none")) +
                   " session_active=" + flag(session_active) + " on=" + flag(selection.on) +
                   " always_forced=" + flag(selection.always_forced);
        });
        subs.clear_item();
    } else {
        const std::size_t item = *content.displayed;
        ensure_exif_cached(item);
        const decode::ffmpeg::MediaTrackCatalog* catalog = current_catalog();
        std::optional<std::string> audio_language;
        if (catalog && !catalog->audio.tracks.empty()) {
            const auto& audio = catalog->audio.tracks;
            const auto main = std::ranges::find_if(audio, [](const auto& t) { return t.flags.is_default; });
            audio_language = (main != audio.end() ? *main : audio.front()).language;
        }
        subs.ensure_loaded(content.source, item, content.content_gen, catalog, audio_language);
        const VideoPlacement placement = video_placement();
        const std::optional<Duration> playhead = video_position();
        if (!placement.valid) {
            subs.trace([] { return std::string("no video_placement — the still geometry isn't up yet"); });
            subs.clear_display();
        } else if (!playhead) {
            subs.trace([] { return std::string("no playhead yet — the shell hasn't reported one"); });
            subs.clear_display();
        } else {
            const auto [vw, vh] = *surface.known;
            subs.update(*playhead, {placement.x, placement.y, placement.width, placement.height},
                        static_cast<float>(vw), static_cast<float>(vh), surface.scale);
        }
    }
    if (media.subtitle_overlay_gen == subs.generation()) return;
    const bool layer_was_set = media.subtitle_overlay_gen.has_value();
    media.subtitle_overlay_gen = subs.generation();
    if (!surface.renderer) return;
    const hud::SubtitleBitmap* bitmap = subs.bitmap();
    if (bitmap && subs.rect()) {
        const float s = std::isnan(surface.scale) ? 0.01f : std::max(surface.scale, 0.01f);
        surface.renderer->set_subtitle_overlay(render::OverlayBitmap{bitmap->rgba, bitmap->width, bitmap->height},
                                               subs.rect()->x * s, subs.rect()->y * s);
    } else if (layer_was_set) {
        surface.renderer->set_subtitle_overlay(std::nullopt, 0, 0);
    } else {
        return;  // a new renderer's layer is empty already
    }
    draw();
}

bool AppCore::video_active_for_displayed() const {
    return media.video && content.displayed == media.video->item() && !is_terminal(media.video->state());
}

}  // namespace kz::engine
