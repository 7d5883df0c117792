#pragma once
// SampleBufferPresenter: plays one video session of the sample-buffer path. The demux reader decodes the
// pictures into a small frame queue, the audio sample feeder plays the sound, and one playback clock
// (a rate of 0 or 1 and a time) times both: the presenter shows the latest frame
// whose time has come through the engine's renderer, so zoom, pan, rotation and overlays apply as to
// any picture. While the sound plays the clock is the sound's position at the output, and the feeder
// places the sound at the clock's time (it starts each epoch at the anchor), so picture and sound stay
// together however fast the device plays. It keeps the seek epochs (SeekContext), starts the clock at the first displayable frame
// of every epoch (the anchor), reports the session's progress and state to the core, and tears
// everything down when the session ends. What it cannot play it reports as a recoverable failure, so the
// core falls back to its own session.
//
// GUI thread only; the reader and the feeder answer here, and their answers for a presenter that is gone
// are dropped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/seek_policy.h"
#include "playback/audio_sample_feeder.h"
#include "playback/demux_reader.h"
#include "playback/playback_clock.h"

namespace kz::playback {

// What the presenter tells the core and asks of the shell; the core handle's calls in the application.
struct SampleBufferHooks {
    std::function<void(std::int64_t duration_ms, bool has_audio)> opened;
    std::function<void(std::uint8_t state)> state_changed;  // 2 playing, 3 paused
    std::function<void(std::uint64_t generation, bool ok)> seek_completed;
    std::function<void(double elapsed, double total, bool playing)> progress;
    std::function<void()> ended;
    std::function<void(std::string message, bool recoverable)> failed;
    std::function<void(std::uint32_t width, std::uint32_t height)> display_size;
    std::function<void(const decode::ffmpeg::VideoFrame&)> show_frame;
    std::function<std::int64_t(std::size_t row)> audio_row_stream;  // the demuxer stream of an audio row, < 0 none
    std::function<void(std::size_t row, bool ok)> audio_track_switched;
    std::function<void(std::optional<std::int64_t>)> active_audio_stream;
    std::function<void()> wake;  // wake the frame pump and drain the core's effects
    // What the session's pictures hold (its decoder, the frames queued, the one shown), once opened.
    std::function<void(std::uint64_t bytes)> memory;
};

struct SampleBufferDeps {
    std::shared_ptr<TaskQueue> reader_queue;
    std::shared_ptr<TaskQueue> feeder_queue;
    TaskQueue* main = nullptr;
    std::unique_ptr<audio::AudioOutput> output;
    std::function<DemuxHandle()> open_demux;
    std::function<AudioHandle()> open_audio;
    AudioDecoderOps audio_ops;
    DemuxReaderOptions reader_options;
    PlaybackClock::Now now;  // default: the steady clock
    // Half the interval at which the presenter is ticked: a frame is due once the clock is that close to
    // it, so it shows at the tick nearest its time rather than at the first tick after it.
    double display_lead_secs = 0;
    SampleBufferHooks hooks;
};

inline constexpr const char* kSampleBufferOpenFailed = "This video can't be played by the sample-buffer decoder";
// Why a play whose data ended before its first picture fails (recoverably) instead of ending.
inline constexpr const char* kNoFramesPlayed = "video decoded no frames";

class SampleBufferPresenter : public std::enable_shared_from_this<SampleBufferPresenter> {
public:
    // Made opening: the reader starts taking the session's demuxer at once.
    static std::shared_ptr<SampleBufferPresenter> create(std::uint64_t session, bool muted, double start_secs,
                                                         SampleBufferDeps deps);
    ~SampleBufferPresenter();

    std::uint64_t session() const { return session_; }
    void pause();
    void resume();
    void step(bool forward);
    // The core's relative seek, reported under `generation`, from the pending seek's target when there
    // is one.
    void seek_by(std::uint64_t generation, std::int64_t milliseconds);
    // The scrubber: a fraction of the duration.
    void seek_fraction(double fraction);
    // `to_key_frame`: the pictures start at the key frame before the time (a dragged scrubber).
    void perform_seek(double seconds, audio::SeekSource source, std::optional<std::uint64_t> report,
                      bool to_key_frame = false);
    // Switches the sound to the core's audio row; asked for before the sound has opened, once it has.
    void select_audio_track(std::size_t row);
    void set_muted(bool muted);
    // How long a frame shown now takes to reach the screen, in seconds: while the clock runs, frames
    // are chosen for the clock at that time, and one that would be seen late is passed over.
    void set_present_latency(double seconds) { present_latency_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0; }
    void stop();
    // One display frame: the due picture, progress every 0.05 s once revealed, the feeders topped up.
    void tick();

    // Nothing will change on screen until a command or a completion comes: stopped, or still (paused or
    // ended) with the last seek landed, its frame shown and the stillness reported. The port's timer
    // rests meanwhile.
    bool idle() const;

    // What tests look at.
    bool revealed() const { return revealed_; }
    bool ended() const { return ended_; }
    bool stopped() const { return stopped_; }
    const audio::SeekContext& seek_context() const { return seek_; }
    const PlaybackClock& clock() const { return clock_; }
    double duration_secs() const { return duration_secs_; }
    std::uint64_t frames_shown() const { return frames_shown_; }
    std::optional<double> last_shown_secs() const { return last_shown_; }
    std::optional<std::int64_t> active_audio_stream() const { return active_audio_stream_; }
    DemuxReader& reader() { return *reader_; }
    const SampleFrameQueue& frames() const { return *frames_; }
    AudioSampleFeeder& feeder() { return *feeder_; }

private:
    SampleBufferPresenter(std::uint64_t session, bool muted, double start_secs, SampleBufferDeps deps);
    void begin();
    void on_open(DemuxOpen opened);
    void on_anchor(double anchor, std::uint64_t epoch);
    void on_end(std::uint64_t epoch);
    void finish_end();
    void fail(const std::string& message);
    // The audio track asked for while the sound opened, now that it has (or would not).
    void take_wanted_audio_row();
    void set_rate(float rate);
    double now_secs() const;
    // Where the user is: the target of a seek that has not landed yet (so that taps quicker than the
    // seeks add up), else the clock.
    double playhead_secs() const;
    std::chrono::steady_clock::time_point wall() const;
    bool within_first_frame_hold() const;
    void say(const std::string& text) const;

    std::uint64_t session_;
    bool muted_;
    double start_secs_;
    SampleBufferDeps deps_;
    PlaybackClock clock_;
    std::shared_ptr<SampleFrameQueue> frames_ = std::make_shared<SampleFrameQueue>();
    std::unique_ptr<DemuxReader> reader_;
    std::unique_ptr<AudioSampleFeeder> feeder_;
    bool revealed_ = false;
    bool reported_opened_ = false;
    bool ended_ = false;
    bool end_pending_ = false;  // the stream ended; the end is reported once the last frame showed
    bool failed_out_ = false;
    bool audio_started_ = false;
    bool stopped_ = false;
    // The anchor came: the epoch's first frame shows whatever its time, unless later ones are due by then.
    bool show_first_ = false;
    bool seek_pending_ = false;  // the last seek has not anchored yet
    bool still_reported_ = false;  // progress went out since the clock last stopped
    bool audio_opening_ = false;  // the feeder is opening the sound: a running clock waits for it
    bool audio_refused_ = false;  // the file has no sound, or it would not open
    // An audio track asked for before the sound had opened: chosen once it has (or refused with it).
    std::optional<std::size_t> wanted_audio_row_;
    // The last seek was a dragged knob's (to the key frame before it): its first frame shows at once. A
    // drag seeks again before the sound of the last seek is heard, so a first frame that waited for its
    // sound would never show until the knob is let go.
    bool dragged_seek_ = false;
    std::optional<std::chrono::steady_clock::time_point> anchored_at_;  // wall time of the last anchor
    double duration_secs_ = 0;
    double fps_ = 0;
    audio::SeekContext seek_ = audio::SeekContext::initial(1.0f);
    float desired_rate_ = 1.0f;
    std::optional<std::int64_t> active_audio_stream_;
    std::optional<std::chrono::steady_clock::time_point> last_progress_;
    std::uint64_t frames_shown_ = 0;
    double present_latency_ = 0;
    std::optional<double> last_shown_;
};

}  // namespace kz::playback
