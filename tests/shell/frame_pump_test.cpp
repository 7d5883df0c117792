#include "shell/frame_pump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "common/trace.h"

namespace kz::shell {
namespace {

TEST(Pacing, RunsWhileWorkIsPendingOrAWakeIsDueWithinTwentyMilliseconds) {
    const struct {
        const char* what;
        bool work;
        std::optional<double> wake;
        PacingDecision expect;
    } cases[] = {
        {"work pending", true, 5.0, PacingDecision::running()},
        {"work pending, no wake", true, std::nullopt, PacingDecision::running()},
        {"idle", false, std::nullopt, PacingDecision::paused()},
        {"wake exactly 0.02 s", false, 0.02, PacingDecision::running()},
        {"wake now", false, 0.0, PacingDecision::running()},
        {"overdue wake", false, -1.0, PacingDecision::running()},
        {"wake 0.021 s", false, 0.021, PacingDecision::paused_until(0.021)},
        {"wake in 3 s", false, 3.0, PacingDecision::paused_until(3.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decide_pacing(c.work, c.wake), c.expect);
    }
}

TEST(Pacing, CanvasPixelsRoundHalfAwayAndNeverFallBelowOne) {
    using Px = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(canvas_pixel_size(1440.25, 900, 2.0), (Px{2881, 1800}));
    EXPECT_EQ(canvas_pixel_size(1440.2, 900, 2.0), (Px{2880, 1800}));
    EXPECT_EQ(canvas_pixel_size(0, 0, 2.0), (Px{1, 1}));
    EXPECT_EQ(canvas_pixel_size(-5, 3, 1.0), (Px{1, 3}));
    EXPECT_EQ(canvas_pixel_size(101, 51, 1.5), (Px{152, 77}));
    EXPECT_EQ(canvas_pixel_size(std::numeric_limits<double>::infinity(), 1, 1).first, 4294967295u);
}

TEST(Pacing, VideoFractionClampsAndIgnoresMissingDurations) {
    EXPECT_DOUBLE_EQ(video_fraction(5, 10), 0.5);
    EXPECT_DOUBLE_EQ(video_fraction(12, 10), 1.0);
    EXPECT_DOUBLE_EQ(video_fraction(-1, 10), 0.0);
    EXPECT_DOUBLE_EQ(video_fraction(5, 0), 0.0);
    EXPECT_DOUBLE_EQ(video_fraction(std::nan(""), 10), 0.0);
    EXPECT_DOUBLE_EQ(video_fraction(5, std::nan("")), 0.0);
}

TEST(PumpTrace, SummarisesEachTwoSecondWindowThenStartsAgain) {
    constexpr std::uint64_t ms = 1'000'000;
    PumpTraceWindow window(0);
    EXPECT_FALSE(window.record(2 * ms, 1000 * ms));
    EXPECT_FALSE(window.record(4 * ms, 1999 * ms)) << "not before 2 s";
    const auto line = window.record(6 * ms, 2000 * ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "pump diag: 2.0s \xE2\x80\x94 3 ticks (2/s), 0.6% main busy, avg 4.00ms max 6.00ms");
    EXPECT_FALSE(window.record(1 * ms, 3000 * ms)) << "the counters restarted";
    const auto next = window.record(1 * ms, 4000 * ms);
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("2 ticks"), std::string::npos);
    EXPECT_NE(next->find("max 1.00ms"), std::string::npos);
}

TEST(PumpTrace, LinesCarryTheUptimeAndScalesKeepAFraction) {
    EXPECT_EQ(trace_line(12.3456, "attach px=10x20 scale=2.0"), "KZ[12.346] attach px=10x20 scale=2.0\n");
    EXPECT_EQ(scale_text(2.0), "2.0");
    EXPECT_EQ(scale_text(1.5), "1.5");
    EXPECT_EQ(scale_text(1.25), "1.25");
    EXPECT_EQ(scale_text(static_cast<double>(1.1f)), "1.100000023841858");
}

// The link fires at the screen's rate, not at the rate of its period rounded to a whole millisecond:
// 60 times a second at 60 Hz (17 ms would give 58.8, and a 60 fps video would lose a frame every 50).
TEST(FramePumpTimers, TheLinkKeepsTheExactRefreshRateOnAMillisecondTimer) {
    using std::chrono::nanoseconds;
    const struct {
        double hz;
        int fires;  // in one second, each timer firing on the millisecond it was armed for
    } cases[] = {{60, 60}, {120, 120}, {144, 144}, {59.94, 59}, {75, 75}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        const auto period = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(1.0 / c.hz));
        nanoseconds now{0};
        LinkStep step = next_link_step(now, now, period);
        int fires = 0;
        for (;;) {
            now += std::chrono::milliseconds(step.delay_ms);
            if (now > std::chrono::seconds(1)) break;
            ++fires;
            EXPECT_LT(std::chrono::abs(now - step.deadline), std::chrono::milliseconds(1)) << "on its deadline";
            step = next_link_step(step.deadline, now, period);
        }
        EXPECT_EQ(fires, c.fires);
    }
    // A fire late by more than a period (the loop was busy) starts the grid again from itself: the next
    // fire is a period later, not at once to catch up.
    const nanoseconds period{16'666'667};
    EXPECT_EQ(next_link_step(nanoseconds{0}, nanoseconds{40'000'000}, period),
              (LinkStep{nanoseconds{56'666'667}, 17}));
    // Late by less than a period: the next fire keeps the grid and comes sooner.
    EXPECT_EQ(next_link_step(nanoseconds{0}, nanoseconds{6'000'000}, period), (LinkStep{period, 11}));
}

// A fire that runs after its deadline (the GUI thread still busy with the window's last frame) tells its
// pump how late it came for its refresh, at most a period; every other pump hears zero.
TEST(FramePumpTimers, AFireTellsItsPumpHowLateItCameForItsRefresh) {
    using std::chrono::nanoseconds;
    const nanoseconds period{16'666'667};
    const struct {
        const char* what;
        nanoseconds deadline, now;
        nanoseconds late;
    } cases[] = {
        {"on its deadline", nanoseconds{50'000'000}, nanoseconds{50'000'000}, nanoseconds{0}},
        {"early by the millisecond rounding", nanoseconds{50'000'000}, nanoseconds{49'600'000}, nanoseconds{0}},
        {"6 ms late", nanoseconds{50'000'000}, nanoseconds{56'000'000}, nanoseconds{6'000'000}},
        {"just under a period late", nanoseconds{0}, nanoseconds{16'000'000}, nanoseconds{16'000'000}},
        {"its refresh missed altogether", nanoseconds{0}, nanoseconds{40'000'000}, period},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fire_lateness(c.deadline, c.now, period), c.late);
    }

    // The real link, fired 30 ms after it was armed for a 60 Hz refresh: a period late at most.
    std::optional<nanoseconds> heard;
    FramePump* self = nullptr;
    FramePump pump([&] {
        if (!heard) heard = self->lateness();
    });
    self = &pump;
    pump.set_refresh_rate(60);
    pump.wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the GUI thread busy past the deadline
    QElapsedTimer waited;
    waited.start();
    while (!heard && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(heard) << "the link never fired";
    EXPECT_GE(*heard, nanoseconds{10'000'000});
    EXPECT_LE(*heard, period);
    EXPECT_EQ(pump.lateness(), nanoseconds{0}) << "outside a fire";
    pump.pause();
}

TEST(FramePumpTimers, FollowTheDecisionAndKeepAtMostOneWakeTimer) {
    int pumps = 0;
    FramePump pump([&] { ++pumps; });
    pump.set_refresh_rate(120);
    EXPECT_EQ(pump.link_interval_ms(), 8);
    pump.set_refresh_rate(0);  // unknown: 60 Hz
    EXPECT_EQ(pump.link_interval_ms(), 17);

    pump.apply(PacingDecision::paused_until(3.0));
    EXPECT_FALSE(pump.is_running());
    EXPECT_TRUE(pump.wake_armed());
    pump.apply(PacingDecision::running());
    EXPECT_TRUE(pump.is_running());
    EXPECT_FALSE(pump.wake_armed()) << "the armed timer is dropped before every decision";
    pump.apply(PacingDecision::paused());
    EXPECT_FALSE(pump.is_running());
    EXPECT_FALSE(pump.wake_armed());
    pump.wake();
    EXPECT_TRUE(pump.is_running());
    EXPECT_EQ(pumps, 0) << "nothing pumps until the event loop runs a timer";
}

// A wake asked for (a key, a player's answer) runs its pump even when a decision made elsewhere before the
// link fires says there is nothing to do (the core learns what the wake was for only in that pump's tick):
// it was paused, and a toast shown by the key ended its life in the core before the window ever showed it.
// The pump's own decision pauses the link as before.
TEST(FramePumpTimers, AWakeRunsItsPumpWhateverIsDecidedBeforeIt) {
    int pumps = 0;
    FramePump* self = nullptr;
    FramePump pump([&] {
        ++pumps;
        self->apply(PacingDecision::paused());  // the core, ticked, has nothing more to do
    });
    self = &pump;
    const auto run_events = [](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    pump.wake();
    pump.apply(PacingDecision::paused());  // after a paint, before the link fired
    EXPECT_TRUE(pump.is_running()) << "the wake stands";
    run_events(200);
    EXPECT_EQ(pumps, 1) << "its pump ran, and its own decision paused the link";
    EXPECT_FALSE(pump.is_running());
    pump.apply(PacingDecision::paused());
    run_events(100);
    EXPECT_EQ(pumps, 1) << "no wake asked, nothing runs";
}

}  // namespace
}  // namespace kz::shell
