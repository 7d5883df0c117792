#pragma once
// The platform players the core asks for by effect: a video player for files and archive entries,
// a presenter for video the core demuxes, sound for video the core renders itself, and the audio of
// motion photos. Each port is one concern; the least forms here play nothing and report nothing, so
// a later player replaces a port's body, not the dispatch that calls it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kz::shell {

class VideoPort {
public:
    virtual ~VideoPort() = default;
    // Whether a player exists, and the session it plays.
    virtual bool active() const { return false; }
    virtual std::uint64_t session() const { return 0; }
    virtual void play_file(const std::string& /*path*/, std::uint64_t /*session*/, bool /*muted*/, double /*start*/) {}
    virtual void play_bytes(const std::string& /*name*/, std::uint64_t /*session*/, bool /*muted*/, double /*start*/) {}
    virtual void play_sample_buffer(std::uint64_t /*session*/, bool /*muted*/, double /*start*/) {}
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void seek_by(std::uint64_t /*generation*/, std::int64_t /*milliseconds*/) {}
    virtual void step(bool /*forward*/) {}
    virtual void set_muted(bool /*muted*/) {}
    virtual void relayout() {}
    // On the canvas's paint, its GL context current, before the picture is drawn.
    virtual void draw() {}
    // The core's audio row chosen while this player plays.
    virtual void select_audio_track(std::size_t /*row*/) {}
    // What the video bar's glue asks of a player: the video's length in seconds (0 or less: not
    // known); a seek to `seconds`, landing within `tolerance` either side (an infinite tolerance: on the
    // key frame at or before, the quickest picture while the scrubber is dragged; the file player reports
    // its position at once; the presenter takes it as a scrub and reports nothing); the demuxer stream
    // of the audio it plays (none: no sound, or not known yet).
    virtual double duration() const { return 0; }
    virtual void seek_to(double /*seconds*/, double /*tolerance*/) {}
    virtual std::optional<std::int64_t> active_audio_stream() const { return std::nullopt; }
    // A video's poster stands and may be played soon: what the player's first play needs and can have
    // ahead (its library) is readied, off the GUI thread; nothing once ready.
    virtual void ready() {}
};

class SessionAudioPort {
public:
    virtual ~SessionAudioPort() = default;
    virtual bool active() const { return false; }
    virtual void start(std::uint64_t /*session*/, bool /*muted*/) {}
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void seek(double /*seconds*/) {}
    virtual void set_muted(bool /*muted*/) {}
    // The session the player plays; what the pump reports to the core for it (state code 0..5 and the
    // position in seconds) after topping its reads up.
    virtual std::uint64_t session() const { return 0; }
    virtual void top_up() {}
    virtual std::pair<std::uint8_t, double> sample() { return {0, 0.0}; }
    // The decoder stream index of the audio being played.
    virtual std::optional<std::int64_t> active_stream() const { return std::nullopt; }
    // Switches to another audio stream; `then` runs on the GUI thread with the result, and not at all when
    // the player was replaced or stopped meanwhile.
    virtual void switch_track(std::int64_t /*ff_stream*/, std::function<void(bool)> /*then*/) {}
};

class LiveAudioPort {
public:
    virtual ~LiveAudioPort() = default;
    virtual void start(const std::string& /*path*/, double /*start_seconds*/) {}
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
};

}  // namespace kz::shell
