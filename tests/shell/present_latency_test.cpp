#include "shell/present_latency.h"

#include <gtest/gtest.h>

namespace kz::shell {
namespace {

using namespace std::chrono_literals;
using Time = PresentLatency::Time;

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(PresentLatency, LeadsByTheWayToTheScreenAndHalfOfWhatTheSwapsLagBehindARefresh) {
    const struct {
        const char* what;
        std::chrono::milliseconds asked_after_swap, to_swap;  // each picture, again and again
        std::chrono::milliseconds latency, interval;
        double lead_ms;
    } cases[] = {
        {"a free machine at 60 Hz: nothing beyond a refresh", 1ms, 15ms, 15ms, 16ms, 15},
        {"a busy machine: 60 ms to the screen, a picture every 62 ms", 2ms, 60ms, 60ms, 62ms, 60 + (62 - 16.667) / 2},
        {"an idle canvas asked now and then: no interval", 100ms, 30ms, 30ms, 0ms, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresentLatency p;
        Time t{};
        p.swapped(t);
        for (int i = 0; i < 20; ++i) {
            t += c.asked_after_swap;
            p.asked(t);
            p.asked(t + 1ms);  // a second ask for the same picture
            t += c.to_swap;
            p.swapped(t);
        }
        EXPECT_EQ(p.latency(), c.latency);
        EXPECT_EQ(p.interval(), c.interval);
        EXPECT_NEAR(ms(p.present_lead()), c.lead_ms, 0.01);
    }
}

// A caller may bound how far beyond the way to the screen a frame is chosen: the half interval centres a
// frame on the time it stands, which on a canvas swapping 200 ms apart shows it up to 92 ms before its time.
TEST(PresentLatency, TheHalfIntervalAheadIsBoundedWhereTheCallerAsks) {
    PresentLatency p;
    Time t{};
    p.swapped(t);
    for (int i = 0; i < 20; ++i) {
        t += 2ms;
        p.asked(t);
        t += 198ms;
        p.swapped(t);
    }
    ASSERT_EQ(p.latency(), 198ms);
    ASSERT_EQ(p.interval(), 200ms);
    const double half = (200 - 16.667) / 2;
    const struct {
        std::chrono::nanoseconds most_ahead;
        double lead_ms;
    } cases[] = {
        {std::chrono::nanoseconds::max(), 198 + half},  // unbounded, as by default
        {8ms, 198 + 8},
        {0ms, 198},
        {-5ms, 198},                          // never behind the way to the screen
        {std::chrono::seconds(1), 198 + half},  // a bound beyond the half changes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.most_ahead.count());
        EXPECT_NEAR(ms(p.present_lead(c.most_ahead)), c.lead_ms, 0.01);
        EXPECT_NEAR(p.present_lead_secs(c.most_ahead) * 1000, c.lead_ms, 0.01);
    }
    EXPECT_EQ(p.present_lead(), p.present_lead(std::chrono::nanoseconds::max()));
}

TEST(PresentLatency, ALateTickHoldsAFrameBackOnlyWhileTheCanvasSwapsAtEveryRefresh) {
    constexpr std::chrono::nanoseconds kRefresh60 = 16'666'667ns, kLate = 9ms;
    const struct {
        const char* what;
        std::chrono::milliseconds asked_after_swap, to_swap;  // each picture, again and again
        std::chrono::nanoseconds refresh, allowed;
    } cases[] = {
        {"nothing measured yet", 0ms, 0ms, kRefresh60, kLate},
        {"a free machine at 60 Hz", 1ms, 15ms, kRefresh60, kLate},
        {"a picture every other refresh", 2ms, 31ms, kRefresh60, 0ms},
        {"a busy machine: a picture every 50 ms", 2ms, 48ms, kRefresh60, 0ms},
        {"the same canvas at 30 Hz keeps up", 2ms, 31ms, 33'333'333ns, kLate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PresentLatency p;
        Time t{};
        p.swapped(t);
        for (int i = 0; i < (c.to_swap > 0ms ? 20 : 0); ++i) {
            t += c.asked_after_swap;
            p.asked(t);
            t += c.to_swap;
            p.swapped(t);
        }
        EXPECT_EQ(p.tick_allowance(kLate, c.refresh), c.allowed);
    }
}

TEST(PresentLatency, AStallOrAHiddenWindowMovesTheEstimateLittle) {
    PresentLatency p;
    EXPECT_EQ(p.present_lead(), 0ns) << "nothing measured";
    Time t{};
    for (int i = 0; i < 20; ++i) {
        p.asked(t);
        t += i == 10 ? 180ms : 20ms;  // one stall among quick pictures
        p.swapped(t);
        t += 100ms;
    }
    EXPECT_EQ(p.latency(), 20ms) << "one stall is outvoted";
    p.asked(t);
    p.swapped(t + 10s);  // a window nobody saw for ten seconds
    EXPECT_EQ(p.latency(), 20ms) << "a measure past a quarter second is not kept";
    p.swapped(t + 11s);
    EXPECT_EQ(p.latency(), 20ms) << "a swap nobody asked for measures nothing";
}

// The frames' way to the screen changes (onto the native surface, or back through the window's
// composition when the video line shows over the picture) and the time to the screen with it, at once:
// the estimate takes the new way's first measure, where the old way's would outvote it for several
// swaps. A stall is no first measure.
TEST(PresentLatency, ANewWayToTheScreenCountsFromItsFirstMeasure) {
    PresentLatency p;
    Time t{};
    p.swapped(t);
    const auto picture = [&](std::chrono::milliseconds to_swap) {
        t += 2ms;
        p.asked(t);
        t += to_swap;
        p.swapped(t);
    };
    for (int i = 0; i < 9; ++i) picture(150ms);
    ASSERT_EQ(p.latency(), 150ms);
    p.way_changed();
    EXPECT_EQ(p.latency(), 150ms) << "the old way's figure until the new way's first measure";
    picture(400ms);
    EXPECT_EQ(p.latency(), 150ms) << "a stall";
    picture(60ms);
    EXPECT_EQ(p.latency(), 60ms);
    EXPECT_EQ(p.interval(), 62ms);
    picture(70ms);
    picture(64ms);
    EXPECT_EQ(p.latency(), 64ms);
}

}  // namespace
}  // namespace kz::shell
