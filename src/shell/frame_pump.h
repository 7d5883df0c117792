#pragma once
// The frame pump: the core advances only when the shell calls its tick, so a precise timer at the
// screen's refresh interval (the "link") calls the pump once per refresh while the core has work or
// wants to be woken within 0.02 s, and is paused otherwise, with a single-shot wake timer for a
// longer delay. A swap-driven link would run unpaced under Xvfb, so timers drive it.
//
// The decisions are pure functions, tested without a window; FramePump only carries them out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QTimer>

namespace kz::shell {

// A wake delay up to this keeps the link running.
inline constexpr double kRunWithinSeconds = 0.02;

struct PacingDecision {
    bool run = false;                  // keep the link firing every refresh
    std::optional<double> wake_after;  // paused, with a one-shot wake after this many seconds
    static PacingDecision running() { return {true, std::nullopt}; }
    static PacingDecision paused() { return {false, std::nullopt}; }
    static PacingDecision paused_until(double seconds) { return {false, seconds}; }
    bool operator==(const PacingDecision&) const = default;
};
// Work pending runs; no wake wanted pauses; a wake within 0.02 s runs; a later one pauses and arms
// the wake timer.
PacingDecision decide_pacing(bool work_pending, std::optional<double> wake_delay);

// A canvas size in pixels: each side max(points x scale, 1), rounded half away from zero.
std::pair<std::uint32_t, std::uint32_t> canvas_pixel_size(double width_points, double height_points, double scale);

// The share of a video played: elapsed / duration clamped to 0..1; 0 without a duration or for a
// quotient that is not a number.
double video_fraction(double elapsed, double duration);

// The pump trace's 2-second window of pump durations.
class PumpTraceWindow {
public:
    explicit PumpTraceWindow(std::uint64_t start_nanos) : start_(start_nanos) {}
    // Counts one pump; at the end of a window answers its summary line's text and starts the next.
    std::optional<std::string> record(std::uint64_t pump_nanos, std::uint64_t now_nanos);

private:
    std::uint64_t start_;
    std::int64_t ticks_ = 0;
    std::uint64_t nanos_ = 0;
    std::uint64_t max_nanos_ = 0;
};

// The link's next fire: its deadline on a grid of exact refresh periods, and the whole milliseconds to
// wait for it from `now` (the nearest). A timer has whole milliseconds and a refresh period rarely is
// one (16.67 ms at 60 Hz): rounding the period instead would fire 58.8 times a second at 60 Hz and pass
// over a frame of a 60 fps video every 50. A fire later than a whole period starts the grid again from
// `now` rather than catching up in a burst.
struct LinkStep {
    std::chrono::nanoseconds deadline;
    int delay_ms = 0;
    bool operator==(const LinkStep&) const = default;
};
LinkStep next_link_step(std::chrono::nanoseconds last_deadline, std::chrono::nanoseconds now,
                        std::chrono::nanoseconds period);

// How long after its deadline a fire runs, within 0..period: the GUI thread was still busy when the
// deadline came (most often with the window's own last frame). A fire a whole period late or more has
// missed its refresh altogether and counts as one period late.
std::chrono::nanoseconds fire_lateness(std::chrono::nanoseconds deadline, std::chrono::nanoseconds now,
                                       std::chrono::nanoseconds period);

// Drives `pump` from the link and the wake timer on the GUI thread.
class FramePump {
public:
    explicit FramePump(std::function<void()> pump);
    FramePump(const FramePump&) = delete;
    FramePump& operator=(const FramePump&) = delete;

    // The link's period, from the screen's refresh rate (60 Hz when unknown).
    void set_refresh_rate(double hz);
    // Un-pauses the link: callers that want the next frame soon. The pump it asks for runs: a decision
    // applied before the link fires (one made after a paint, with no work the core knows of yet) does not
    // pause it; the pump's own decision does.
    void wake();
    void pause();
    bool is_running() const { return link_.isActive(); }
    bool wake_armed() const { return wake_timer_.isActive(); }
    // The refresh period in whole milliseconds, the nearest; the link keeps the exact one on average.
    int link_interval_ms() const;
    std::chrono::nanoseconds period() const { return period_; }
    // The end of every pump: drops the armed wake timer, then runs, pauses or arms it anew.
    void apply(const PacingDecision& decision);
    // While a fire of the link runs its pump: how late it came for its refresh (fire_lateness); zero
    // for any other pump. The next fire keeps the grid, so it comes that much sooner.
    std::chrono::nanoseconds lateness() const { return lateness_; }

private:
    void fire();
    // Starts the link unless it runs.
    void arm();

    std::function<void()> pump_;
    QTimer link_;  // single-shot, armed anew at each fire (next_link_step)
    std::chrono::nanoseconds period_{16'666'667};
    std::chrono::nanoseconds deadline_{0};  // of the armed fire
    std::chrono::nanoseconds lateness_{0};  // of the fire whose pump is running
    bool wake_owed_ = false;                // a wake asked for, its pump not yet run
    QTimer wake_timer_;
    std::optional<PumpTraceWindow> trace_window_;
};

}  // namespace kz::shell
