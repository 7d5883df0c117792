// SdlOutput on a machine without sound (CI): the dummy driver paces the callback in real time; with no
// driver that finds a device, opening fails with SDL's words. SDL keeps the driver it started with, so
// the tests without a device come first (ctest runs each in its own process anyway).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "audio/output.h"
#include "audio/pcm_feed.h"

namespace kz::audio {
namespace {

using namespace std::chrono_literals;

// Waits, polling, up to `limit` for `done`; the callback runs on SDL's thread at the device's pace.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(SdlOutput, WithoutADeviceOpeningFailsWithTheReason) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    auto made = make_sdl_output();
    ASSERT_TRUE(made) << made.error();
    const auto opened = (*made)->open({48'000, 2}, [](float*, std::size_t n) { return n; });
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("no audio device: ")) << opened.error();
}

TEST(SdlOutput, UnsetDriverOnAMachineWithoutSoundFails) {
    unsetenv("SDL_AUDIODRIVER");
    auto made = make_sdl_output();
    ASSERT_TRUE(made) << made.error();
    const auto opened = (*made)->open({48'000, 2}, [](float*, std::size_t n) { return n; });
    if (opened) GTEST_SKIP() << "this machine has a sound device";
    EXPECT_FALSE(opened.error().empty());
}

TEST(SdlOutput, PlaysPausesAndReopensOnTheDummyDriver) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto made = make_sdl_output();
    ASSERT_TRUE(made) << made.error();
    AudioOutput& out = **made;
    PcmFeed feed(2, 48'000);
    std::vector<float> tone(2 * 24'000, 0.25f);  // half a second
    feed.push(tone);
    const auto opened = out.open({48'000, 2}, [&](float* o, std::size_t n) { return feed.pull(o, n); });
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(out.buffer_frames(), 512u);
    EXPECT_NEAR(out.latency_seconds(), 1024.0 / 48'000, 1e-9);
    out.start();
    ASSERT_TRUE(within(3s, [&] { return out.consumed().frames >= 4'800; }));
    out.pause();
    const std::uint64_t paused_at = out.consumed().frames;
    EXPECT_EQ(feed.pulled_frames(), paused_at);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(out.consumed().frames, paused_at);  // paused: nothing is consumed
    EXPECT_FALSE(out.lost());

    // Another format reopens the device; counting starts again.
    PcmFeed mono(1, 44'100);
    mono.set_runs_dry(true);
    ASSERT_TRUE(out.open({44'100, 1}, [&](float* o, std::size_t n) { return mono.pull(o, n); }));
    EXPECT_EQ(out.consumed().frames, 0u);
    out.start();
    EXPECT_TRUE(within(3s, [&] { return out.consumed().frames >= 2'048; }));
    out.close();
}

}  // namespace
}  // namespace kz::audio
