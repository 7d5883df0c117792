// CoreModel's part in session audio: the pump tops the player's reads up and sends its clock to the core
// at most every 0.25 s (the first report of a new player at once), and an audio track chosen while the
// core plays the video itself goes to the session audio player. Motion-photo sound reports no clock.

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
}

}  // namespace kz::shell
