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
    // The window reports the canvas's new size and the toolbar's inset in either order: the inset goes
    // at once, and comes back once the bar is laid out over the canvas.
    const struct {
        const char* what;
        bool inset_first;  // when the toolbar goes; it always comes back after the size
    } cases[] = {{"the inset goes before the size", true}, {"the size changes before the inset", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        constexpr std::uint32_t kWidth = 1280, kHeight = 800, kBar = 38;
        MainRoad road(MainRoad::Options{.width = kWidth, .height = kHeight});
        road.handle().set_content_top_inset(kBar);
        road.open(jpeg_folder(4, 4000, 3000));
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(road.idle());
        const auto canvas = [&](std::uint32_t height, std::uint32_t inset, bool inset_first) {
            if (inset_first) road.handle().set_content_top_inset(inset);
            road.host().resize(kWidth, height);
            road.handle().resized(kWidth, height, 1.0f);
            if (!inset_first) road.handle().set_content_top_inset(inset);
            road.tick();
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ::testing::internal::CaptureStderr();
            canvas(kHeight - kBar, 0, c.inset_first);  // off: the toolbar takes its row above the canvas
            canvas(kHeight, kBar, false);              // on: the canvas has the whole window, the bar over it
            const bool idle = road.idle().has_value();
            for (int i = 0; i < 20; ++i) road.tick(milliseconds(100));
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            ASSERT_TRUE(idle) << "the engine kept working";
            EXPECT_TRUE(road.settled());
            EXPECT_FALSE(road.core().panels.pie_shown) << "the pie stayed";
        }
    }
}

}  // namespace
}  // namespace kz::bridge::testing
