/*
 * Checks how a long folder list is cut down to the lines a panel can hold, and what is drawn and
 * clickable as a result. tree_window is checked on plain numbers first; render_tree then runs on
 * lists from many_rows, and its hits must agree with that window. Pictures and most widths are
 * compared between panels rendered by the same Hud, so no reference image is stored.
 */
#include "hud/tree_panel.h"

#include <cmath>

#include <gtest/gtest.h>

#include "hud/hud.h"
#include "hud_fixture.h"

namespace kz::hud {
namespace {

// With 100 rows and a cap of 10, two lines are set aside for the more-lines, which leaves 8 rows.
// Row 50 gives the start 50 - 8 / 2 = 46, and a page moves by those 8 rows, so page 1 starts at
// 54. The start is held between 0 and 100 - 8 = 92: page 9 would give 46 + 72 = 118, page -7 would
// give -10. Ten rows in ten lines need no more-lines, so all show and the page has no effect.
TEST(TreeWindow, CentresOnTheCurrentRowAndPages) {
    const struct {
        const char* what;
        std::size_t n, current;
        std::int64_t cap;
        std::int32_t page;
        std::size_t start, shown;
    } cases[] = {
        {"centred on row 50", 100, 50, 10, 0, 46, 8},
        {"near the top", 100, 2, 10, 0, 0, 8},
        {"near the bottom", 100, 99, 10, 0, 92, 8},
        {"one page down", 100, 50, 10, 1, 54, 8},
        {"paged past the end stops at the last row", 100, 50, 10, 9, 92, 8},
        {"paged past the top starts at 0", 100, 50, 10, -7, 0, 8},
        {"a list that fills the panel exactly", 10, 5, 10, 3, 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TreeWindow w = tree_window(c.n, c.current, c.cap, c.page);
        EXPECT_EQ(w.start, c.start);
        EXPECT_EQ(w.shown, c.shown);
    }
}

// Marks one row as current, or none when `current` is n or more. Count, depth and placeholder keep
// their defaults, for a test to set by hand.
std::vector<TreeRow> many_rows(std::size_t n, std::size_t current) {
    std::vector<TreeRow> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].name = "Folder " + std::to_string(i);
        rows[i].current = i == current;
    }
    return rows;
}

TEST(TreePanel, WindowOfRowsWithMoreLinesAndHits) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const std::uint32_t pad = 8;
    const auto rh = hud.line_metrics(size)->line_height;
    const auto height = static_cast<std::int32_t>(10 * rh + 2 * pad);  // cap 10

    auto panel = hud.render_tree(many_rows(100, 50), pad, hud.theme().bg, height, 0, std::nullopt, size);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->canvas.height, 10 * rh + 2 * pad);
    ASSERT_EQ(panel->hits.size(), 10u);
    EXPECT_EQ(panel->hits.front().hit, TreeHit::more_above());
    EXPECT_EQ(panel->hits.back().hit, TreeHit::more_below());
    for (std::size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        if (k > 0 && k < 9) {
            // The window starts at row 46 and the more-above line takes hit 0, so hit k is row 46
            // + (k - 1) = 45 + k.
            EXPECT_EQ(panel->hits[k].hit, TreeHit::row_at(static_cast<std::uint32_t>(45 + k)));
        }
        // The hits lie line under line across the full width without gaps; the last ends at pad +
        // 10 x rh, which leaves the bottom padding.
        const std::array<std::uint32_t, 4> rect = {0, pad + static_cast<std::uint32_t>(k) * rh, panel->canvas.width, rh};
        EXPECT_EQ(panel->hits[k].rect, rect);
    }

    // Near the top: no more-above line.
    panel = hud.render_tree(many_rows(100, 2), pad, hud.theme().bg, height, 0, std::nullopt, size);
    EXPECT_EQ(panel->hits.front().hit, TreeHit::row_at(0));
    // 8 rows and the more-below line: the line saved at the top is not given to a ninth row.
    EXPECT_EQ(panel->hits.size(), 9u);

    // Ten rows fill the ten lines exactly: no more-lines.
    panel = hud.render_tree(many_rows(10, 9), pad, hud.theme().bg, height, 0, std::nullopt, size);
    EXPECT_EQ(panel->hits.size(), 10u);
    EXPECT_EQ(panel->hits.back().hit, TreeHit::row_at(9));

    // An empty list gives no panel at all, so a caller has to check the result before using it.
    EXPECT_FALSE(hud.render_tree({}, pad, hud.theme().bg, height, 0, std::nullopt, size));
}

TEST(TreePanel, CountColumnIsSizedOverTheWholeList) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    auto rows = many_rows(3, 1);
    const auto bare = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, std::nullopt, size);
    rows[0].count = 7;
    const auto seven = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, std::nullopt, size);
    rows[2].count = 9999;
    const auto many = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, std::nullopt, size);
    rows[2].count = 1234567;
    const auto huge = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, std::nullopt, size);
    ASSERT_TRUE(bare && seven && many && huge);
    const float cf = 14.4f;  // 20 x 0.72
    const int pp = 6, pg = 7;  // round(cf x 0.45), round(cf x 0.5)
    // The first count adds 7 + 2 x 6 = 19 pixels plus the text's width rounded up to a whole
    // pixel.
    EXPECT_EQ(seven->canvas.width - bare->canvas.width,
              static_cast<std::uint32_t>(pg + 2 * pp + std::ceil(hud.measure("9,999", Weight::Regular, cf))))
        << "a count of 7 still takes the width of 9,999";
    EXPECT_EQ(many->canvas.width, seven->canvas.width);
    // The width of 9,999 is a minimum, not a limit: a longer count widens the column.
    EXPECT_GT(huge->canvas.width, many->canvas.width);

    // The count of a row hidden by the window still sizes the column.
    auto long_list = many_rows(100, 0);
    const auto plain = hud.render_tree(long_list, 8, hud.theme().bg, 200, 0, std::nullopt, size);
    long_list[99].count = 5;
    const auto hidden = hud.render_tree(long_list, 8, hud.theme().bg, 200, 0, std::nullopt, size);
    EXPECT_GT(hidden->canvas.width, plain->canvas.width);
}

TEST(TreePanel, PlaceholdersHoverAndLongNames) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    std::vector<TreeRow> rows = many_rows(3, 2);
    rows[1].name = "…";
    rows[1].placeholder = true;
    rows[1].depth = 2;
    const auto panel = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, std::nullopt, size);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->hits.size(), 2u) << "a placeholder has no hit";
    // A hit carries the row's index in the list, not its place among the hits: with row 1 skipped,
    // hit 1 is row 2.
    EXPECT_EQ(panel->hits[1].hit, TreeHit::row_at(2));
    const auto hovered = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, TreeHit::row_at(1), size);
    EXPECT_EQ(hovered->canvas.rgba, panel->canvas.rgba) << "hovering a placeholder highlights nothing";
    const auto on_row = hud.render_tree(rows, 8, hud.theme().bg, 1000, 0, TreeHit::row_at(0), size);
    EXPECT_NE(on_row->canvas.rgba, panel->canvas.rgba);

    // A hover on a more-line matches whatever index it carries.
    auto long_list = many_rows(100, 50);
    const auto plain = hud.render_tree(long_list, 8, hud.theme().bg, 300, 0, std::nullopt, size);
    const auto above = hud.render_tree(long_list, 8, hud.theme().bg, 300, 0, TreeHit{TreeHit::Kind::MoreAbove, 77}, size);
    EXPECT_NE(above->canvas.rgba, plain->canvas.rgba);

    // A long name is cut to size x 16 pixels with an ellipsis, so the panel stays narrow.
    std::vector<TreeRow> one(1);
    one[0].name = std::string(200, 'x');
    const auto cut = hud.render_tree(one, 8, hud.theme().bg, 1000, 0, std::nullopt, size);
    // 28 + 320 + 40 = 388 pixels at most, 320 of them the limit for the name.
    EXPECT_LE(cut->canvas.width, 2u * 14 + 20 * 16 + 40);
    // The cut takes the end of the name; its beginning stays.
    EXPECT_EQ(hud.fit_text(one[0].name, Weight::Regular, size, size * 16).substr(0, 3), "xxx");
}

}  // namespace
}  // namespace kz::hud
