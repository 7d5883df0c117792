#pragma once
// AudioSampleFeeder: the sound half of the sample-buffer path. It takes the core's audio decoder for the
// session through its audio handle (session_audio.h), reads 4,096-frame blocks of interleaved float samples
// on a serial queue of its own while the output's ring has room, stamps each block with its presentation
// time in frames (on the same timeline as the pictures) and places it in the output's ring by that stamp:
// the ring starts at the playback clock's time for the epoch (`start_at`, the anchor of a seek), samples
// earlier than that are dropped and a gap before a block is filled with silence, so the frame the output
// plays is always the stream frame the clock expects. Until the start is known, decoded blocks wait (up to
// half a second of them). Seeks and track switches re-aim the decoder and restart the stamps at its new
// position; a seek that comes before the decoder is open is kept and wins over the start position.
//
// `reading` tells the clock where the sound is: the stream frame at the ring's start plus the frames the
// output has played since, less the output's latency (see PlaybackClock).
//
// The output (SDL or a test's NullOutput) is opened, started, paused and closed on the GUI thread; the
// handle is used only on the queue and freed there when the feeder goes. Completions run on `main` and
// are dropped once the feeder is gone. Muting sets the ring's volume to 0; the feeder writes no
// diagnostics of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/output.h"
#include "audio/pcm_feed.h"
#include "playback/playback_clock.h"
#include "playback/session_audio_player.h"
#include "playback/task_queue.h"

namespace kz::playback {

// One block of samples ready to play: whole frames and the stamp of its first one.
struct StampedBlock {
    std::span<const float> samples;
    std::int64_t frames = 0;
    std::int64_t stamp = 0;  // frames at the output rate from the stream's start
};

// The block a read makes: whole frames only (a channel count below 2 counts as 1); none when the read
// holds less than one frame. `pts_frames` moves on by the block's frames.
std::optional<StampedBlock> stamp_block(std::span<const float> samples, std::uint32_t channels,
                                        std::int64_t& pts_frames);

class AudioSampleFeeder {
public:
    static constexpr std::uint32_t kReadFrames = 4096;

    AudioSampleFeeder(std::shared_ptr<TaskQueue> queue, TaskQueue& main, std::unique_ptr<audio::AudioOutput> output,
                      AudioDecoderOps ops = {});
    ~AudioSampleFeeder();
    AudioSampleFeeder(const AudioSampleFeeder&) = delete;
    AudioSampleFeeder& operator=(const AudioSampleFeeder&) = delete;

    // Takes the decoder `opener` gives and opens the output for its format; `then(true)` when both worked.
    // `origin_secs` is the stream time of the pictures' time 0: the sound's stamps are put on the same
    // timeline, so a track that starts before or after the pictures plays against them as in the file.
    void open(std::function<AudioHandle()> opener, double start_secs, std::function<void(bool)> then,
              double origin_secs = 0);
    // Starts decoding; the sound goes into the output's ring once `start_at` places it.
    void start_feeding();
    // The ring starts at `seconds` on the clock: what the decoder has before it is dropped, a gap after it
    // is silence. The output stays stopped until the ring is placed.
    void start_at(double seconds);
    // Where the clock's sound is at `now`; the steady clock's (no sound) once the running output has taken
    // nothing for half a second.
    ClockReading reading(audio::SteadyTime now) const;
    // Keeps the ring filled; call often (every display frame).
    void pump();
    // The playback clock started (true) or stopped.
    void set_running(bool running);
    void seek(double seconds, std::uint64_t epoch, std::function<void(bool)> then);
    void switch_track(std::int64_t stream, double at_secs, std::function<void(bool)> then);
    void current_track(std::function<void(std::optional<std::int64_t>)> then);
    void set_muted(bool muted);
    void stop();

    audio::AudioOutput& output() { return *output_; }
    // What tests look at once the queue is idle.
    std::int64_t pts_frames() const;
    std::uint32_t rate() const;
    std::uint32_t channels() const;
    bool done() const;
    std::vector<std::int64_t> stamps() const;  // of the blocks read since the last seek
    std::int64_t ring_frame() const;  // the stream frame the next sample placed in the ring plays at

private:
    struct State;
    static void fill(const std::shared_ptr<State>& s);
    void reopen_output(std::uint32_t rate, std::uint32_t channels);
    void start_if_wanted();

    std::shared_ptr<State> state_;
    std::shared_ptr<TaskQueue> queue_;
    TaskQueue* main_;
    std::unique_ptr<audio::AudioOutput> output_;
    std::shared_ptr<audio::PcmFeed> feed_;  // replaced only while the output is closed
    bool output_open_ = false;
    bool running_ = false;
    bool muted_ = false;
    bool placed_ = false;  // the ring has a start for the decoder's current position
    int seeks_in_flight_ = 0;
    std::uint32_t out_rate_ = 0;
    // The stream frame the output played at its counted frame `base_counted_`; `pending_base_` is the
    // start of a ring just placed, taken when the output next starts.
    std::int64_t base_stream_ = 0;
    std::uint64_t base_counted_ = 0;
    std::uint64_t started_counted_ = 0;  // the output's counted frames when it last started
    std::optional<std::int64_t> pending_base_;
    // The output's count when it last moved, and when that was seen (since it last started).
    static constexpr std::chrono::milliseconds kStalledOutput{500};
    mutable std::optional<std::pair<std::uint64_t, audio::SteadyTime>> pulled_;
};

}  // namespace kz::playback
