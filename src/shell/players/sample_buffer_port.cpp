/*
 * Plays one session at a time through a presenter, with a GUI-thread timer driving it and its
 * events handed to the model's core. Starting a play first stops the one before, then gathers
 * queues, an output, the demux and audio openers and the event hooks, and gives them all to a new
 * presenter. The timer stops itself once the presenter is idle, so calls that may give it new work
 * start it again. Without a presenter the controls do nothing, and without a model no play begins.
 */
#include "shell/players/sample_buffer_port.h"

#include <chrono>

#include "playback/demux_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/players/gui_queue.h"
#include "shell/present_latency.h"

namespace kz::shell {

namespace {
constexpr int kFrameMs = 8;  // ticks at twice 60 Hz, so a frame shows at most half a display frame late
// A frame is chosen for the clock when it reaches the screen, and at most half a refresh beyond: seen
// before its time by no more than that, however far apart a busy canvas swaps (PresentLatency).
constexpr std::chrono::nanoseconds kMostAhead = PresentLatency::kRefresh / 2;
}

SampleBufferPort::SampleBufferPort(std::shared_ptr<playback::MediaStashes> stashes, OutputFactory make_output)
    : stashes_(std::move(stashes)), make_output_(make_output ? std::move(make_output) : OutputFactory(default_output)) {
    frames_.setInterval(kFrameMs);
    // The latency is set before the tick so that this tick chooses its frame with it. An idle
    // presenter ends the ticking here; keep_ticking starts it again.
    QObject::connect(&frames_, &QTimer::timeout, this, [this] {
        if (!presenter_) return;
        if (model_) presenter_->set_present_latency(model_->present_latency_secs(kMostAhead));
        presenter_->tick();
        if (presenter_->idle()) frames_.stop();
    });
}

SampleBufferPort::~SampleBufferPort() { stop(); }

// An active timer is left alone: starting a QTimer again restarts its interval, so frequent calls
// would keep putting the next tick off.
void SampleBufferPort::keep_ticking() {
    if (presenter_ && !frames_.isActive()) frames_.start();
}

void SampleBufferPort::wake_and_drain() {
    keep_ticking();
    if (!model_) return;
    model_->wake();
    model_->drain();
    model_->assert_window_chrome();
}

void SampleBufferPort::play_sample_buffer(std::uint64_t session, bool muted, double start) {
    stop();
    if (!model_) return;
    playback::SampleBufferDeps deps;
    deps.reader_queue = std::make_shared<playback::SerialQueue>();
    deps.feeder_queue = std::make_shared<playback::SerialQueue>();
    deps.main = &gui_queue();
    deps.output = make_output_();
    // 8 / 2000.0 gives 0.004 s; with an integer divisor it would be cut to 0.
    deps.display_lead_secs = kFrameMs / 2000.0;  // half a tick
    // The openers hold their own share of the stashes and the session number, so they do not
    // depend on this port's members when they run.
    deps.open_demux = [stashes = stashes_, session] { return playback::open_stashed_demux(stashes->demux, session); };
    deps.open_audio = [stashes = stashes_, session] {
        return playback::open_stashed_session_audio(stashes->audio, session);
    };
    // Every hook runs on the GUI thread while this port holds the presenter; the model outlives both.
    CoreModel* m = model_;
    // A reference into deps: the hooks must all be set before deps is moved into create below.
    playback::SampleBufferHooks& h = deps.hooks;
    h.opened = [m, session](std::int64_t ms, bool audio) { m->core().native_video_opened(session, ms, audio); };
    h.state_changed = [this, m, session](std::uint8_t s) {
        m->core().native_video_state_changed(session, s);
        wake_and_drain();
    };
    h.seek_completed = [m, session](std::uint64_t g, bool ok) { m->core().native_video_seek_completed(session, g, ok); };
    h.progress = [m, session](double elapsed, double total, bool playing) {
        m->update_video_progress(session, elapsed, total, playing);
    };
    h.ended = [m, session] { m->native_video_ended(session); };
    // The message is copied, and the session goes with it, so a report delivered after another
    // play began still names its own. Qt drops the queued call if this port is destroyed first.
    h.failed = [this, m, session](std::string message, bool recoverable) {
        // Reported after the work under way is over: the core may start its own session at once.
        QMetaObject::invokeMethod(
            this,
            [this, m, session, message, recoverable] {
                m->native_video_failed(session, message, recoverable);
            },
            Qt::QueuedConnection);
    };
    h.display_size = [m, session](std::uint32_t w, std::uint32_t hgt) {
        m->core().native_video_display_size(session, w, hgt);
    };
    h.memory = [m, session](std::uint64_t bytes) { m->core().native_video_memory(session, bytes); };
    h.show_frame = [m](const decode::ffmpeg::VideoFrame& frame) {
        if (!m->canvas()) return;
        m->core().present_sample_buffer_frame(frame);
        m->drain();
    };
    h.audio_row_stream = [m](std::size_t row) { return m->core().audio_track_stream(row); };
    h.audio_track_switched = [m](std::size_t row, bool ok) { m->core().audio_track_switched(row, ok); };
    h.active_audio_stream = [m](std::optional<std::int64_t> stream) { m->report_active_audio_stream(stream); };
    h.wake = [this] { wake_and_drain(); };
    // Until create returns presenter_ is null and keep_ticking does nothing, so the timer is
    // started outright afterwards.
    presenter_ = playback::SampleBufferPresenter::create(session, muted, start, std::move(deps));
    frames_.start();
}

// Safe to repeat: without a presenter it only stops the timer.
void SampleBufferPort::stop() {
    frames_.stop();
    if (!presenter_) return;
    presenter_->stop();
    presenter_.reset();
}

void SampleBufferPort::pause() {
    if (presenter_) presenter_->pause();
    keep_ticking();
}
void SampleBufferPort::resume() {
    if (presenter_) presenter_->resume();
    keep_ticking();
}
void SampleBufferPort::seek_by(std::uint64_t generation, std::int64_t milliseconds) {
    if (presenter_) presenter_->seek_by(generation, milliseconds);
    keep_ticking();
}
void SampleBufferPort::step(bool forward) {
    if (presenter_) presenter_->step(forward);
    keep_ticking();
}
void SampleBufferPort::set_muted(bool muted) {
    if (presenter_) presenter_->set_muted(muted);
}
// One tick at once, without starting the timer, so an idle presenter stays idle.
void SampleBufferPort::relayout() {
    if (presenter_) presenter_->tick();
}
void SampleBufferPort::select_audio_track(std::size_t row) {
    if (presenter_) presenter_->select_audio_track(row);
    keep_ticking();
}
double SampleBufferPort::duration() const { return presenter_ ? presenter_->duration_secs() : 0.0; }
// Only whether the tolerance is infinite is passed on: 0.5 and 0 both give false.
void SampleBufferPort::seek_to(double seconds, double tolerance) {
    if (presenter_) presenter_->perform_seek(seconds, audio::SeekSource::Scrub, std::nullopt, std::isinf(tolerance));
    keep_ticking();
}
std::optional<std::int64_t> SampleBufferPort::active_audio_stream() const {
    return presenter_ ? presenter_->active_audio_stream() : std::nullopt;
}

}  // namespace kz::shell
