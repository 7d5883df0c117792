// The look of three panels at scale 2, against pictures checked by eye.
#include <gtest/gtest.h>

#include "golden.h"
#include "hud/hud.h"
#include "hud/subtitle_rasterizer.h"
#include "hud_fixture.h"

namespace kz::hud {
namespace {

using testing::Alpha;
using testing::compare_golden;

// Panels come back as straight-alpha canvases, so this test and the tree pass Alpha::Straight. The
// assertion on the result stops the test before an empty one is dereferenced.
TEST(Golden, ToastWithIcon) {
    const Hud hud = testing::dejavu_hud();
    // As the engine draws a toast at scale 2: pad max(round(2 x 12), 4), size max(2 x 26, 16).
    auto toast = hud.render_panel_icon("Saved", 24, icon::toast_svg(3), hud.theme().bg, 52);
    ASSERT_TRUE(toast);
    EXPECT_EQ(compare_golden("toast", toast->rgba, toast->width, toast->height, Alpha::Straight), "");
}

TEST(Golden, FolderTree) {
    const Hud hud = testing::dejavu_hud();
    // The rows put the special cases into one picture: an up row, missing and large counts, a
    // placeholder, the current row, three depths and a name too long for the panel.
    const std::vector<TreeRow> rows = {
        {.count = std::nullopt, .name = "Pictures", .depth = 0, .open = 1, .up = true},
        {.count = 12840, .name = "Holidays", .depth = 0, .open = 1},
        {.count = std::nullopt, .name = "…", .depth = 1, .placeholder = true},
        {.count = 312, .name = "2024 Lisbon", .depth = 1, .open = 1, .current = true},
        {.count = 7, .name = "Night walk", .depth = 2},
        {.count = 95, .name = "A folder with a very long name that does not fit the panel at all", .depth = 2},
        {.count = 1204, .name = "Trams", .depth = 2},
    };
    auto tree = hud.render_tree(rows, 16, hud.theme().bg, 2000, 0, TreeHit::row_at(4), 26);
    ASSERT_TRUE(tree);
    EXPECT_EQ(compare_golden("tree", tree->canvas.rgba, tree->canvas.width, tree->canvas.height, Alpha::Straight), "");
}

// Outline, shadow and box are all switched on with partly transparent colours, so one picture
// shows how they are layered.
TEST(Golden, SubtitleWithOutlineShadowAndBox) {
    auto rasterizer = SubtitleRasterizer::create();
    SubtitleParams p;
    p.font_family = "DejaVu Sans";
    p.font_px = 72;  // a 1800-pixel-high surface at 4 %
    p.color = {255, 255, 255, 255};
    p.outline_px = 3;
    p.outline_color = {0, 0, 0, 255};
    p.shadow = SubtitleShadowParams{.dx = 0, .dy = 3, .blur = 3, .color = {0, 0, 0, 204}};
    p.background = {20, 20, 60, 140};
    p.background_radius = 16;
    p.background_pad = 20;
    p.max_width = 1400;
    p.line_spacing = 1.2f;
    p.opacity = 1;
    // The second line mixes Latin and Hebrew, so the picture also pins the order of right-to-left
    // text.
    const std::vector<std::string> lines = {"Where did you put the keys?", "Under the mat, as always — שלום"};
    const SubtitleBitmap* bitmap = rasterizer.render(lines, p);
    ASSERT_NE(bitmap, nullptr);
    // Subtitle pixels already carry their alpha. Passing Straight would multiply by it a second
    // time and darken the soft edges and the shadow.
    EXPECT_EQ(compare_golden("subtitle", bitmap->rgba, bitmap->width, bitmap->height, Alpha::Premultiplied), "");
}

}  // namespace
}  // namespace kz::hud
