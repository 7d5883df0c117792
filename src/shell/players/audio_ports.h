#pragma once
// The shell's two sound ports over SessionAudioPlayer: the sound of a video the core renders itself
// (session audio, the video's clock) and the sound of a motion photo (the clip's own audio, no clock).
// Each holds at most one player; starting another stops the first. Between the pump's visits a timer
// keeps the reads topped up (the device takes a buffer every few milliseconds and says nothing), and a
// wake from sleep (logind's PrepareForSleep(false) on the system bus) reprimes the player.
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QTimer>

#include "playback/session_audio.h"
#include "playback/session_audio_player.h"
#include "shell/ports/media_ports.h"

namespace kz::shell {

using OutputFactory = std::function<std::unique_ptr<audio::AudioOutput>()>;

// The desktop's default device through SDL; without the SDL plugin, an output with no device (the
// player then fails and the video plays on silently).
std::unique_ptr<audio::AudioOutput> default_output();

// One player at a time, its refill timer and the wake hook.
class AudioPlayerSlot final : public QObject {
    Q_OBJECT
public:
    explicit AudioPlayerSlot(OutputFactory make_output = {});
    ~AudioPlayerSlot() override;

    void start(std::uint64_t session, bool muted, std::function<playback::AudioHandle()> open);
    void stop();
    playback::SessionAudioPlayer* player() const { return player_.get(); }
    // Raised by every start and stop, so a completion can tell that its player was replaced; the cell
    // outlives the slot for completions that come after it.
    std::weak_ptr<const std::uint64_t> generation_cell() const { return generation_; }
    std::uint64_t generation() const { return *generation_; }

public Q_SLOTS:
    void prepare_for_sleep(bool sleeping);

private:
    void watch_sleep();

    OutputFactory make_output_;
    std::shared_ptr<playback::SessionAudioPlayer> player_;
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
    QTimer refill_;
    bool watching_sleep_ = false;
};

class SessionAudioAdapter final : public SessionAudioPort {
public:
    explicit SessionAudioAdapter(std::shared_ptr<playback::MediaStashes> stashes, OutputFactory make_output = {});

    bool active() const override { return slot_.player() != nullptr; }
    void start(std::uint64_t session, bool muted) override;
    void stop() override;
    void pause() override;
    void resume() override;
    void seek(double seconds) override;
    void set_muted(bool muted) override;
    std::uint64_t session() const override;
    void top_up() override;
    std::pair<std::uint8_t, double> sample() override;
    std::optional<std::int64_t> active_stream() const override;
    void switch_track(std::int64_t ff_stream, std::function<void(bool)> then) override;

    playback::SessionAudioPlayer* player() const { return slot_.player(); }

private:
    std::shared_ptr<playback::MediaStashes> stashes_;
    AudioPlayerSlot slot_;
};

class LiveAudioAdapter final : public LiveAudioPort {
public:
    explicit LiveAudioAdapter(OutputFactory make_output = {});

    // Plays the clip's sound from `start_seconds` at once.
    void start(const std::string& path, double start_seconds) override;
    void stop() override { slot_.stop(); }
    void pause() override;
    void resume() override;

    playback::SessionAudioPlayer* player() const { return slot_.player(); }

private:
    AudioPlayerSlot slot_;
};

}  // namespace kz::shell
