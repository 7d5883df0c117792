#include "engine/media/video_session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/overloaded.h"

namespace kz::engine {
namespace {

using decode::ffmpeg::VideoFrame;
using decode::ffmpeg::VideoProducerEvent;
using decode::ffmpeg::VideoProducerMsg;

constexpr Duration kStarvation = std::chrono::milliseconds(300);
constexpr Duration kAudioGrace = std::chrono::seconds(1);
constexpr Duration kEndMargin = std::chrono::milliseconds(100);
constexpr Duration kMaxInterval = std::chrono::milliseconds(500);
constexpr Duration kStepSlack = std::chrono::milliseconds(5);
constexpr Duration kUnknownStep = std::chrono::milliseconds(38);
constexpr Duration kSnap = std::chrono::milliseconds(500);
constexpr Duration kMaxSlew = std::chrono::milliseconds(50);
constexpr Duration kAudioSeekWindow = std::chrono::seconds(1);
// A queued frame this far ahead of the clock, with no seek on its way, is a jump in the stream's
// timestamps that the producer did not smooth over.
constexpr Duration kJump = std::chrono::seconds(10);
// A frame shown this far behind the clock with nothing queued after it: the decoder cannot keep up.
constexpr Duration kDecodeBehind = std::chrono::milliseconds(100);

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kMax64 : r;
}

Duration abs_diff(Duration a, Duration b) { return a > b ? a - b : b - a; }

}  // namespace

VideoSession::Created VideoSession::with_budget(VideoSessionId session_id, std::uint64_t frame_bytes,
                                                std::uint64_t byte_budget, std::uint64_t max_frames) {
    auto [event_tx, event_rx] = kz::channel<VideoProducerEvent>();
    auto [command_tx, command_rx] = kz::channel<VideoProducerMsg>();
    VideoSession s;
    s.events_ = std::move(event_rx);
    s.commands_ = std::move(command_tx);
    s.cancel_ = std::make_shared<std::atomic<bool>>(false);
    s.session_id_ = session_id;
    s.byte_budget_ = byte_budget;
    s.queue_cap_ = byte_budget;
    s.max_frames_ = std::max<std::uint64_t>(max_frames, 1);
    s.frame_bytes_ = std::max<std::uint64_t>(frame_bytes, 1);
    auto cancel = s.cancel_;
    return Created{std::move(s), ProducerEnds{std::move(event_tx), std::move(command_rx), std::move(cancel)}};
}

void VideoSession::set_frame_room(std::uint64_t room, std::uint64_t decoder_room) {
    frame_room_ = room;
    decoder_room_ = decoder_room;
    fit_queue_to_room();
}

void VideoSession::fit_queue_to_room() {
    // What the decoder and the frame on screen leave; below one frame the budget admits one at a time.
    const std::uint64_t taken = add_sat(decoder_room_, frame_bytes_);
    byte_budget_ = std::min(queue_cap_, frame_room_ > taken ? frame_room_ - taken : 0);
}

std::uint64_t VideoSession::pictures_bound() const {
    const std::uint64_t queue = std::max(add_sat(mul_sat(in_flight_, frame_bytes_), queued_bytes_),
                                         mul_sat(capacity(), frame_bytes_));
    return add_sat(add_sat(decoder_room_, queue), frame_bytes_);
}

std::uint64_t VideoSession::capacity() const {
    return std::clamp<std::uint64_t>(byte_budget_ / frame_bytes_, 1, max_frames_);
}

bool VideoSession::credit_allowed() const {
    if (queue_.size() + in_flight_ >= max_frames_) return false;
    if (frame_bytes_ > byte_budget_) return queue_.empty() && in_flight_ == 0;
    return add_sat(add_sat(mul_sat(in_flight_, frame_bytes_), queued_bytes_), frame_bytes_) <= byte_budget_;
}

void VideoSession::top_up() {
    while (credit_allowed()) {
        if (!commands_.send({VideoProducerMsg::RequestFrame{}})) return;  // the next poll sees it gone
        ++in_flight_;
    }
}

void VideoSession::clear_queue() {
    queue_.clear();
    queued_bytes_ = 0;
}

void VideoSession::fail(std::string message) {
    failure_ = std::move(message);
    state_ = VideoPlayState::Failed;
    clear_queue();
}

VideoFrame VideoSession::take_front() {
    VideoFrame f = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= std::min<std::uint64_t>(queued_bytes_, f.pixels.size());
    return f;
}

void VideoSession::note_interval(Duration t) {
    if (last_pts_ && t > *last_pts_) {
        const Duration d = t - *last_pts_;
        if (d <= kMaxInterval) frame_interval_ = d;
    }
    last_pts_ = t;
}

SessionPollOutcome VideoSession::poll(Instant now, Duration display_lead, Duration late, Duration present) {
    SessionPollOutcome out;
    present_ = std::max(present, Duration::zero());
    if (is_terminal(state_)) return out;

    // 1. Everything the producer sent since the last poll, in order.
    for (bool draining = true; draining;) {
        auto event = events_.try_recv();
        if (!event) {
            if (event.error() == TryRecvError::Disconnected && !ended_) {
                fail("video decoder stopped unexpectedly");
                out.changed = true;
            }
            break;
        }
        std::visit(Overloaded{
                       [&](VideoProducerEvent::Facts& facts) {
                           if (facts.session_id != session_id_) return;
                           duration_ = facts.duration;
                           has_audio_ = facts.has_audio;
                           picture_origin_secs_ = facts.origin_secs;
                           if (facts.frame_bytes != 0) frame_bytes_ = facts.frame_bytes;
                           if (frame_room_) {
                               decoder_room_ = facts.decoder_bytes;
                               fit_queue_to_room();
                           }
                       },
                       [&](VideoFrame& frame) {
                           if (frame.session_id != session_id_ || frame.epoch != epoch_) return;
                           in_flight_ -= std::min<std::uint64_t>(in_flight_, 1);
                           if (!frame.is_well_formed()) return;
                           queued_bytes_ = add_sat(queued_bytes_, frame.pixels.size());
                           queue_.push_back(std::move(frame));
                       },
                       [&](VideoProducerEvent::Ended& end) {
                           if (end.session_id != session_id_ || end.epoch != epoch_) return;
                           ended_ = true;
                           cut_short_ = std::move(end.cut_short);
                       },
                       [&](VideoProducerEvent::Failed& failed) {
                           if (failed.session_id != session_id_) return;
                           fail(std::move(failed.message));
                           out.changed = true;
                           draining = false;
                       },
                   },
                   event->value);
    }
    if (is_terminal(state_)) return out;

    // 2. The state's step.
    switch (state_) {
        case VideoPlayState::Opening:
            if (duration_ || !queue_.empty() || ended_) {
                state_ = VideoPlayState::Buffering;
                step_buffering(now, display_lead, late, out);
            }
            break;
        case VideoPlayState::Seeking:
            if (!queue_.empty() || ended_) {
                state_ = VideoPlayState::Buffering;
                step_buffering(now, display_lead, late, out);
            }
            break;
        case VideoPlayState::Buffering:
            step_buffering(now, display_lead, late, out);
            break;
        case VideoPlayState::Playing:
            step_playing(now, display_lead, late, out);
            break;
        default:
            break;
    }

    // A key-frame seek lands before its target: the sound goes where the picture landed.
    if (out.landed && std::exchange(key_frame_seek_, false)) audio_seek_target_ = out.landed;

    // 3. Keep the queue full.
    if (!ended_ && !is_terminal(state_)) top_up();
    return out;
}

void VideoSession::step_buffering(Instant now, Duration display_lead, Duration late, SessionPollOutcome& out) {
    // A seek that lands paused shows its first frame at once.
    if (!resume_after_seek_ && !queue_.empty()) {
        VideoFrame f = take_front();
        clock_.set_frozen(f.time);
        last_pts_ = f.time;
        if (pending_target_) out.landed = f.time;
        pending_target_.reset();
        clock_started_ = true;
        resume_after_seek_ = true;
        state_ = VideoPlayState::Paused;
        out.changed = true;
        out.frame = std::move(f);
        return;
    }
    const std::size_t fill = capacity() >= 2 ? 2 : 1;
    if (queue_.size() < fill && !ended_) return;
    // The audio gets one second, once per session, to come up before the picture runs without it.
    const bool audio_ready = last_audio_ && (last_audio_->first.state == 1 || last_audio_->first.state == 2 ||
                                             last_audio_->first.state == 4);
    if (!audio_gone_ && has_audio_ == true && !audio_ready) {
        if (!audio_wait_since_) audio_wait_since_ = now;
        if (now - *audio_wait_since_ < kAudioGrace) return;
    }
    if (queue_.empty()) {
        pending_target_.reset();
        clock_.freeze(now);
        state_ = VideoPlayState::Ended;
        out.changed = true;
        return;
    }
    const Duration t = queue_.front().time;
    bool await_audio = false;
    if (pending_target_) {
        pending_target_.reset();
        clock_.base = t;
        out.landed = t;
        // The sound was held while the seek was on its way and is sought to this frame only now: the
        // picture shows the frame and its clock starts when the sound is heard again, not before it.
        await_audio = audio_follows();
    } else {
        if (!clock_started_) clock_.base = t;
        // The sound is ready but paused (made paused, or paused by a stall) and is resumed only now; its
        // first reads and the device's start still lie ahead. A sound that did not come up within its
        // grace is not waited for again.
        await_audio = audio_ready && audio_unheard();
    }
    clock_.anchor = now;
    if (await_audio) {
        clock_.anchor.reset();
        awaiting_audio_since_ = now;
    }
    clock_started_ = true;
    state_ = VideoPlayState::Playing;
    out.changed = true;
    step_playing(now, display_lead, late, out);
}

bool VideoSession::audio_follows() const { return !audio_gone_ && has_audio_ == true && last_audio_.has_value(); }

bool VideoSession::audio_unheard() const {
    return audio_follows() && last_audio_->first.state != 1 && last_audio_->first.state != 4;
}

void VideoSession::step_playing(Instant now, Duration display_lead, Duration late, SessionPollOutcome& out) {
    if (awaiting_audio_since_ && now - *awaiting_audio_since_ >= kAudioGrace) {
        // The sound did not come back in time: the picture runs without it.
        awaiting_audio_since_.reset();
        clock_.anchor = now;
    }
    if (queue_.empty()) {
        awaiting_audio_since_.reset();
        if (ended_) {
            starved_since_.reset();
            clock_.freeze(now);
            state_ = VideoPlayState::Ended;
            out.changed = true;
            return;
        }
        if (!starved_since_) starved_since_ = now;
        if (now - *starved_since_ >= kStarvation) {
            starved_since_.reset();
            ++stalls_;
            clock_.freeze(now);
            state_ = VideoPlayState::Buffering;
            out.changed = true;
        }
        return;
    }
    Duration p = clock_.position(now);
    // A full queue whose oldest frame lies far ahead would hold the picture until the clock got there:
    // the clock moves to that frame instead, and the audio follows it.
    if (!pending_target_ && queue_.front().time > p + kJump && in_flight_ == 0 && !credit_allowed()) {
        p = queue_.front().time;
        clock_.start(p, now);
        audio_seek_target_ = p;
        out.rebased = p;
    }
    // The clock when a frame handed over now reaches the screen; a clock that waits for its sound stands.
    if (clock_.anchor) p += present_;
    // A frame is due once the clock is within half a tick of it: shown at the tick nearest its time
    // rather than at the first tick after it, which would put every picture half a tick behind its sound.
    const Duration due = p + display_lead;
    // The clock as it stood at the refresh this tick was for. A tick that came late (the window busy with
    // its own last frame) is followed by one that much sooner, which can still show the next frame.
    const Duration at_refresh = p - std::min(std::max(late, Duration::zero()), p);
    std::optional<VideoFrame> shown;
    while (!queue_.empty() && queue_.front().time <= due) {
        // The frame in hand is passed over only once the next one's own time had come by the refresh:
        // one merely within the lead, or due only because the tick came late, waits for the next tick,
        // so the window's own delays cost no picture that could still be shown.
        if (shown && queue_.front().time > at_refresh) break;
        VideoFrame f = take_front();
        note_interval(f.time);
        if (shown) ++dropped_frames_;
        shown = std::move(f);
    }
    starved_since_.reset();
    // The decoder is behind the clock: the frame shown was already late and none is waiting. Frames
    // before the clock would be late too, so the producer decodes on to it without converting or
    // sending them (once per frame interval at most: its answer takes a while).
    if (shown && queue_.empty() && !ended_ && p > shown->time + kDecodeBehind &&
        (!catch_up_at_ || now - *catch_up_at_ >= frame_interval_.value_or(kUnknownStep))) {
        catch_up_at_ = now;
        if (commands_.send({VideoProducerMsg::CatchUp{epoch_, p}})) ++catch_ups_;
    }
    if (shown) out.frame = std::move(shown);
}

std::optional<Duration> VideoSession::seek_to(Duration target, SeekMode mode, bool to_key_frame) {
    bool implied = resume_after_seek_;
    switch (state_) {
        case VideoPlayState::Buffering:
        case VideoPlayState::Seeking:
            break;
        case VideoPlayState::Playing:
            implied = true;
            break;
        case VideoPlayState::Paused:
        case VideoPlayState::Ended:
            implied = false;
            break;
        default:
            return std::nullopt;
    }
    target = std::max(target, Duration::zero());
    if (duration_) target = std::min(target, *duration_ > kEndMargin ? *duration_ - kEndMargin : Duration::zero());
    resume_after_seek_ = mode == SeekMode::Keep ? implied : mode == SeekMode::LandPlaying;

    if (epoch_ != kMax64) ++epoch_;
    clear_queue();
    ended_ = false;
    in_flight_ = 0;
    starved_since_.reset();
    awaiting_audio_since_.reset();
    pending_target_ = target;
    audio_seek_target_ = target;
    key_frame_seek_ = to_key_frame;
    clock_.set_frozen(target);
    (void)commands_.send({VideoProducerMsg::Seek{epoch_, target, to_key_frame}});
    state_ = VideoPlayState::Seeking;

    // Credits start again from nothing: the producer dropped what the old epoch still owed.
    for (std::uint64_t i = 0; i < max_frames_; ++i) {
        const bool allowed = frame_bytes_ > byte_budget_ ? i == 0 : mul_sat(i + 1, frame_bytes_) <= byte_budget_;
        if (!allowed || !commands_.send({VideoProducerMsg::RequestFrame{}})) break;
        in_flight_ = i + 1;
    }
    return target;
}

std::optional<Duration> VideoSession::seek_by(bool backward, Duration delta, Instant now) {
    const Duration base = playhead(now);
    const Duration target = backward ? (base > delta ? base - delta : Duration::zero()) : base + delta;
    return seek_to(target, SeekMode::Keep);
}

StepOutcome VideoSession::step_frame(bool forward, Instant now) {
    if (forward) {
        if ((state_ != VideoPlayState::Paused && state_ != VideoPlayState::Ended) || queue_.empty()) return {};
        VideoFrame f = take_front();
        note_interval(f.time);
        clock_.set_frozen(f.time);
        if (!ended_) top_up();
        return {StepOutcome::Frame{std::move(f)}};
    }
    const Duration position = playhead(now);
    if (position == Duration::zero()) return {};
    const Duration step = frame_interval_ ? *frame_interval_ + kStepSlack : kUnknownStep;
    const auto target = seek_to(position > step ? position - step : Duration::zero(), SeekMode::LandPaused);
    if (!target) return {};
    return {StepOutcome::Seeked{*target}};
}

void VideoSession::on_audio_clock(const AudioClockReport& report, Instant now) {
    if (report.session_id != session_id_) return;
    if (report.state == 5) {
        audio_gone_ = true;
        last_audio_.reset();
        return;
    }
    bool use = true;
    if (audio_seek_target_) {
        // Until the audio has reached the latest seek its position says nothing about the picture.
        if (abs_diff(report.position, *audio_seek_target_) <= kAudioSeekWindow)
            audio_seek_target_.reset();
        else
            use = false;
    }
    if (use && awaiting_audio_since_ && state_ == VideoPlayState::Playing) {
        // Heard again after the seek (or drained, with nothing left to hear): the picture runs from here.
        if (report.state == 1 || report.state == 4) {
            clock_.start(report.state == 1 ? report.position : clock_.base, now);
            awaiting_audio_since_.reset();
        }
    } else if (use && report.state == 1 && state_ == VideoPlayState::Playing) {
        const Duration v = clock_.position(now);
        const Duration a = report.position;
        const Duration d = abs_diff(a, v);
        if (d >= kSnap) {
            clock_.start(a, now);
        } else if (d > Duration::zero()) {
            const Duration slew = std::min(d, kMaxSlew);
            clock_.start(a > v ? v + slew : (v > slew ? v - slew : Duration::zero()), now);
        }
    }
    last_audio_ = std::pair{report, now};
}

void VideoSession::stop() {
    if (is_terminal(state_)) return;
    cancel_->store(true);
    (void)commands_.send({VideoProducerMsg::Stop{}});
    state_ = VideoPlayState::Stopped;
    clear_queue();
}

void VideoSession::pause(Instant now) {
    starved_since_.reset();
    awaiting_audio_since_.reset();
    clock_.freeze(now);
    state_ = VideoPlayState::Paused;
}

bool VideoSession::land_playing(bool playing) {
    if (state_ != VideoPlayState::Opening && state_ != VideoPlayState::Buffering && state_ != VideoPlayState::Seeking)
        return false;
    // step_buffering lands paused on the first frame that comes, as a seek asked to land paused does.
    resume_after_seek_ = playing;
    return true;
}

void VideoSession::resume(Instant now) {
    state_ = VideoPlayState::Playing;
    // The sound resumes with the picture but is heard only once the device plays again (after a seek
    // while paused, once its decoder has read): the clock waits for it as after a seek, at most a second.
    if (audio_unheard()) {
        clock_.anchor.reset();
        awaiting_audio_since_ = now;
        return;
    }
    clock_.anchor = now;
}

}  // namespace kz::engine
