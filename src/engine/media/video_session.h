#pragma once
// One video the core decodes itself: a producer thread decodes frames against credits and sends them
// over a channel; the session keeps a bounded queue of them, a playback clock, its state and the
// bookkeeping that lets the clock follow the shell's audio. It never blocks and never reads the system
// clock: the owner polls it once per tick on the main thread with the tick's instant, and passes the
// same instant to every command. It knows nothing of the renderer, effects or the shell: it returns
// frames and facts, and its owner turns them into pictures and effects.
//
// Memory is bounded by the credits: at most min(max_frames, byte_budget / frame_bytes) frames are
// queued or requested, and always at least one, so a frame larger than the whole budget still plays.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/channel.h"
#include "decode/ffmpeg/video_producer.h"
#include "engine/contract.h"
#include "engine/media/session_id.h"

namespace kz::engine {

// The state of a video, shared by core sessions, the shell-played record and the shell's reports.
enum class VideoPlayState : std::uint8_t {
    Opening = 0,    // created, nothing known yet
    Buffering = 1,  // waiting for enough frames (or for the audio) before the clock runs
    Playing = 2,
    Paused = 3,   // clock frozen, a frame on screen
    Seeking = 4,  // a seek was sent; waiting for frames of the new epoch
    Ended = 5,    // end of stream reached and the queue ran dry, clock frozen
    Failed = 6,   // the producer failed or vanished
    Stopped = 7,  // stopped by the owner
};

// Failed and Stopped: nothing more happens to the video.
constexpr bool is_terminal(VideoPlayState s) { return s == VideoPlayState::Failed || s == VideoPlayState::Stopped; }

// A playback clock: frozen at `base` while `anchor` is absent, else `base` plus the time since it.
struct SessionClock {
    std::optional<Instant> anchor;
    Duration base{0};

    Duration position(Instant now) const {
        if (!anchor || now <= *anchor) return base;
        return base + (now - *anchor);
    }
    void freeze(Instant now) {
        base = position(now);
        anchor.reset();
    }
    void start(Duration at, Instant now) {
        base = at;
        anchor = now;
    }
    void set_frozen(Duration at) {
        base = at;
        anchor.reset();
    }
};

// How a seek lands: paused on its first frame, playing, or as the current state implies.
enum class SeekMode : std::uint8_t { LandPaused = 0, LandPlaying = 1, Keep = 2 };

struct [[nodiscard]] SessionPollOutcome {
    std::optional<decode::ffmpeg::VideoFrame> frame;  // to show now
    std::optional<Duration> landed;                   // the latest seek landed at this position
    // The clock jumped to a frame far ahead of it (a timestamp jump in the stream): the audio must be
    // sought there.
    std::optional<Duration> rebased;
    // The owner must act: playback started, stalled, ended, failed or landed paused.
    bool changed = false;
};

struct [[nodiscard]] StepOutcome {
    struct Nothing {};
    struct Frame {
        decode::ffmpeg::VideoFrame frame;
    };
    struct Seeked {
        Duration target{0};
    };
    std::variant<Nothing, Frame, Seeked> value;
};

// The shell's session-audio report. State codes: 0 not opened, 1 playing, 2 paused, 3 refilling,
// 4 finished, 5 failed.
struct AudioClockReport {
    Duration position{0};
    VideoSessionId session_id = 0;
    std::uint8_t state = 0;
};

// The producer's ends of a new session.
struct ProducerEnds {
    Sender<decode::ffmpeg::VideoProducerEvent> events;
    Receiver<decode::ffmpeg::VideoProducerMsg> commands;
    std::shared_ptr<std::atomic<bool>> cancel;
};

class VideoSession {
public:
    struct Created;
    // A session in Opening with the producer's ends. `frame_bytes` of 0 counts as 1. No credit is sent
    // until the first poll.
    static Created with_budget(VideoSessionId session_id, std::uint64_t frame_bytes, std::uint64_t byte_budget,
                               std::uint64_t max_frames);

    VideoSession(VideoSession&&) = default;
    VideoSession& operator=(VideoSession&&) = default;

    // `display_lead` is how far after `now` the frames shown by this poll stand on the screen's timeline,
    // half the owner's tick interval: each frame then shows at the tick nearest its time, never a whole
    // tick after it. `late` is how long after its refresh the owner's tick came (the window still busy
    // with its last frame): a frame is passed over only if its successor was due by that refresh.
    // `present` is how long a frame handed over now takes to reach the screen: while the clock runs,
    // frames are chosen for the clock at that time, so that one which would be seen late is passed over
    // for the one due when it shows.
    SessionPollOutcome poll(Instant now, Duration display_lead = Duration::zero(), Duration late = Duration::zero(),
                            Duration present = Duration::zero());
    // The target used, or none when the state does not take a seek.
    // With `to_key_frame` the producer lands on the key frame at or before the target (a scrubber being
    // dragged); the landing then tells where the sound must go.
    std::optional<Duration> seek_to(Duration target, SeekMode mode, bool to_key_frame = false);
    // From the pending target when a seek is still on its way, else from the clock.
    std::optional<Duration> seek_by(bool backward, Duration delta, Instant now);
    StepOutcome step_frame(bool forward, Instant now);
    void on_audio_clock(const AudioClockReport& report, Instant now);
    void stop();

    // The owner's pause and resume: the clock freezes, or runs on from where it stands once the sound
    // is heard again (at once without a reporting sound).
    void pause(Instant now);
    void resume(Instant now);
    // While the video opens, buffers or seeks: whether it plays once its frames come, or stands paused on
    // the first of them. The last ask holds until the video gets there. False, and nothing changes, in
    // any other state.
    [[nodiscard]] bool land_playing(bool playing);

    // The playhead: the pending seek's target when set, else the clock.
    Duration playhead(Instant now) const { return pending_target_ ? *pending_target_ : clock_.position(now); }

    VideoSessionId session_id() const { return session_id_; }
    VideoPlayState state() const { return state_; }
    const SessionClock& clock() const { return clock_; }
    bool clock_started() const { return clock_started_; }
    std::optional<Duration> duration() const { return duration_; }
    std::optional<bool> has_audio() const { return has_audio_; }
    // The stream time, in seconds, of the pictures' time 0 (from the producer's facts).
    std::optional<double> picture_origin_secs() const { return picture_origin_secs_; }
    bool audio_gone() const { return audio_gone_; }
    const std::optional<std::string>& failure() const { return failure_; }
    std::optional<Duration> pending_target() const { return pending_target_; }
    std::optional<Duration> audio_seek_target() const { return audio_seek_target_; }
    // Playing with the first frame up (after a seek that landed playing, the start of play, a resume or
    // the end of a stall), but the clock waits for the sound to be heard (at most a second): the instant
    // the wait began.
    std::optional<Instant> awaiting_audio_since() const { return awaiting_audio_since_; }
    std::optional<Duration> frame_interval() const { return frame_interval_; }
    std::uint64_t dropped_frames() const { return dropped_frames_; }
    // How often the producer was told to catch up with the clock (the decoder fell behind).
    std::uint64_t catch_ups() const { return catch_ups_; }
    std::uint64_t stalls() const { return stalls_; }
    std::uint64_t epoch() const { return epoch_; }
    std::uint64_t in_flight() const { return in_flight_; }
    std::uint64_t queued_bytes() const { return queued_bytes_; }
    std::size_t queued_frames() const { return queue_.size(); }
    std::uint64_t frame_bytes() const { return frame_bytes_; }
    bool ended() const { return ended_; }
    // Why the producer's stream stopped short of its container's end (a cut file); empty otherwise.
    const std::string& cut_short() const { return cut_short_; }
    // Whether a video opening, buffering or seeking plays once its frames come (land_playing).
    bool resume_after_seek() const { return resume_after_seek_; }
    // Frames queued, plus credits out: what the budget admits at most.
    std::uint64_t capacity() const;
    std::uint64_t byte_budget() const { return byte_budget_; }

    // Keeps all the video's pictures within `room` bytes: the decoder's (`decoder_room` until the
    // producer's facts give its own figure), the frames queued or on their way, and the one on screen.
    // The queue's budget becomes what the other two leave, never more than the budget it was created
    // with; the producer refuses a video whose least needs do not fit (frame_room_refusal).
    void set_frame_room(std::uint64_t room, std::uint64_t decoder_room);
    // The most the video's pictures may hold now, as set_frame_room counts them (the decoder's share
    // only once a room was set).
    std::uint64_t pictures_bound() const;
    std::uint64_t decoder_room() const { return decoder_room_; }

private:
    VideoSession() = default;

    bool credit_allowed() const;
    void fit_queue_to_room();
    void top_up();
    void clear_queue();
    void fail(std::string message);
    decode::ffmpeg::VideoFrame take_front();
    void note_interval(Duration t);
    bool audio_follows() const;
    // The sound follows the picture, and its last report says it is not playing (paused, filling).
    bool audio_unheard() const;
    void step_buffering(Instant now, Duration display_lead, Duration late, SessionPollOutcome& out);
    void step_playing(Instant now, Duration display_lead, Duration late, SessionPollOutcome& out);
    Duration present_ = Duration::zero();  // of the poll running

    Receiver<decode::ffmpeg::VideoProducerEvent> events_;
    Sender<decode::ffmpeg::VideoProducerMsg> commands_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    VideoSessionId session_id_ = 0;
    std::uint64_t epoch_ = 0;
    std::uint64_t byte_budget_ = 0;
    std::uint64_t queue_cap_ = 0;     // the byte budget given at creation
    std::uint64_t frame_room_ = 0;    // 0: none set
    std::uint64_t decoder_room_ = 0;  // counted within frame_room_
    std::uint64_t max_frames_ = 0;
    std::uint64_t frame_bytes_ = 1;
    std::deque<decode::ffmpeg::VideoFrame> queue_;
    std::uint64_t queued_bytes_ = 0;
    std::uint64_t in_flight_ = 0;
    std::optional<Duration> duration_;
    std::optional<bool> has_audio_;
    std::optional<double> picture_origin_secs_;
    bool key_frame_seek_ = false;  // the pending seek lands on a key frame, not at its target
    std::optional<std::string> failure_;
    SessionClock clock_;
    std::optional<Duration> last_pts_;
    std::optional<Duration> frame_interval_;
    std::optional<Duration> pending_target_;
    std::optional<Duration> audio_seek_target_;
    std::optional<std::pair<AudioClockReport, Instant>> last_audio_;
    std::optional<Instant> audio_wait_since_;
    std::optional<Instant> awaiting_audio_since_;
    std::optional<Instant> starved_since_;
    std::uint64_t dropped_frames_ = 0;
    std::uint64_t catch_ups_ = 0;
    std::optional<Instant> catch_up_at_;  // the last CatchUp sent
    std::uint64_t stalls_ = 0;
    bool ended_ = false;
    std::string cut_short_;
    bool clock_started_ = false;
    bool audio_gone_ = false;
    bool resume_after_seek_ = true;
    VideoPlayState state_ = VideoPlayState::Opening;
};

struct VideoSession::Created {
    VideoSession session;
    ProducerEnds producer;
};

}  // namespace kz::engine
