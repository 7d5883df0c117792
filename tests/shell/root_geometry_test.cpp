/*
 * Checks the layout rules of the window's overlays as plain arithmetic: how large panels and the
 * door card may grow, how far toasts and the scan pill stay from the edges, and which layers a
 * state shows. The geometry tests fill a RootGeometry by hand and compare exact numbers, so no
 * window is made. The last test sets fields of an ObservedState and asks layers_shown again after
 * the changes, each step building on the state left by the one before.
 */
#include "shell/overlays/root_geometry.h"

#include <gtest/gtest.h>

namespace kz::shell {
namespace {

// Sets just the content size and a 24 point edge; a test that needs an info line, a subtitle or a
// top inset adds it afterwards.
RootGeometry window(qreal w, qreal h) {
    RootGeometry g;
    g.content = {w, h};
    g.edge = 24;
    return g;
}

// Height loses an edge at top and bottom, 700 - 48 = 652, but never goes below 120; width loses
// 80, 1000 - 80 = 920, with a floor of 280. The door area loses 48 each way and has no floor but
// zero, so 40 x 30 gives an empty size, not a negative one.
TEST(RootGeometry, PanelLimitsAndTheDoorAreaFollowTheWindow) {
    const struct {
        const char* what;
        QSizeF content;
        qreal max_height, max_width;
        QSizeF door;
    } cases[] = {
        {"1000 x 700 without an info line", {1000, 700}, 652, 920, {952, 652}},
        {"the smallest window", {520, 360}, 312, 440, {472, 312}},
        {"smaller than the panel floors", {200, 100}, 120, 280, {152, 52}},
        {"a window with no room for the door", {40, 30}, 120, 280, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RootGeometry g = window(c.content.width(), c.content.height());
        EXPECT_EQ(panel_max_height(g, QRectF(700, 24, 280, 400)), c.max_height);
        EXPECT_EQ(side_panel_max_width(g), c.max_width);
        EXPECT_EQ(door_card_area(g), c.door);
    }
}

// The info line is widened by 8 on each side before the horizontal comparison: 100 to 695 counts
// as 92 to 703. On overlap the panel ends one edge above the line, 640 - 24 - 24 = 592, though the
// 120 floor still wins over a line high up.
TEST(RootGeometry, APanelOverTheInfoLineStopsAboveIt) {
    const QRectF inspector(700, 24, 280, 600);  // x 700 to 980
    const struct {
        const char* what;
        bool info_visible;
        QRectF info;
        bool overlap;
        qreal max_height;
    } cases[] = {
        {"info line to x 695: 980 > 92 and 700 < 703", true, QRectF(100, 640, 595, 36), true, 592},
        {"info line to x 690: 700 is not below 698", true, QRectF(100, 640, 590, 36), false, 652},
        {"hidden info line", false, QRectF(100, 640, 595, 36), false, 652},
        {"info line never measured", true, QRectF(), false, 652},
        {"an info line high up still leaves 120", true, QRectF(100, 100, 800, 36), true, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RootGeometry g = window(1000, 700);
        g.info_line_visible = c.info_visible;
        g.info_line = c.info;
        EXPECT_EQ(overlaps_info_line(g, inspector), c.overlap);
        EXPECT_EQ(panel_max_height(g, inspector), c.max_height);
    }
    RootGeometry g = window(1000, 700);
    g.info_line_visible = true;
    g.info_line = QRectF(100, 640, 595, 36);
    EXPECT_FALSE(overlaps_info_line(g, QRectF(700, 24, 0, 300))) << "an empty panel overlaps nothing";
}

TEST(RootGeometry, BottomPillsSitOneEdgeAboveTheInfoLine) {
    RootGeometry g = window(1000, 700);
    g.info_line = QRectF(24, 640, 400, 36);
    g.info_line_visible = true;
    // The line's top is 700 - 640 = 60 above the bottom, plus one edge of 24.
    EXPECT_EQ(toast_bottom_inset(g), 84);
    g.info_line_visible = false;
    EXPECT_EQ(toast_bottom_inset(g), 24);
    g.info_line_visible = true;
    g.info_line = QRectF(24, 640, 400, 0);
    EXPECT_EQ(toast_bottom_inset(g), 24) << "an empty frame counts as no info line";
}

// A subtitle line in the lower half keeps the toast above it; the info line's rule holds otherwise.
TEST(RootGeometry, TheToastKeepsClearOfTheSubtitleLine) {
    // The larger of the two insets wins: a subtitle at 660 asks for 700 - 660 + 12 = 52, less than
    // the info line's 84. At 560 it asks for 152 and wins.
    const struct {
        const char* what;
        bool info_line;
        std::optional<QRectF> subtitle;
        qreal inset;
    } cases[] = {
        {"no line", false, std::nullopt, 24},
        {"a line near the bottom: half an edge above it", false, QRectF(300, 610, 400, 60), 700 - 610 + 12},
        {"a line above the info line's room: above the line", true, QRectF(300, 560, 400, 60), 700 - 560 + 12},
        {"a low line under the info line's room: the info line's rule", true, QRectF(300, 660, 400, 30), 84},
        {"a line moved to the top: out of the way", false, QRectF(300, 40, 400, 60), 24},
        {"an empty frame: no line", false, QRectF(300, 610, 400, 0), 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RootGeometry g = window(1000, 700);
        g.info_line = QRectF(24, 640, 400, 36);
        g.info_line_visible = c.info_line;
        g.subtitle = c.subtitle;
        EXPECT_EQ(toast_bottom_inset(g), c.inset);
    }
}

TEST(RootGeometry, TheScanPillSitsBelowTheGlassToolbar) {
    RootGeometry g = window(1000, 700);
    EXPECT_EQ(scan_pill_top(g), 24) << "one edge from the top";
    g.top_inset = 38;
    EXPECT_EQ(scan_pill_top(g), 38 + 24) << "one edge below the bar over the content";
}

TEST(RootGeometry, InfoLineAlignment) {
    EXPECT_EQ(info_line_align(0), InfoLineAlign::Leading);
    EXPECT_EQ(info_line_align(1), InfoLineAlign::Centre);
    EXPECT_EQ(info_line_align(2), InfoLineAlign::Trailing);
    // Every code tested other than 0 and 1, negative ones included, falls to trailing.
    EXPECT_EQ(info_line_align(7), InfoLineAlign::Trailing);
    EXPECT_EQ(info_line_align(-1), InfoLineAlign::Trailing);
}

TEST(RootGeometry, WhichLayersAStateShows) {
    ObservedState s;
    s.open_panel_visible.set(true);
    s.door_visible.set(true);
    s.decode_error.set("bad header");
    s.tree_visible.set(true);
    s.thumbs_visible.set(true);
    // The result is a snapshot, so it has to be taken again after the state changes.
    LayersShown l = layers_shown(s);
    EXPECT_TRUE(l.empty_state && l.door && l.decode_error);
    EXPECT_TRUE(l.tree);
    EXPECT_FALSE(l.thumbs) << "the tree wins the left pane";
    s.help_visible.set(true);
    l = layers_shown(s);
    EXPECT_FALSE(l.empty_state) << "the help hides the start screen";
    EXPECT_FALSE(l.decode_error) << "and the error card";
    EXPECT_TRUE(l.door) << "but not the door";
    EXPECT_TRUE(l.help);
    // The thumbnails' own flag was set all along; hiding the tree is enough to bring them back.
    s.tree_visible.set(false);
    EXPECT_TRUE(layers_shown(s).thumbs);

    s.glass_toolbar.set(true);
    // The scrim needs the glass toolbar, an inset above 1 and no quick full screen; each condition
    // is broken in turn below.
    s.glass_top_inset_points.set(52);
    EXPECT_TRUE(layers_shown(s).scrim);
    s.speed_mode_fullscreen.set(true);
    EXPECT_FALSE(layers_shown(s).scrim) << "no scrim in quick full screen";
    s.speed_mode_fullscreen.set(false);
    s.glass_top_inset_points.set(1);
    EXPECT_FALSE(layers_shown(s).scrim) << "an inset of 1 or less";

    s.play_hint_visible.set(true);
    EXPECT_TRUE(layers_shown(s).play_hint);
    // The hint's flag stays set while the toast covers it, which is why it shows again once the
    // toast goes.
    s.toast_visible.set(true);
    l = layers_shown(s);
    EXPECT_TRUE(l.toast);
    EXPECT_FALSE(l.play_hint) << "a toast takes the play hint's place";
    s.toast_visible.set(false);
    EXPECT_TRUE(layers_shown(s).play_hint) << "the hint's time not run out, it comes back";
}

}  // namespace
}  // namespace kz::shell
