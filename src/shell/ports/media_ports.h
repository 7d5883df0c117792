#pragma once
// The platform players the core asks for by effect: a video player for files and archive entries,
// a presenter for video the core demuxes, sound for video the core renders itself, and the audio of
// motion photos. Each port is one concern; the least forms here play nothing and report nothing, so
// a later player replaces a port's body, not the dispatch that calls it.

#include <cstdint>
#include <string>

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
