// The user's commands on the active video (seek by keys and by the scrubber, frame steps) and the
// getters the bridge, the subtitles and the track pickers read. A shell-played video gets the command
// as an effect; a core session carries it out, keeping its audio paused while a seek is pending
// (poll_video commits the audio seek once the picture has landed).
//
// Writes: the active video's seek bookkeeping and effects.

#include <algorithm>

#include "engine/app_core.h"

namespace kz::engine {
namespace {

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void AppCore::video_seek(bool back) {
    if (!media.video) return;
    const Duration step = input.modifiers.shift ? std::chrono::seconds(10) : std::chrono::seconds(2);
    if (auto* native = media.video->native()) {
        if (native->seek_generation != UINT64_MAX) ++native->seek_generation;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(step).count();
        effects.push(CoreEffect::SeekVideoBy{native->session, native->seek_generation, back ? -ms : ms});
        arm_video_line_flash();
        return;
    }
    auto& s = *media.video->session();
    if (const auto target = s.session.seek_by(back, step, now())) {
        note_video_seek_intent();
        video_position_feedback(*target);
    }
}

void AppCore::video_seek_fraction(float fraction, bool to_key_frame) {
    if (!media.video) return;
    auto* s = media.video->session();
    if (!s || !s->session.duration()) return;
    // A fraction that is not a number is no place to go.
    if (!(fraction >= 0.0f)) fraction = 0.0f;
    fraction = std::min(fraction, 1.0f);
    const auto target = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(seconds_of(*s->session.duration()) * static_cast<double>(fraction)));
    if (s->session.seek_to(target, SeekMode::Keep, to_key_frame)) {
        note_video_seek_intent();
        update_video_progress();
    }
}

void AppCore::note_video_seek_intent() {
    if (!media.video) return;
    auto* s = media.video->session();
    if (!s) return;
    s->pending_audio_seek.reset();
    s->last_seek_input = now();
    if (!std::exchange(s->audio_held, true)) effects.push(CoreEffect::PauseVideoAudio{});
}

bool AppCore::video_frame_step(std::int32_t direction) {
    const bool forward = direction > 0;
    if (!media.video || media.video->item() != content.displayed || is_terminal(media.video->state()))
        return false;
    if (auto* native = media.video->native()) {
        effects.push(CoreEffect::StepVideo{native->session, forward});
        native->play_asked = false;  // the player pauses to step
        arm_video_line_flash();
        return true;
    }
    auto* s = media.video->session();
    if (s->session.state() == VideoPlayState::Playing) {
        s->session.pause(now());
        effects.push(CoreEffect::PauseVideoAudio{});
    }
    auto step = s->session.step_frame(forward, now());
    if (auto* frame = std::get_if<StepOutcome::Frame>(&step.value)) {
        const Duration at = frame->frame.time;
        present_video_frame(frame->frame);
        // present_video_frame never drops the video, but the pointer is looked up again all the same.
        if (auto* again = media.video ? media.video->session() : nullptr) {
            again->pending_audio_seek.reset();
            again->last_seek_input.reset();
        }
        effects.push(CoreEffect::SeekVideoAudio{at});
        draw();
        video_position_feedback(at);
    } else if (auto* seeked = std::get_if<StepOutcome::Seeked>(&step.value)) {
        note_video_seek_intent();
        video_position_feedback(seeked->target);
    }
    return true;
}

// --- getters ---

namespace {

// The active video when it belongs to the current item and has not failed or stopped.
template <class Core>
auto* showing_video(Core& core) {
    auto& v = core.media.video;
    const bool ok = v && core.content.displayed == v->item() && !is_terminal(v->state());
    return ok ? &*v : nullptr;
}

}  // namespace

bool AppCore::video_playing() const {
    const auto* v = showing_video(*this);
    return v && v->state() == VideoPlayState::Playing;
}

bool AppCore::video_showing() const { return showing_video(*this) != nullptr; }

std::optional<Duration> AppCore::video_position() const {
    const auto* v = showing_video(*this);
    if (!v) return std::nullopt;
    if (const auto* native = v->native()) return native->position;
    return v->session()->session.playhead(now());
}

double AppCore::video_session_elapsed_secs() const {
    const auto* v = showing_video(*this);
    if (!v || !v->session()) return 0;
    return seconds_of(v->session()->session.playhead(now()));
}

double AppCore::video_session_duration_secs() const {
    const auto* v = showing_video(*this);
    if (!v || !v->session()) return 0;
    const auto d = v->session()->session.duration();
    return d ? seconds_of(*d) : 0;
}

std::optional<std::size_t> AppCore::displayed_video_item() const {
    const auto item = content.displayed;
    if (!item) return std::nullopt;
    if (*item < src().len() && video_container_of(src().name(*item))) return item;
    return showing_video(*this) ? item : std::nullopt;
}

}  // namespace kz::engine
