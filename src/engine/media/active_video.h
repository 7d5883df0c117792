#pragma once
// The one video the engine plays, on whichever path plays it: the shell's own player (`Native`,
// followed through the shell's reports) or a session the core decodes itself (`Session`, with the
// bookkeeping that keeps the shell's session audio with the picture). Absent (an empty optional in the
// engine) when no video plays. Only the main thread touches it; the one value shared with the
// producer thread is the video input, which that thread may set once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include "decode/ffmpeg/ff_input.h"
#include "engine/media/session_id.h"
#include "engine/media/video_session.h"

namespace kz::engine {

// A video input set at most once, possibly by another thread; read on the main thread.
class VideoInputCell {
public:
    // False when a value was already set (it stays).
    [[nodiscard]] bool set(decode::ffmpeg::VideoInput input) {
        std::lock_guard lock(mu_);
        if (value_) return false;
        value_ = std::move(input);
        return true;
    }
    std::optional<decode::ffmpeg::VideoInput> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::optional<decode::ffmpeg::VideoInput> value_;  // guarded by mu_
};

struct ActiveVideoBackend {
    // Played by the shell.
    struct Native {
        std::size_t item = 0;
        VideoSessionId session = 0;
        VideoPlayState state = VideoPlayState::Opening;  // the shell's reports set it
        // Whether the last play or pause sent is to play, until the shell reports the state it asked for
        // (none then): a press while the player opens, buffers, seeks or has not yet said it took the
        // last press goes from what was asked, not from a state the player is leaving. A session starts
        // asked to play.
        std::optional<bool> play_asked = true;
        std::optional<Duration> position;                // the last position the shell reported
        std::optional<Duration> duration;                // from the shell's opened report
        bool has_audio = false;
        bool muted = false;               // sent with the play effect; the mute action updates it
        std::uint64_t seek_generation = 0;  // raised by every seek sent; the shell echoes it back
        // The video's display size as the shell's player reports it (0 x 0 until then): the placement
        // keeps its aspect whatever picture stands in for the video meanwhile.
        std::uint32_t display_width = 0;
        std::uint32_t display_height = 0;
        // What the player says its pictures hold; 0 until it says (it is charged its most meanwhile).
        std::uint64_t pictures_bytes = 0;
    };
    // Decoded by the core.
    struct Session {
        VideoSession session;
        std::size_t item = 0;
        std::shared_ptr<VideoInputCell> video_input;  // what the shell's session audio opens
        std::optional<Duration> pending_start_seek;   // the remembered position, sought once opened
        std::optional<Duration> pending_audio_seek;   // where the audio goes when the seek is committed
        std::optional<Instant> last_seek_input;       // the audio seek waits for seek commands to settle
        std::optional<Instant> audio_seek_requested_at;  // diagnostics only
        bool audio_started = false;                      // StartVideoAudio decided for this session
        bool audio_held = false;                         // audio paused while a seek is pending
    };
    std::variant<Native, Session> what;

    std::size_t item() const {
        return std::visit([](const auto& v) { return v.item; }, what);
    }
    VideoPlayState state() const {
        if (const auto* s = std::get_if<Session>(&what)) return s->session.state();
        return std::get<Native>(what).state;
    }
    VideoSessionId session_id() const {
        if (const auto* s = std::get_if<Session>(&what)) return s->session.session_id();
        return std::get<Native>(what).session;
    }
    Native* native() { return std::get_if<Native>(&what); }
    Session* session() { return std::get_if<Session>(&what); }
    const Native* native() const { return std::get_if<Native>(&what); }
    const Session* session() const { return std::get_if<Session>(&what); }
};

}  // namespace kz::engine
