// CoreModel's part in session audio: the pump tops the player's reads up every 0.25 s and samples its
// clock at every frame, sending it to the core every 0.25 s and at once when its state changes (the first
// report of a new player at once), and an audio track chosen while the core plays the video itself goes
// to the session audio player. Motion-photo sound reports no clock.

#include <chrono>

#include "shell/core_model.h"

namespace kz::shell {

void CoreModel::pump_session_audio() {
    SessionAudioPort& audio = *ports_.session_audio;
    if (!audio.active()) return;
    const auto now = std::chrono::steady_clock::now();
    if (session_audio_reports_.due(now)) audio.top_up();
    const auto [state, seconds] = audio.sample();
    if (session_audio_reports_.report(now, state)) core_->video_audio_clock(audio.session(), state, seconds);
}

}  // namespace kz::shell
