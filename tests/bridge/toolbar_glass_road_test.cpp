// The transparent toolbar switched off and on again over a photo, as the window does it, on the main
// road: the toolbar takes a row above the canvas (the canvas shrinks, the picture's inset goes), then
// lies over it again. The picture comes back without a word on standard error (a user can do nothing
// with the renderer's refusals), and the engine ends idle with no progress pie in its corner.
#include <gtest/gtest.h>

#include <chrono>

#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

using std::chrono::milliseconds;

TEST(ToolbarGlassRoad, SwitchingItOffAndOnSaysNothingAndLeavesNoPie) {
    constexpr std::uint32_t kWidth = 640, kHeight = 400, kBar = 32;
    MainRoad road(MainRoad::Options{.width = kWidth, .height = kHeight});
    road.handle().set_content_top_inset(kBar);
    road.open(jpeg_folder(4, 1600, 1200));
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ::testing::internal::CaptureStderr();
        // Off: the toolbar takes its row above the canvas.
        road.handle().set_content_top_inset(0);
        road.host().resize(kWidth, kHeight - kBar);
        road.handle().resized(kWidth, kHeight - kBar, 1.0f);
        for (int i = 0; i < 3; ++i) road.tick();
        // On: the canvas has the whole window again, the toolbar over its top.
        road.host().resize(kWidth, kHeight);
        road.handle().resized(kWidth, kHeight, 1.0f);
        road.handle().set_content_top_inset(kBar);
        const bool idle = road.idle().has_value();
        for (int i = 0; i < 20; ++i) road.tick(milliseconds(100));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(idle) << "the engine kept working";
        EXPECT_TRUE(road.settled());
        EXPECT_FALSE(road.core().panels.pie_shown) << "the pie stayed";
    }
}

}  // namespace
}  // namespace kz::bridge::testing
