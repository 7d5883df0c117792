#pragma once
// SessionAudioPlayer: plays the sound of a video the core renders itself, and is that video's master clock.
// It takes the core's audio decoder through its audio handle (OwnedAudioDecoder runs every use of the
// handle on a serial queue of its own), keeps up to three quarter-second reads ahead in the output's feed,
// and follows the core's play, pause, seek, mute and track-switch requests. The shell samples its state and
// position (`sample`) and reports them to the core as AudioClockCadence says.
//
// Motion-photo sound plays through the same player over a decoder opened on the clip itself.
//
// All members run on the GUI thread; decoder answers come back there through the main queue. Every seek
// and switch raises `seek_gen`, and answers of an older generation are dropped without being counted, so
// the reads in flight always belong to the current schedule. A stopped or failed player ignores every
// later answer, seek and resume.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/output.h"
#include "audio/pcm_feed.h"
#include "playback/session_audio.h"
#include "playback/task_queue.h"

namespace kz::playback {

// The handle's operations; the free functions of session_audio.h unless a test stands in for the decoder.
struct AudioDecoderOps {
    std::function<std::uint32_t(AudioHandle)> rate = session_audio_rate;
    std::function<std::uint32_t(AudioHandle)> channels = session_audio_channels;
    std::function<std::int64_t(AudioHandle)> stream_index = session_audio_stream_index;
    std::function<std::vector<float>(AudioHandle, std::uint32_t)> read = session_audio_read;
    std::function<std::uint8_t(AudioHandle)> state = session_audio_state;
    std::function<double(AudioHandle, double)> seek = session_audio_seek;
    std::function<bool(AudioHandle, std::uint64_t)> set_track = session_audio_set_track;
    std::function<void(AudioHandle)> free = session_audio_free;
    std::function<double(AudioHandle)> start_secs = session_audio_start_secs;
};

// Owns one audio handle; each call runs on `queue` in the order asked and answers on `main`.
class OwnedAudioDecoder {
public:
    struct Opened {
        bool ok = false;
        std::uint32_t rate = 0;
        std::uint32_t channels = 0;
        std::int64_t stream = -1;
    };

    OwnedAudioDecoder(std::shared_ptr<TaskQueue> queue, TaskQueue& main, AudioDecoderOps ops);
    // Frees the handle on the queue, after whatever was asked before.
    ~OwnedAudioDecoder();
    OwnedAudioDecoder(const OwnedAudioDecoder&) = delete;
    OwnedAudioDecoder& operator=(const OwnedAudioDecoder&) = delete;

    void open(std::function<AudioHandle()> opener, std::function<void(Opened)> then);
    // No handle: empty samples and state 2.
    void read(std::uint32_t frames, std::function<void(std::vector<float>, std::uint8_t)> then);
    // No handle or a negative stream: not ok, 0, 0, -1. Otherwise the handle's format after the attempt.
    void set_track(std::int64_t stream, std::function<void(Opened)> then);
    // No handle: the seconds asked for.
    void seek(double seconds, std::function<void(double)> then);

private:
    struct Shared {
        AudioDecoderOps ops;
        AudioHandle handle = 0;  // touched only on the queue
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<TaskQueue> queue_;
    TaskQueue* main_;
};

struct SessionAudioDeps {
    std::unique_ptr<audio::AudioOutput> output;
    std::shared_ptr<TaskQueue> decoder_queue;
    TaskQueue* main = nullptr;
    AudioDecoderOps ops;
    std::function<AudioHandle()> open;     // opens the decoder (on the decoder queue)
    std::function<audio::SteadyTime()> now;        // default: the steady clock
    std::function<void(std::string_view)> trace;   // development trace lines
    std::function<void(std::string_view)> warn;    // a line on standard error
};

// What the core hears: a state code and a position in seconds.
struct AudioSample {
    // 0 none, 1 playing, 2 paused, 3 switching, rebuffering or not yet heard since a seek, 4 drained, 5 failed
    std::uint8_t state = 0;
    double seconds = 0;
    bool operator==(const AudioSample&) const = default;
};

class SessionAudioPlayer : public std::enable_shared_from_this<SessionAudioPlayer> {
public:
    // Sample rates a player accepts; a quarter-second read stays within 192,000 frames.
    static constexpr std::uint32_t kMinRate = 1'000;
    static constexpr std::uint32_t kMaxRate = 768'000;

    // Made paused; the decoder starts opening at once.
    static std::shared_ptr<SessionAudioPlayer> create(std::uint64_t session, bool muted, SessionAudioDeps deps);
    ~SessionAudioPlayer();

    // Keeps reads going: at most three quarter-second reads scheduled or asked for. Also notices a lost
    // device and reprimes.
    void top_up();
    AudioSample sample();
    // Switches to another audio stream of the same video; `then` gets the result on the GUI thread.
    void switch_track(std::int64_t ff_stream, std::function<void(bool)> then);
    // A device or format change, or a wake from sleep: reopen the output when it is gone and re-seek to
    // where the listener was.
    void reprime(std::string_view reason);

    void stop();
    void pause();
    void resume();
    void seek(double seconds);
    void set_muted(bool muted);

    std::uint64_t session() const { return session_; }
    std::optional<std::int64_t> active_stream() const { return active_stream_; }
    bool opened() const { return opened_; }
    bool failed() const { return failed_; }
    bool paused() const { return paused_; }
    bool muted() const { return muted_; }
    double epoch_seconds() const { return epoch_; }
    std::optional<double> pending_seek() const { return pending_seek_; }
    audio::Format format() const { return {rate_, channels_}; }
    // Reads asked for and quarter-second buffers not yet played, of the current schedule.
    int reading() const { return reading_; }
    int in_flight();
    audio::AudioOutput& output() { return *output_; }
    // Device callbacks that found the feed short while the source still had sound (all feeds so far).
    std::uint64_t underruns() const { return underruns_ + (feed_ ? feed_->underruns() : 0); }

private:
    SessionAudioPlayer(std::uint64_t session, bool muted, SessionAudioDeps deps);
    void begin_open();
    void finish_open(OwnedAudioDecoder::Opened opened);
    void on_read(std::vector<float> samples, std::uint8_t state, std::uint64_t gen);
    void apply_seek(double seconds);
    void on_seek(double landed, std::uint64_t gen);
    void start_node();
    void stop_node();
    [[nodiscard]] bool open_output(audio::Format format, std::unique_ptr<audio::PcmFeed>& feed);
    [[nodiscard]] bool reconcile_format(std::uint32_t rate, std::uint32_t channels);
    void on_switched(OwnedAudioDecoder::Opened answer, std::uint64_t gen, double playhead,
                     std::optional<std::int64_t> old_stream, std::function<void(bool)> then);
    void roll_back_switch(double playhead, std::uint64_t gen, std::optional<std::int64_t> old_stream,
                          std::function<void(bool)> then);
    void fail(std::string_view why = {});
    void say(std::string_view text) const;

    std::uint64_t session_;
    std::unique_ptr<audio::AudioOutput> output_;
    std::unique_ptr<audio::PcmFeed> feed_;  // what the output's callback plays; replaced only while closed
    OwnedAudioDecoder decoder_;
    SessionAudioDeps deps_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    double epoch_ = 0;               // media position where the current schedule begins
    std::uint64_t base_frames_ = 0;  // the output's count when the schedule began
    std::deque<std::uint64_t> marks_;  // where each scheduled buffer ends in the feed
    int reading_ = 0;
    bool source_drained_ = false;
    bool rebuffering_ = false;
    bool paused_ = true;
    bool failed_ = false;
    bool opened_ = false;
    bool output_open_ = false;
    bool muted_;
    std::uint64_t seek_gen_ = 0;
    std::optional<double> pending_seek_;
    std::optional<std::int64_t> active_stream_;
    bool switching_ = false;
    double switch_playhead_ = 0;
    std::uint64_t underruns_ = 0;  // of feeds replaced
};

}  // namespace kz::playback
