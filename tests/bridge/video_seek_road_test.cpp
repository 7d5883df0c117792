// Seeking a video the engine renders, on the main road: keys and the scrubber as the shell sends them,
// ticks on the test clock, the playhead read back through the handle. The clip is made by ffmpeg.

#include <gtest/gtest.h>

#include "../decode/ffmpeg/clip_fixtures.h"
#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

namespace fs = std::filesystem;
using engine::VideoPlayState;
using kz::testing::ClipFolder;
using namespace std::chrono_literals;

// Twelve seconds of moving test pictures, 160 x 90 at 10 fps, a key frame every 2 s.
fs::path long_clip() {
    return ClipFolder::get().made("long.mkv", {"-f lavfi -i testsrc2=s=160x90:r=10:d=12 -c:v libx264 -g 20 "
                                               "-pix_fmt yuv420p long.mkv"});
}

std::optional<VideoPlayState> state(MainRoad& road) {
    const auto& v = road.core().media.video;
    return v ? std::optional(v->state()) : std::nullopt;
}

bool seek_pending(MainRoad& road) {
    const auto& v = road.core().media.video;
    return v && v->session() && v->session()->session.pending_target().has_value();
}

// The clip open, playing, then paused.
void open_paused(MainRoad& road, const fs::path& clip) {
    road.open(clip);
    ASSERT_TRUE(road.settle());
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Playing; }));
    road.key("P");
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Paused && !seek_pending(road); }));
}

TEST(VideoSeekRoad, EveryTapOfLeftOrRightSeeksEvenBetweenTwoTicks) {
    const fs::path clip = long_clip();
    ASSERT_FALSE(clip.empty());
    MainRoad road;
    open_paused(road, clip);
    const double from = road.handle().video_session_elapsed_secs();

    // Three taps, each pressed and let go before the next tick: 2 s each.
    for (int tap = 0; tap < 3; ++tap) road.key("Right");
    EXPECT_NEAR(road.handle().video_session_elapsed_secs(), from + 6.0, 1e-6);
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Paused && !seek_pending(road); }));
    EXPECT_NEAR(road.handle().video_session_elapsed_secs(), from + 6.0, 0.15);

    // A key held across ticks seeks at the press, then again only once the hold repeats (200 ms).
    const double landed = road.handle().video_session_elapsed_secs();
    road.key_down("Left");
    EXPECT_NEAR(road.handle().video_session_elapsed_secs(), landed - 2.0, 1e-6);
    road.tick(50ms);
    road.tick(50ms);
    EXPECT_NEAR(road.handle().video_session_elapsed_secs(), landed - 2.0, 1e-6);
    road.tick(150ms);
    EXPECT_NEAR(road.handle().video_session_elapsed_secs(), landed - 4.0, 1e-6);
    road.key_up("Left");
}

// The scrubber dragged over a paused video: each seek lands on the key frame before its place, which
// decodes at once, so the picture follows the knob; the release lands exactly.
TEST(VideoSeekRoad, ADraggedScrubberLandsOnKeyFramesAndTheReleaseExactly) {
    const fs::path clip = long_clip();
    ASSERT_FALSE(clip.empty());
    MainRoad road;
    open_paused(road, clip);
    const double duration = road.handle().video_session_duration_secs();
    ASSERT_GT(duration, 11.0);
    const struct {
        double at;
        double key_frame;  // a key frame every 2 s
    } drags[] = {{5.3, 4.0}, {7.9, 6.0}, {3.1, 2.0}};
    for (const auto& d : drags) {
        SCOPED_TRACE(d.at);
        road.handle().video_seek_fraction(static_cast<float>(d.at / duration), true);
        ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Paused && !seek_pending(road); }));
        EXPECT_NEAR(road.handle().video_session_elapsed_secs(), d.key_frame, 0.05);
    }
    road.handle().video_seek_fraction(static_cast<float>(3.1 / duration));
    ASSERT_TRUE(until(road, [&] { return state(road) == VideoPlayState::Paused && !seek_pending(road); }));
    EXPECT_NEAR(road.handle().video_session_elapsed_secs(), 3.1, 0.1);
}

}  // namespace
}  // namespace kz::bridge::testing
