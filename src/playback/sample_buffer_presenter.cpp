#include "playback/sample_buffer_presenter.h"

#include <algorithm>
#include <cmath>

#include "common/trace.h"

namespace kz::playback {

using audio::SeekSource;

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(50);
// How long the first frame of an epoch waits for its sound to be heard (or to open) before it shows
// anyway: longer than any output's latency, short enough that sound that never comes does not stall.
constexpr auto kFirstFrameHold = std::chrono::milliseconds(500);

std::string number(double v) { return std::to_string(v); }

}  // namespace

std::shared_ptr<SampleBufferPresenter> SampleBufferPresenter::create(std::uint64_t session, bool muted,
                                                                     double start_secs, SampleBufferDeps deps) {
    std::shared_ptr<SampleBufferPresenter> p(new SampleBufferPresenter(session, muted, start_secs, std::move(deps)));
    p->begin();
    return p;
}

SampleBufferPresenter::SampleBufferPresenter(std::uint64_t session, bool muted, double start_secs,
                                             SampleBufferDeps deps)
    : session_(session),
      muted_(muted),
      start_secs_(start_secs),
      deps_(std::move(deps)),
      clock_(deps_.now ? deps_.now : PlaybackClock::Now([] { return std::chrono::steady_clock::now(); }),
             [this] {
                 // While the sound opens, the clock waits for it (for a while), so that it starts with the
                 // pictures rather than joining them late.
                 if (audio_opening_ && within_first_frame_hold()) return ClockReading{ClockReading::Source::Hold, 0};
                 return feeder_->reading(wall());
             }) {
    reader_ = std::make_unique<DemuxReader>(deps_.reader_queue, *deps_.main, deps_.reader_options);
    auto output = deps_.output ? std::move(deps_.output) : std::make_unique<audio::NullOutput>();
    feeder_ = std::make_unique<AudioSampleFeeder>(deps_.feeder_queue, *deps_.main, std::move(output), deps_.audio_ops);
    feeder_->set_muted(muted_);
}

SampleBufferPresenter::~SampleBufferPresenter() = default;

void SampleBufferPresenter::say(const std::string& text) const {
    trace("sample-buffer video " + std::to_string(session_) + ": " + text);
}

std::chrono::steady_clock::time_point SampleBufferPresenter::wall() const {
    return deps_.now ? deps_.now() : std::chrono::steady_clock::now();
}

bool SampleBufferPresenter::within_first_frame_hold() const {
    return anchored_at_ && wall() - *anchored_at_ < kFirstFrameHold;
}

double SampleBufferPresenter::now_secs() const {
    const double t = clock_.time();
    return std::isfinite(t) && t > 0 ? t : 0.0;
}

void SampleBufferPresenter::begin() {
    say("opening");
    reader_->open(deps_.open_demux, [weak = weak_from_this()](DemuxOpen opened) {
        if (auto self = weak.lock()) self->on_open(opened);
    });
}

void SampleBufferPresenter::on_open(DemuxOpen opened) {
    if (stopped_) return;
    if (!opened.ok) {
        say("open FAILED \u2014 falling back" + (opened.refusal.empty() ? "" : ": " + opened.refusal));
        if (deps_.hooks.failed)
            deps_.hooks.failed(opened.refusal.empty() ? std::string(kSampleBufferOpenFailed) : opened.refusal, true);
        return;
    }
    frames_->set_capacity(opened.queued);
    if (deps_.hooks.memory) deps_.hooks.memory(opened.memory);
    duration_secs_ = opened.duration_secs;
    fps_ = opened.fps;
    const std::int64_t duration_ms = duration_secs_ > 0 ? std::llround(duration_secs_ * 1000) : -1;
    if (!std::exchange(reported_opened_, true)) {
        if (deps_.hooks.opened) deps_.hooks.opened(duration_ms, opened.has_audio);
        if (deps_.hooks.display_size) deps_.hooks.display_size(opened.width, opened.height);
        if (deps_.hooks.wake) deps_.hooks.wake();
    }
    say("opened " + std::to_string(opened.width) + "x" + std::to_string(opened.height) +
        " dovi=" + std::to_string(opened.dovi_profile));
    std::optional<double> start;
    if (start_secs_ > 0.5 && (duration_secs_ <= 0 || start_secs_ < duration_secs_)) start = start_secs_;
    if (!opened.has_audio) {
        audio_refused_ = true;
        take_wanted_audio_row();
    }
    if (opened.has_audio) {
        audio_opening_ = true;
        feeder_->open(
            deps_.open_audio, start.value_or(0),
            [weak = weak_from_this()](bool ok) {
            auto self = weak.lock();
            if (!self) return;
            self->audio_opening_ = false;
            if (!ok && !self->stopped_) {
                self->audio_refused_ = true;
                self->take_wanted_audio_row();
            }
            if (!ok || self->stopped_ || std::exchange(self->audio_started_, true)) return;
            self->feeder_->start_feeding();
            // After the first frame the sound joins where the clock is; before it, the anchor places it.
            if (self->revealed_) self->feeder_->start_at(self->clock_.time());
            self->feeder_->set_running(self->clock_.rate() != 0);
            // The core hears which track plays at once: the audio keys move on from it.
            self->feeder_->current_track([weak](std::optional<std::int64_t> stream) {
                auto self = weak.lock();
                if (!self || self->stopped_) return;
                self->active_audio_stream_ = stream;
                if (self->deps_.hooks.active_audio_stream) self->deps_.hooks.active_audio_stream(stream);
                self->take_wanted_audio_row();
            });
            },
            opened.origin_secs);
    }
    if (start) reader_->seek_before_start(*start);
    auto weak = weak_from_this();
    reader_->start_feeding(
        frames_, {.on_first_frame =
                      [weak](double anchor, std::uint64_t epoch) {
                          if (auto self = weak.lock()) self->on_anchor(anchor, epoch);
                      },
                  .on_end =
                      [weak](std::uint64_t epoch) {
                          if (auto self = weak.lock()) self->on_end(epoch);
                      },
                  .on_error =
                      [weak] {
                          if (auto self = weak.lock()) self->fail("Video decode failed");
                      },
                  .on_display_failure =
                      [weak](std::string message) {
                          if (auto self = weak.lock()) self->fail(message);
                      }});
}

void SampleBufferPresenter::fail(const std::string& message) {
    if (stopped_ || std::exchange(failed_out_, true)) return;
    say("display layer FAILED \u2014 " + message);
    if (deps_.hooks.failed) deps_.hooks.failed(message.empty() ? "Sample-buffer decode failed" : message, true);
}

bool SampleBufferPresenter::idle() const {
    if (stopped_) return true;
    return revealed_ && clock_.rate() == 0 && !seek_pending_ && !end_pending_ && !show_first_ && still_reported_;
}

void SampleBufferPresenter::set_rate(float rate) {
    still_reported_ = false;
    clock_.set_rate(rate);
    feeder_->set_running(rate != 0);
}

void SampleBufferPresenter::on_anchor(double anchor, std::uint64_t epoch) {
    if (stopped_) return;
    if (!seek_.is_current(epoch)) {
        say("stale anchor epoch=" + std::to_string(epoch) + " (current " + std::to_string(seek_.epoch) +
            ") \u2014 ignored");
        return;
    }
    seek_pending_ = false;
    if (!std::exchange(revealed_, true)) say("revealed \u2014 content " + number(fps_) + " fps");
    // The sound of the epoch starts at the anchor too: what the decoder has before it is dropped.
    if (audio_started_) feeder_->start_at(anchor);
    anchored_at_ = wall();
    still_reported_ = false;
    clock_.set_rate(desired_rate_, anchor);
    feeder_->set_running(desired_rate_ != 0);
    show_first_ = true;
    if (deps_.hooks.state_changed) deps_.hooks.state_changed(desired_rate_ == 0 ? 3 : 2);
    if (deps_.hooks.wake) deps_.hooks.wake();
    tick();
}

void SampleBufferPresenter::on_end(std::uint64_t epoch) {
    // The demuxer ends a few frames ahead of the picture: the end waits until the last one has shown.
    // An end reached before a newer seek began is not this epoch's: the seek goes on from its target.
    if (stopped_ || ended_ || !seek_.is_current(epoch)) return;
    end_pending_ = true;
    tick();
}

void SampleBufferPresenter::finish_end() {
    end_pending_ = false;
    // Nothing was shown: an end would leave the screen empty with no word of why (a file cut short
    // within its first picture). The core's own session says what it finds.
    if (!revealed_) return fail(kNoFramesPlayed);
    if (std::exchange(ended_, true)) return;
    desired_rate_ = 0;
    set_rate(0);
    say("EOS \u2014 parking last frame");
    if (deps_.hooks.ended) deps_.hooks.ended();
}

void SampleBufferPresenter::perform_seek(double seconds, SeekSource source, std::optional<std::uint64_t> report,
                                         bool to_key_frame) {
    if (stopped_) return;
    double target = std::isnan(seconds) ? 0.0 : seconds;
    if (duration_secs_ > 0) target = std::min(target, duration_secs_);
    target = std::max(target, 0.0);
    ended_ = false;
    end_pending_ = false;
    seek_ = {seek_.epoch + 1, target, desired_rate_, source};
    seek_pending_ = true;
    dragged_seek_ = to_key_frame;
    set_rate(0);
    show_first_ = false;
    const std::uint64_t epoch = seek_.epoch;
    say("seek epoch=" + std::to_string(epoch) + " \u2192 " + number(target) + "s source=" +
        std::string(audio::raw_value(source)) + " desiredRate=" + number(desired_rate_));
    auto weak = weak_from_this();
    if (audio_started_)
        feeder_->seek(target, epoch, [weak, epoch](bool applied) {
            auto self = weak.lock();
            if (self && self->seek_.is_current(epoch))
                self->say("audio seek epoch=" + std::to_string(epoch) + " applied=" + (applied ? "true" : "false"));
        });
    else
        feeder_->seek(target, epoch, [](bool) {});
    reader_->seek(target, epoch, to_key_frame, [weak, epoch, report](bool ok) {
        auto self = weak.lock();
        if (!self || !report) return;
        if (self->deps_.hooks.seek_completed)
            self->deps_.hooks.seek_completed(*report, ok && self->seek_.is_current(epoch));
        if (self->deps_.hooks.wake) self->deps_.hooks.wake();
    });
}

double SampleBufferPresenter::playhead_secs() const {
    return seek_pending_ && seek_.target ? *seek_.target : now_secs();
}

void SampleBufferPresenter::seek_by(std::uint64_t generation, std::int64_t milliseconds) {
    perform_seek(playhead_secs() + static_cast<double>(milliseconds) / 1000.0, SeekSource::Arrow, generation);
}

void SampleBufferPresenter::seek_fraction(double fraction) {
    if (!(duration_secs_ > 0)) return;
    perform_seek(std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * duration_secs_, SeekSource::Scrub,
                 std::nullopt);
}

void SampleBufferPresenter::pause() {
    if (stopped_) return;
    desired_rate_ = 0;
    set_rate(0);
    if (deps_.hooks.state_changed) deps_.hooks.state_changed(3);
    if (deps_.hooks.wake) deps_.hooks.wake();
}

void SampleBufferPresenter::resume() {
    if (stopped_) return;
    desired_rate_ = 1;
    if (std::exchange(ended_, false)) {
        set_rate(1);
        if (duration_secs_ > 0) perform_seek(0, SeekSource::Scrub, std::nullopt);
    } else {
        set_rate(1);
    }
    if (deps_.hooks.state_changed) deps_.hooks.state_changed(2);
    if (deps_.hooks.wake) deps_.hooks.wake();
}

void SampleBufferPresenter::step(bool forward) {
    if (stopped_) return;
    desired_rate_ = 0;
    set_rate(0);
    const double frame = fps_ > 0 ? 1.0 / fps_ : 1.0 / 30;
    perform_seek(playhead_secs() + (forward ? frame : -frame), SeekSource::Step, std::nullopt);
    if (deps_.hooks.state_changed) deps_.hooks.state_changed(3);
    if (deps_.hooks.wake) deps_.hooks.wake();
}

void SampleBufferPresenter::select_audio_track(std::size_t row) {
    if (stopped_) return;
    // The file's sound is still opening: the first track plays, and the switch waits for it.
    if (!audio_started_ && !audio_refused_) {
        wanted_audio_row_ = row;
        return;
    }
    const std::int64_t stream = deps_.hooks.audio_row_stream ? deps_.hooks.audio_row_stream(row) : -1;
    if (stream < 0) {
        if (deps_.hooks.audio_track_switched) deps_.hooks.audio_track_switched(row, false);
        if (deps_.hooks.wake) deps_.hooks.wake();
        return;
    }
    auto weak = weak_from_this();
    feeder_->switch_track(stream, now_secs(), [weak, row](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        self->feeder_->current_track([weak, row, ok](std::optional<std::int64_t> active) {
            auto self = weak.lock();
            if (!self) return;
            self->active_audio_stream_ = active;
            if (self->deps_.hooks.active_audio_stream) self->deps_.hooks.active_audio_stream(active);
            if (self->deps_.hooks.audio_track_switched) self->deps_.hooks.audio_track_switched(row, ok);
            if (self->deps_.hooks.wake) self->deps_.hooks.wake();
        });
    });
}

void SampleBufferPresenter::take_wanted_audio_row() {
    if (const auto row = std::exchange(wanted_audio_row_, std::nullopt)) select_audio_track(*row);
}

void SampleBufferPresenter::set_muted(bool muted) {
    muted_ = muted;
    feeder_->set_muted(muted);
}

void SampleBufferPresenter::stop() {
    if (std::exchange(stopped_, true)) return;
    clock_.set_rate(0);
    reader_->stop();
    feeder_->stop();
    say("stopped + torn down");
}

void SampleBufferPresenter::tick() {
    if (stopped_) return;
    if (revealed_) {
        const double now = clock_.time();
        // Playing to sound, the epoch's first frame waits until the sound heard reaches its time (the
        // anchor may lie before it: a decode time, a target between frames), so that it is not seen before
        // the sound it goes with; never longer than the hold. Without sound, or under a dragged knob, it
        // shows at once.
        bool hold_first = false;
        if (show_first_ && !dragged_seek_ && clock_.on_sound() && within_first_frame_hold()) {
            const auto first = frames_->first_time(seek_.epoch);
            hold_first = clock_.waiting_for_sound() || (first && now < *first - PlaybackClock::kHeardSlack);
        }
        // Until a seek's anchor is in, the clock still stands where the last epoch left it: its frames
        // would be timed against that.
        if (!hold_first && !seek_pending_) {
            // A running clock is taken where it will be when the frame reaches the screen; one that
            // stands (paused, waiting for its sound) shows no frame ahead of it.
            const bool running = clock_.rate() != 0 && !clock_.waiting_for_sound();
            const double due_by = now + std::max(deps_.display_lead_secs, 0.0) + (running ? present_latency_ : 0.0);
            if (auto due = frames_->take_due(seek_.epoch, due_by, std::exchange(show_first_, false))) {
                ++frames_shown_;
                last_shown_ = due->pts_secs;
                if (deps_.hooks.show_frame) deps_.hooks.show_frame(due->frame);
            }
        }
        const auto at = wall();
        if (!last_progress_ || at - *last_progress_ >= kProgressEvery) {
            last_progress_ = at;
            const double total = std::isfinite(duration_secs_) ? duration_secs_ : 0.0;
            if (deps_.hooks.progress) deps_.hooks.progress(now_secs(), total, clock_.rate() != 0);
            still_reported_ = clock_.rate() == 0;
        }
    }
    if (end_pending_ && frames_->size() == 0) finish_end();
    if (frames_->ready()) reader_->wake();
    if (audio_started_) feeder_->pump();
}

}  // namespace kz::playback
