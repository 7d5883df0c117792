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

}  // namespace kz::shell
