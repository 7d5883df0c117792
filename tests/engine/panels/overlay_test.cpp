// Placing the HUD overlay beside the info line, and the details toggle.

#include <gtest/gtest.h>

#include "engine/panels/overlay.h"

namespace kz::engine::panels {
namespace {

TEST(Overlay, MovesBelowAnInfoLineItWouldOverlap) {
    const auto m = panel_margin_px(std::pair{1000u, 1000u}, 1.0f);
    ASSERT_EQ(m, 15u);
    // Centred 300-px line (left 350, right 650), 400-px panel (left 585): 585 < 656, moved down.
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::pair{300u, 30u}, 1), 36u);
    // A narrow panel (left 835) clears the line; a line on the left clears a 400-px panel too.
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 150, std::pair{300u, 30u}, 1), 0u);
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::pair{300u, 30u}, 0), 0u);
    // Right-aligned lines always meet the panel; no line, no move.
    EXPECT_EQ(overlay_offset(1000, m, 2.0f, 400, std::pair{300u, 30u}, 2), 42u);
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::nullopt, 1), 0u);
    EXPECT_EQ(overlay_offset(1000, m, 1.0f, 400, std::pair{0u, 30u}, 1), 0u);
}

TEST(Overlay, MarginAndWidthCaps) {
    EXPECT_EQ(panel_margin_px(std::nullopt, 1.0f), 12u);
    EXPECT_EQ(panel_margin_px(std::pair{400u, 300u}, 1.0f), 10u);  // at least 10 points
    EXPECT_EQ(panel_margin_px(std::pair{400u, 300u}, 2.0f), 20u);
    EXPECT_EQ(overlay_max_width(2000, 20, 2.0f), 880u);
    EXPECT_EQ(overlay_max_width(500, 20, 2.0f), 460u);
    EXPECT_EQ(overlay_max_width(10, 20, 1.0f), 1u);
}

}  // namespace
}  // namespace kz::engine::panels
