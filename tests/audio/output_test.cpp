#include "audio/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "audio/pcm_feed.h"

namespace kz::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// At 48 kHz a latency of 0.01 s is 480 frames, more than the 30 consumed, so the result stops at 0
// instead of going negative. While advancing, 5 ms is added in full, but 500 ms is cut to 512 /
// 48,000, about 10.7 ms. A zero rate gives 0 rather than a division by zero.
TEST(HeardSeconds, CountsFramesLessLatencyAndAdvancesAtMostOneBufferBetweenCallbacks) {
    const struct {
        const char* what;
        std::uint64_t frames;
        std::uint32_t rate;
        double latency;
        bool advancing;
        nanoseconds since;
        double want;
    } cases[] = {
        {"30 frames at 48 kHz", 30, 48'000, 0, false, {}, 0.000625},
        {"latency above what was consumed", 30, 48'000, 0.01, false, {}, 0},
        {"a second less two buffers", 48'000, 48'000, 1024.0 / 48'000, false, {}, 1 - 1024.0 / 48'000},
        {"5 ms since the last full callback", 48'000, 48'000, 0, true, milliseconds(5), 1.005},
        {"capped at one buffer", 48'000, 48'000, 0, true, milliseconds(500), 1 + 512.0 / 48'000},
        {"no rate", 30, 0, 0, true, milliseconds(5), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(heard_seconds(c.frames, c.rate, c.latency, 512, c.advancing, c.since), c.want, 1e-12);
    }
}

TEST(PcmFeed, PlaysWhatWasPushedAcrossTheWrapAndCountsOnlySound) {
    PcmFeed feed(2, 4);  // 8 samples
    std::vector<float> out(8, -1.0f);
    const std::vector<float> three = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(feed.push(three), 3u);
    EXPECT_EQ(feed.free_frames(), 1u);
    // Three of the four frames are taken, so only the pair 1, 2 is accepted.
    EXPECT_EQ(feed.push(three), 1u);  // only what fits
    EXPECT_EQ(feed.pull(out.data(), 2), 2u);
    EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 4)), (std::vector<float>{1, 2, 3, 4}));
    // The pull freed the first two frames of the ring, and 1, 2, 3, 4 land there, behind 5, 6, 1,
    // 2 in playing order.
    EXPECT_EQ(feed.push(three), 2u);  // wraps
    // Four frames of sound, then silence that does not count.
    std::vector<float> more(12, -1.0f);
    EXPECT_EQ(feed.pull(more.data(), 6), 4u);
    EXPECT_EQ(more, (std::vector<float>{5, 6, 1, 2, 1, 2, 3, 4, 0, 0, 0, 0}));
    // Pushed is 3 + 1 + 2 and pulled is 2 + 4; refused frames and filled-in silence are in
    // neither.
    EXPECT_EQ(feed.pushed_frames(), 6u);
    EXPECT_EQ(feed.pulled_frames(), 6u);
    EXPECT_EQ(feed.underruns(), 1u);  // the device found the feed short once

    // Once the source is dry, silence counts; muted sound is silent and still counts.
    feed.set_runs_dry(true);
    EXPECT_EQ(feed.pull(more.data(), 6), 6u);
    EXPECT_EQ(feed.underruns(), 1u);  // past the end, silence is no underrun
    feed.clear();
    // Returns 0 where the dry feed returned the full count, so clear() also ends the runs-dry
    // state.
    EXPECT_EQ(feed.pull(more.data(), 1), 0u);
    feed.set_muted(true);
    feed.push(three);
    EXPECT_EQ(feed.pull(more.data(), 3), 3u);
    // Played aloud, the six samples would sum to 21.
    EXPECT_EQ(std::accumulate(more.begin(), more.begin() + 6, 0.0f), 0.0f);
}

TEST(NullOutput, ConsumesOnlyWhenToldWhileRunningOnItsClock) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    // The clock is captured by reference, so stepping now moves the output's time.
    NullOutput out([&] { return now; }, 512);
    PcmFeed feed(1, 4096);
    std::vector<float> tone(1000, 0.5f);
    feed.push(tone);
    ASSERT_TRUE(out.open({48'000, 1}, [&](float* o, std::size_t n) { return feed.pull(o, n); }));
    EXPECT_EQ(out.consume(512), 0u);  // not started
    out.start();
    now += milliseconds(20);
    out.record(true);
    EXPECT_EQ(out.consume(1200), 1200u);
    EXPECT_EQ(out.consumed().frames, 1000u);  // the 200 frames of silence do not count
    EXPECT_FALSE(out.consumed().last_full);
    // The time stamp is the clock's value at the callback, after the 20 ms step.
    EXPECT_EQ(out.consumed().at, now);
    EXPECT_EQ(out.heard().size(), 1200u);
    out.pause();
    EXPECT_EQ(out.consume(512), 0u);
}

TEST(NullOutput, RefusesFormatsHasNoDeviceAndLosesItsDeviceWhenTold) {
    NullOutput out;
    out.refuse([](Format f) { return f.channels > 2; });
    // Six channels meet the refusal rule, so the null callback is never needed.
    EXPECT_EQ(out.open({48'000, 6}, nullptr).error(), "format refused");
    EXPECT_TRUE(out.open({48'000, 2}, [](float*, std::size_t n) { return n; }));
    out.start();
    out.lose();
    EXPECT_TRUE(out.lost());
    EXPECT_FALSE(out.running());
    // Opening again is what clears the lost state.
    EXPECT_TRUE(out.open({48'000, 2}, [](float*, std::size_t n) { return n; }));
    EXPECT_FALSE(out.lost());
    out.set_no_device(true);
    EXPECT_EQ(out.open({48'000, 2}, nullptr).error(), "no audio device");
    // Attempts are counted, not successes: one refused, two opened, one without a device.
    EXPECT_EQ(out.opens(), 4);
}

}  // namespace
}  // namespace kz::audio
