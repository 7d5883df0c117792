/*
 * Paces a pump callback with two single-shot timers on the GUI thread. Each fire of the link works
 * out its lateness and the next deadline, starts the link again and only then calls the pump. The
 * decision handed to apply() keeps the link going, stops it, or stops it and arms the wake timer,
 * whose timeout starts the link again and pumps at once. The free functions hold the arithmetic
 * and keep no state.
 */
#include "shell/frame_pump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/trace.h"

namespace kz::shell {
namespace {

std::chrono::nanoseconds steady_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

std::uint64_t monotonic_nanos() { return static_cast<std::uint64_t>(steady_now().count()); }

// Rounds to the nearest millisecond, so 16,666,667 ns gives 17; a negative duration gives 0, which
// a QTimer accepts as a delay.
int whole_ms(std::chrono::nanoseconds d) {
    const double ms = std::round(std::chrono::duration<double, std::milli>(d).count());
    return static_cast<int>(std::clamp(ms, 0.0, 2147483647.0));
}

std::uint32_t pixels(double points, double scale) {
    const double px = std::round(std::max(points * scale, 1.0));  // std::round goes half away from zero
    // The negated test also catches NaN, which becomes 1, while a size too large for 32 bits is
    // held at the maximum.
    if (!(px < 4294967295.0)) return px > 0 ? 4294967295u : 1u;
    return static_cast<std::uint32_t>(px);
}

}  // namespace

PacingDecision decide_pacing(bool work_pending, std::optional<double> wake_delay) {
    if (work_pending) return PacingDecision::running();
    if (!wake_delay) return PacingDecision::paused();
    if (*wake_delay <= kRunWithinSeconds) return PacingDecision::running();
    return PacingDecision::paused_until(*wake_delay);
}

std::pair<std::uint32_t, std::uint32_t> canvas_pixel_size(double width_points, double height_points, double scale) {
    return {pixels(width_points, scale), pixels(height_points, scale)};
}

double video_fraction(double elapsed, double duration) {
    // Negated so that a NaN duration also gives 0; the later isnan check is for quotients such as
    // infinity over infinity.
    if (!(duration > 0)) return 0;
    const double f = elapsed / duration;
    if (std::isnan(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

LinkStep next_link_step(std::chrono::nanoseconds last_deadline, std::chrono::nanoseconds now,
                        std::chrono::nanoseconds period) {
    // The next deadline builds on the last one, not on the actual fire, so rounding errors do not
    // add up: at 60 Hz, fires on time wait 17, 16 and 17 ms, three periods in 50 ms.
    std::chrono::nanoseconds deadline = last_deadline + period;
    if (deadline <= now) deadline = now + period;
    return {deadline, whole_ms(deadline - now)};
}

std::chrono::nanoseconds fire_lateness(std::chrono::nanoseconds deadline, std::chrono::nanoseconds now,
                                       std::chrono::nanoseconds period) {
    const std::chrono::nanoseconds zero{0};
    // Rounding the delay down can make a fire come early, which counts as zero; the inner max
    // keeps the upper bound from falling below the lower, which std::clamp requires.
    return std::clamp(now - deadline, zero, std::max(period, zero));
}

std::optional<std::string> PumpTraceWindow::record(std::uint64_t pump_nanos, std::uint64_t now_nanos) {
    ticks_ += 1;
    nanos_ += pump_nanos;
    max_nanos_ = std::max(max_nanos_, pump_nanos);
    const double window = static_cast<double>(now_nanos - start_) / 1e9;
    // The window closes only on a pump, so it can run longer than two seconds; the rates therefore
    // divide by the measured time. 120 pumps of 2 ms in 2.0 s read as 60/s and 12.0% busy.
    if (window < 2.0) return std::nullopt;
    char text[160];
    std::snprintf(text, sizeof text,
                  "pump diag: %.1fs \xE2\x80\x94 %d ticks (%.0f/s), %.1f%% main busy, avg %.2fms max %.2fms", window,
                  static_cast<int>(ticks_), static_cast<double>(ticks_) / window,
                  (static_cast<double>(nanos_) / 1e9) / window * 100.0,
                  static_cast<double>(nanos_) / static_cast<double>(ticks_) / 1e6,
                  static_cast<double>(max_nanos_) / 1e6);
    start_ = now_nanos;
    ticks_ = 0;
    nanos_ = 0;
    max_nanos_ = 0;
    return std::string(text);
}

FramePump::FramePump(std::function<void()> pump) : pump_(std::move(pump)) {
    link_.setTimerType(Qt::PreciseTimer);
    link_.setSingleShot(true);
    QObject::connect(&link_, &QTimer::timeout, [this] { fire(); });
    wake_timer_.setSingleShot(true);
    wake_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wake_timer_, &QTimer::timeout, [this] {
        arm();
        pump_();
    });
    if (trace_enabled()) trace_window_.emplace(monotonic_nanos());
}

void FramePump::set_refresh_rate(double hz) {
    // NaN fails this test too, so the period stays between 1 ms and 1 s.
    if (!(hz >= 1.0 && hz <= 1000.0)) hz = 60.0;
    period_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / hz));
}

int FramePump::link_interval_ms() const { return std::max(1, whole_ms(period_)); }

void FramePump::wake() {
    wake_owed_ = true;
    arm();
}

void FramePump::arm() {
    // A running link keeps its deadline; restarting it here would let frequent wakes push the fire
    // back again and again.
    if (link_.isActive()) return;
    const std::chrono::nanoseconds now = steady_now();
    const LinkStep step = next_link_step(now, now, period_);
    deadline_ = step.deadline;
    link_.start(step.delay_ms);
}

void FramePump::pause() { link_.stop(); }

void FramePump::apply(const PacingDecision& decision) {
    wake_timer_.stop();
    // A wake asked for since the last fire keeps the link until its pump has run: the core learns only in
    // that tick what the wake was for (a toast to show, an answer to take in), and until then has no work
    // to tell of. Paused here, the toast would end its life in the core before the shell ever showed it.
    if (decision.run || wake_owed_) {
        arm();
        return;
    }
    pause();
    if (decision.wake_after) {
        // Rounded up so that the wake does not come before its time: 0.0204 s waits 21 ms, not 20.
        const double ms = std::ceil(*decision.wake_after * 1000.0);
        wake_timer_.start(static_cast<int>(std::min(ms, 2147483647.0)));
    }
}

void FramePump::fire() {
    // Armed again before the pump, whose decision may pause the link.
    const std::chrono::nanoseconds now = steady_now();
    // Measured before deadline_ moves on to the next fire.
    const std::chrono::nanoseconds late = fire_lateness(deadline_, now, period_);
    const LinkStep step = next_link_step(deadline_, now, period_);
    deadline_ = step.deadline;
    link_.start(step.delay_ms);
    lateness_ = late;
    // Cleared before the pump, so a wake() made during it stays owed and apply() keeps the link
    // running.
    wake_owed_ = false;  // this pump is the one asked for
    if (!trace_window_) {
        pump_();
        lateness_ = {};
        return;
    }
    const std::uint64_t before = monotonic_nanos();
    pump_();
    lateness_ = {};
    const std::uint64_t after = monotonic_nanos();
    if (auto line = trace_window_->record(after - before, after)) trace(*line);
}

}  // namespace kz::shell
