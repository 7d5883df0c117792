// CoreModel's part in session audio: the pump tops the player's reads up and sends its clock to the core
// at most every 0.25 s (the first report of a new player at once), and an audio track chosen while the
// core plays the video itself goes to the session audio player. Motion-photo sound reports no clock.
// The track the player plays is reported to the core when it opens, so that the audio keys move on from
// it rather than choosing it again.

#include <chrono>

#include "shell/core_model.h"

namespace kz::shell {

namespace {
constexpr std::chrono::milliseconds kAudioClockEvery{250};
}

void CoreModel::pump_session_audio() {
    SessionAudioPort& audio = *ports_.session_audio;
    if (!audio.active()) return;
    const auto now = std::chrono::steady_clock::now();
    if (session_audio_sampled_at_ && now - *session_audio_sampled_at_ < kAudioClockEvery) return;
    session_audio_sampled_at_ = now;
    audio.top_up();
    const auto [state, seconds] = audio.sample();
    core_->video_audio_clock(audio.session(), state, seconds);
    // The core learns which track plays once the player has opened one, and again once the track list
    // arrives (the details may come after the sound): the audio keys then move on from it.
    const AudioReport report{audio.session(), audio.active_stream(), core_->audio_track_count()};
    if (report.stream && report != audio_reported_) {
        audio_reported_ = report;
        report_active_audio_stream(report.stream);
    }
}

void CoreModel::select_session_audio_track(std::size_t row) {
    SessionAudioPort& audio = *ports_.session_audio;
    if (!audio.active()) return;
    const std::int64_t stream = core_->audio_track_ff_stream(row);
    if (stream < 0) {  // the row has no demuxer stream
        core_->audio_track_switched(row, false);
        after_command(true);
        return;
    }
    // The port drops the completion when its player is replaced or stopped first.
    audio.switch_track(stream, [this, row](bool ok) {
        report_active_audio_stream(ports_.session_audio->active_stream());
        core_->audio_track_switched(row, ok);
        after_command(true);
    });
}

void CoreModel::report_active_audio_stream(std::optional<std::int64_t> stream) {
    if (stream) {
        for (std::size_t i = 0; i < core_->audio_track_count(); ++i) {
            if (core_->audio_track_ff_stream(i) != *stream) continue;
            core_->set_active_audio_row(static_cast<std::int64_t>(i));
            return;
        }
    }
    core_->set_active_audio_row(-1);
}

}  // namespace kz::shell
