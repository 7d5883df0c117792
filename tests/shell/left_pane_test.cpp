// The left pane: the folder tree's layout and clicks, the thumbnail strip's geometry, viewport
// reports and scroll following, the image cache, the breadcrumb bar, and the core model's refresh
// of them, offscreen with fake actions and injected timers; and on the main road, a folder whose
// name is not UTF-8 opened from its tree row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <thread>

#include <QMenu>
#include <QToolButton>
#include "../source/temp_tree.h"
#include "engine/app_core.h"
#include "shell/core_model.h"
#include "shell/look/panel_chrome.h"
#include "shell/panels/breadcrumb_bar.h"
#include "shell/panels/folder_tree_panel.h"
#include "shell/panels/left_pane_tab_bar.h"
#include "shell/panels/left_pane_view.h"
#include "shell/panels/thumb_image_cache.h"
#include "shell/panels/thumbnails_panel.h"

namespace kz::shell {
namespace {

// Stands in for the pane's outside world. Each request from a view becomes one line of text in
// log, so a test can compare what was asked, in which order and how often with a single vector.
// The two thumbnail queries answer from maps that a test may fill and log nothing.
struct FakeLeftPane final : LeftPaneActions {
    std::vector<std::string> log;
    std::map<std::size_t, ThumbCellInfo> cells;
    std::map<std::size_t, QImage> images;
    void menu_action(std::string_view id) override { log.push_back("menu " + std::string(id)); }
    void resize_cursor(bool on) override { log.push_back(on ? "resize cursor" : "arrow cursor"); }
    void tree_activate(std::size_t row) override { log.push_back("activate " + std::to_string(row)); }
    void tree_toggle(std::size_t row) override { log.push_back("toggle " + std::to_string(row)); }
    void open_tree_folder(std::string_view path) override { log.push_back("open " + std::string(path)); }
    // An item without an entry gets the label "item N", so a strip of 1000 items needs no setup.
    ThumbCellInfo thumb_cell(std::size_t item) override {
        auto it = cells.find(item);
        return it == cells.end() ? ThumbCellInfo{"item " + std::to_string(item)} : it->second;
    }
    // A null image means that no picture is ready for the item; it is the answer for items the
    // test did not fill in.
    QImage thumb_image(std::size_t item) override {
        auto it = images.find(item);
        return it == images.end() ? QImage() : it->second;
    }
    QImage door_artwork() override { return {}; }
    void thumb_click(std::size_t item) override { log.push_back("click " + std::to_string(item)); }
    // The numbers are the first and last visible item, then the first and last of the wider range
    // around them, as viewport_report works them out.
    void thumbs_set_viewport(std::size_t a, std::size_t b, std::size_t c, std::size_t d) override {
        log.push_back("viewport " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                      std::to_string(d));
    }
    void thumbs_user_scrolled() override { log.push_back("user scrolled"); }
    void thumbs_scroll_done(std::uint64_t gen) override { log.push_back("scroll done " + std::to_string(gen)); }
};

// A row that can be opened, with the remaining fields at their defaults. The tests give id the
// row's own index in the list.
FolderTreeRow tree_row(std::int64_t id, std::int64_t depth, std::string name) {
    FolderTreeRow r;
    r.id = id;
    r.depth = depth;
    r.name = std::move(name);
    r.has_target = true;
    return r;
}

// --- folder tree ---

TEST(TreeLayout, RowsIndentByDepthAndTheListFitsItsRoom) {
    // A row 280 wide and 22 high that starts at y 100. The last argument of row_parts is the
    // badge's width, and 0 leaves the badge empty so that the name takes its room.
    const QRect rect(0, 100, 280, 22);
    FolderTreeRow deep = tree_row(0, 3, "deep");
    const auto fs = tree_layout::row_parts(deep, true, rect, 0);
    EXPECT_EQ(fs.disclosure.left(), 52) << "depth 3 x 14 + 10";
    EXPECT_EQ(fs.disclosure.width(), 16);
    EXPECT_EQ(fs.icon.left(), 52 + 16 + 4);
    EXPECT_TRUE(fs.badge.isEmpty());
    EXPECT_EQ(fs.name.right() + 1, 280 - 12) << "12 in from the trailing edge";
    // With a badge of 30 the right end reads inwards: the badge ends at 280 - 12 = 268 and begins
    // at 238, and the name stops 6 before it, at 232.
    const auto archive = tree_layout::row_parts(deep, false, rect, 30);
    EXPECT_TRUE(archive.disclosure.isEmpty()) << "no disclosure cell inside an archive";
    EXPECT_EQ(archive.icon.left(), 52);
    EXPECT_EQ(archive.badge.right() + 1, 280 - 12);
    EXPECT_EQ(archive.name.right() + 1, archive.badge.left() - 6);
    // The indent is depth x 14 + 10, which this depth would push past the integer range. The depth
    // therefore has to be bounded before the multiplication, or the row would land at a negative
    // position.
    FolderTreeRow hostile = tree_row(0, INT64_MAX, "x");
    EXPECT_GE(tree_layout::row_parts(hostile, true, rect, 0).icon.left(), 0) << "no overflow";

    // The room is the height less 38, so 600 gives 562, and 100 gives 62, which the floor lifts to
    // 120. A content of 0 means not measured; an empty list that was measured has 12, its insets,
    // so the two stay apart. Three rows of 22 need 12 + 3 x 23 = 81, each with a gap of one pixel.
    const struct {
        const char* what;
        qreal max_height, content, expect;
    } heights[] = {
        {"not measured yet: the room", 600, 0, 562},
        {"never under 120", 100, 0, 120},
        {"an empty list: its insets", 600, tree_layout::content_height(0, 22), 12},
        {"a short list: exactly its rows", 600, tree_layout::content_height(3, 22), 12 + 3 * (22 + 1)},
        {"a long list: the room", 600, tree_layout::content_height(1000, 22), 562},
    };
    for (const auto& c : heights) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tree_layout::scroll_height(c.max_height, c.content), c.expect);
    }
    // The arguments are the scroll value, the view's height, and the row's top and bottom. The
    // view shows 100 to 300 here, so a row at 400 to 422 needs 422 - 200 = 222, the smallest move
    // that shows it whole.
    EXPECT_EQ(tree_layout::reveal_value(100, 200, 150, 172), 100) << "in view: no move";
    EXPECT_EQ(tree_layout::reveal_value(100, 200, 40, 62), 40) << "above: its top to the top";
    EXPECT_EQ(tree_layout::reveal_value(100, 200, 400, 422), 222) << "below: its bottom to the bottom";
}

// The comma is fixed and does not follow the user's locale. A negative count means unknown and
// gives an empty text, unlike 0, which is shown.
TEST(TreeLayout, CountBadgesGroupTheirDigitsAsTheTitleDoes) {
    const struct {
        std::int64_t count;
        const char* shown;
    } cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {100000, "100,000"}, {1234567, "1,234,567"},
        {INT64_MAX, "9,223,372,036,854,775,807"}, {-1, ""},
    };
    // A locale that groups otherwise changes nothing.
    const QLocale before;
    // German groups with dots, so text made through the default locale would differ here. The
    // default belongs to the whole process and has to be put back at the end, or later tests would
    // run under it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(tree_layout::badge_text(c.count), QString::fromLatin1(c.shown));
    }
    QLocale::setDefault(before);
}

// A folder tree panel over its own state and fake actions, with fades made instant for as long as
// the rig lives. That switch is shared by the process, so the destructor turns it off again, after
// the panel is gone.
struct TreeRig {
    TreeRig() {
        set_instant_fades(true);
        panel = std::make_unique<FolderTreePanelView>(state, actions);
        panel->set_room(400, 600);
    }
    ~TreeRig() {
        panel.reset();
        set_instant_fades(false);
    }
    // The order matters for the clicks that follow: the list needs its size and must be on screen,
    // and the pending events must have run, before visualRect gives positions that a mouse event
    // can use.
    void show() {
        panel->resize(panel->sizeHint());
        panel->show();
        panel->set_active(true);
        QApplication::processEvents();
    }
    // Asks the same layout function as the panel for the row's parts, so the tests hold no pixel
    // positions of their own. It reads the rows from the state, so a test has to set them first.
    QPoint point_in(int row, bool chevron) {
        QListView* list = panel->list();
        // A cell is one pixel taller than the row drawn in it, since the gap below belongs to the
        // cell. Taking that pixel off gives the rectangle that row_parts expects.
        const QRect rect = list->visualRect(panel->model()->index(row)).adjusted(0, 0, 0, -1);
        const auto parts = tree_layout::row_parts(state.tree_rows.get()[static_cast<std::size_t>(row)],
                                                  state.tree_uses_fs.get(), rect, 0);
        return chevron ? parts.disclosure.center() : parts.name.center();
    }
    void click(int row, bool chevron) {
        QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, point_in(row, chevron));
    }

    // The panel follows later changes to state and calls actions, so both must outlive it. They
    // are declared before it, and members are destroyed in reverse order.
    ObservedState state;
    FakeLeftPane actions;
    std::unique_ptr<FolderTreePanelView> panel;
};

// The chevron and the rest of the row are separate targets. A row without a target refuses to open
// but can still be expanded, and a loading row ignores its chevron, so five clicks leave three log
// lines. Rows are named by index because the shown text of a name that is not UTF-8 cannot be
// turned back into its path.
TEST(FolderTreePanel, TheChevronTogglesAndTheRowOpensByIndex) {
    TreeRig rig;
    FolderTreeRow parent = tree_row(0, 0, "photos");
    parent.has_children = true;
    FolderTreeRow child = tree_row(1, 1, "caf\xE9");  // shown lossy, opened by index
    FolderTreeRow locked = tree_row(2, 1, "no way");
    locked.has_target = false;
    locked.has_children = true;
    FolderTreeRow loading = tree_row(3, 1, "busy");
    loading.has_children = true;
    loading.loading = true;
    rig.state.tree_uses_fs.set(true);
    rig.state.tree_rows.set({parent, child, locked, loading});
    rig.show();

    rig.click(0, true);
    rig.click(1, false);
    rig.click(2, false);  // no target: disabled
    rig.click(2, true);   // its chevron still toggles
    rig.click(3, true);   // a spinner in place of the chevron
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"toggle 0", "activate 1", "toggle 2"}));

    // A press whose row changes before the release opens nothing.
    rig.actions.log.clear();
    QTest::mousePress(rig.panel->list()->viewport(), Qt::LeftButton, {}, rig.point_in(1, false));
    // Row 1 keeps its index, id and depth; only the name changes. Comparing the index at press and
    // release would not notice, and the release would open a folder that the user did not press.
    rig.state.tree_rows.set({parent, tree_row(1, 1, "other"), locked, loading});
    QTest::mouseRelease(rig.panel->list()->viewport(), Qt::LeftButton, {}, rig.point_in(1, false));
    EXPECT_TRUE(rig.actions.log.empty());

    // Inside an archive there is no chevron: the same spot belongs to the row.
    rig.state.tree_uses_fs.set(false);
    rig.state.tree_rows.set({parent, child});
    const QRect rect = rig.panel->list()->visualRect(rig.panel->model()->index(0)).adjusted(0, 0, 0, -1);
    // Passes true on purpose: with false the disclosure cell is empty and has no centre to click.
    // The point is where the chevron would be in a file system tree, and it must now open row 0.
    const QPoint where_chevron_was = tree_layout::row_parts(parent, true, rect, 0).disclosure.center();
    QTest::mouseClick(rig.panel->list()->viewport(), Qt::LeftButton, {}, where_chevron_was);
    EXPECT_EQ(rig.actions.log, std::vector<std::string>{"activate 0"});
}

// Height and width both follow the room given by set_room, within limits, and are worked out again
// on each change of the rows, the room or tree_width.
TEST(FolderTreePanel, SizesItselfAndShowsBadgesOnlyForCounts) {
    TreeRig rig;
    rig.state.tree_rows.set({});
    rig.show();
    EXPECT_EQ(rig.panel->scroll_height(), 12) << "an empty list is its insets";
    EXPECT_EQ(rig.panel->panel_width(), 280) << "the pane's width within the room";

    FolderTreeRow zero = tree_row(0, 0, "empty");
    zero.count = 0;
    FolderTreeRow none = tree_row(1, 0, "unknown");
    none.count = -1;
    const QFont font = rig.panel->list()->font();
    // Greater than 12 shows that there is a digit and not just padding. A count of 0 is a known
    // result, while -1 is unknown and takes no width at all.
    EXPECT_GT(rig.panel->delegate()->badge_width(zero, font), 12) << "a count of 0 shows its badge";
    EXPECT_EQ(rig.panel->delegate()->badge_width(none, font), 0);

    std::vector<FolderTreeRow> many;
    for (int i = 0; i < 1000; ++i) many.push_back(tree_row(i, 0, "f" + std::to_string(i)));
    rig.state.tree_rows.set(many);
    // A thousand rows need far more than the room, so the height is what 600 leaves after 38. With
    // a room of 100 that would be 62, and the floor of 120 takes over.
    EXPECT_EQ(rig.panel->scroll_height(), 600 - 38);
    rig.panel->set_room(400, 100);
    EXPECT_EQ(rig.panel->scroll_height(), 120) << "the floor";
    rig.state.tree_width.set(1000);
    EXPECT_EQ(rig.panel->panel_width(), 400) << "never wider than the room";
    // 200 lies under the limit of 233, so the tabs drop their titles. The tooltip then is what
    // still names the page.
    rig.state.tree_width.set(200);
    EXPECT_FALSE(rig.panel->tab_bar()->tabs()[0]->title_shown()) << "symbols only under 233";
    EXPECT_EQ(rig.panel->tab_bar()->tabs()[0]->toolTip(), "Folders");
}

// Guards against rounding: a list sized to its content that comes out one pixel short would show a
// scroll bar and cut the last row. Each case builds its own rig, so no scroll position carries
// over.
TEST(FolderTreePanel, AListThatFitsItsRoomHasNoScrollBar) {
    const struct {
        const char* what;
        int rows;
        bool scrolls;
    } cases[] = {
        {"one row", 1, false},
        {"a few rows", 4, false},
        {"a short tree", 12, false},
        {"more rows than the room", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TreeRig rig;
        std::vector<FolderTreeRow> rows;
        for (int i = 0; i < c.rows; ++i) rows.push_back(tree_row(i, 0, "f" + std::to_string(i)));
        rig.state.tree_rows.set(rows);
        rig.show();
        QListView* list = rig.panel->list();
        // QListView may put its layout off. Doing it now settles the scroll range before the bar's
        // visibility and maximum are read.
        list->doItemsLayout();
        QApplication::processEvents();
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), c.scrolls);
        if (c.scrolls) continue;
        EXPECT_EQ(list->verticalScrollBar()->maximum(), 0) << "nothing to scroll";
        // The bottom of a QRect is its last pixel, so a viewport of height h has room down to h -
        // 1.
        const QRect last = list->visualRect(rig.panel->model()->index(c.rows - 1));
        EXPECT_LE(last.bottom(), list->viewport()->height() - 1) << "the last row whole in the view";
    }
}

// A row below the view is brought up only until its bottom meets the view's bottom. The target is
// the end of a 200 ms animation, so the test compares the target and not the bar's present value.
TEST(FolderTreePanel, TheCurrentRowScrollsIntoViewWithTheLeastMove) {
    TreeRig rig;
    std::vector<FolderTreeRow> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(tree_row(i, 0, "f" + std::to_string(i)));
    rig.state.tree_rows.set(rows);
    rig.show();
    EXPECT_FALSE(rig.panel->scroll_target()) << "no current row: nothing moves";

    rows[250].is_current = true;
    rig.state.current_tree_path.set("/p/f250");
    rig.state.tree_rows.set(rows);  // the rows follow their path in the same refresh
    QApplication::processEvents();
    ASSERT_TRUE(rig.panel->scroll_target());
    const int row_h = rig.panel->delegate()->row_height(rig.panel->list()->font());
    const int view = rig.panel->list()->viewport()->height();
    // Rows are row_h + 1 apart, so row 250 ends at 250 x (row_h + 1) + row_h. With a row height of
    // 22 and, say, a view of 540 that is 5772 - 540 = 5232.
    EXPECT_EQ(*rig.panel->scroll_target(), 250 * (row_h + 1) + row_h - view) << "its bottom at the bottom";
    EXPECT_EQ(rig.panel->scroll_animation().duration(), 200);
    EXPECT_EQ(rig.panel->scroll_animation().endValue().toInt(), *rig.panel->scroll_target());

    // Hidden and shown again: the move comes once more on coming on screen.
    rig.panel->set_active(false);
    // Moves the list away from the current row while the page is hidden, so that becoming active
    // has a move to make again.
    rig.panel->list()->verticalScrollBar()->setValue(0);
    rig.panel->set_active(true);
    QApplication::processEvents();
    EXPECT_EQ(rig.panel->scroll_target(), 250 * (row_h + 1) + row_h - view);
}

// With left_tab at 0 the first tab stays silent and the second asks for "thumbnails"; with
// left_tab at 1 the roles swap and the first asks for "folder_tree". The bar only asks: nothing
// here changes left_tab except the test itself.
TEST(LeftPaneTabBar, ATabAsksForItsPageOnlyWhenAnotherIsShown) {
    ObservedState state;
    std::vector<std::string> log;
    LeftPaneTabBar bar(state, 0, "Close", [&](std::string_view id) { log.emplace_back(id); }, [&] { log.push_back("close"); },
                       6, 2);
    bar.resize(300, 36);
    state.left_tab.set(0);
    bar.tabs()[0]->click();
    bar.tabs()[1]->click();
    state.left_tab.set(1);
    bar.tabs()[1]->click();
    bar.tabs()[0]->click();
    bar.close_button()->click();
    EXPECT_EQ(log, (std::vector<std::string>{"thumbnails", "folder_tree", "close"}));
    // Still selected although left_tab is 1 by now. Selection comes from the page number 0 given
    // to the constructor, while left_tab only decides whether a click is worth a request.
    EXPECT_TRUE(bar.tabs()[0]->selected());
    // 36 less 6 above and below and 2 above and below, the two numbers given to the constructor:
    // 36 - 12 - 4 = 20.
    EXPECT_EQ(bar.tabs()[0]->height(), 36 - 12 - 4);
}

// --- thumbnail strip ---

// One-shots fired by hand.
struct FakeTimers {
    // Records the delay and the number of starts, and runs the callback only when the test calls
    // fire(). Starting again replaces the earlier callback, so one shot holds at most one pending
    // call.
    struct Shot final : OneShot {
        std::function<void()> fire_fn;
        int ms = 0;
        int starts = 0;
        bool on = false;
        void start(int m, std::function<void()> fire) override {
            ms = m;
            fire_fn = std::move(fire);
            on = true;
            ++starts;
        }
        void cancel() override { on = false; }
        bool running() const override { return on; }
        // Does nothing on a shot that was cancelled or has already fired, just as a real one-shot
        // would not go off. The flag falls before the call, so the callback finds the shot no
        // longer running.
        void fire() {
            if (!on) return;
            on = false;
            fire_fn();
        }
    };
    // Plain pointers to shots owned by whoever called the factory, in order of creation. They are
    // valid only while that owner lives.
    std::vector<Shot*> shots;
    // The returned function captures this, so the timers must stay in place for as long as it may
    // be called.
    OneShotFactory factory() {
        return [this] {
            auto shot = std::make_unique<Shot>();
            shots.push_back(shot.get());
            return shot;
        };
    }
};

// For the first case the box is 240 - 30 = 210 wide and two thirds of that high, 140; the pitch is
// 140 + 36 = 176, the strip 800 - 38 = 762, and 762 / 176 gives 4 whole rows. Widths under 96
// count as 96, hence 66. The strip keeps at least 160, where 160 / 176 would be no row, yet 1 is
// reported.
TEST(ThumbLayout, GeometryFollowsTheWidthTheRoomAndTheBreadcrumb) {
    const struct {
        const char* what;
        qreal max_width, tree_width, max_height;
        bool crumbs;
        qreal bw, bh, pitch, chrome, strip;
        std::int64_t rows;
    } cases[] = {
        {"the worked example", 400, 240, 800, false, 210, 140, 176, 38, 762, 4},
        {"narrower than 96", 400, 60, 800, false, 66, 44, 80, 38, 762, 9},
        {"the breadcrumb adds 33", 400, 240, 800, true, 210, 140, 176, 71, 729, 4},
        {"a room under C + 160", 400, 240, 150, false, 210, 140, 176, 38, 160, 1},
        {"the room caps the pane", 200, 280, 800, false, 170, 113, 149, 38, 762, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto g = thumb_layout::geometry(c.max_width, c.tree_width, c.max_height, c.crumbs);
        EXPECT_EQ(g.box_width, c.bw);
        EXPECT_EQ(g.box_height, c.bh);
        EXPECT_EQ(g.pitch, c.pitch);
        EXPECT_EQ(g.chrome, c.chrome);
        EXPECT_EQ(g.strip_height, c.strip);
        EXPECT_EQ(g.visible_rows, c.rows);
    }
    // The wider range reaches two screens of 4 rows each way: 10 - 8 = 2 and 14 + 8 = 22. At the
    // top 0 - 8 stops at 0, which matters because the indexes are unsigned once they reach the
    // actions.
    EXPECT_EQ(thumb_layout::viewport_report(10, 14, 4), (thumb_layout::Viewport{10, 14, 2, 22}));
    EXPECT_EQ(thumb_layout::viewport_report(0, 3, 4), (thumb_layout::Viewport{0, 3, 0, 11}));

    using F = thumb_layout::Follow;
    // Two screens of 4 rows make 8. From item 20 a glide reaches 28 and 12, both 8 away, while 29
    // is 9 away and jumps. A last item of -1 means that nothing was centred since the page was
    // shown, so there is no place to glide from.
    const struct {
        const char* what;
        std::int64_t item;
        std::uint64_t gen, animating;
        std::int64_t last;
        F expect;
    } follows[] = {
        {"no request", -1, 3, 0, 20, F::None},
        {"generation 0", 5, 0, 0, 20, F::None},
        {"the glide in flight", 28, 3, 3, 20, F::None},
        {"the first after showing", 28, 3, 0, -1, F::Jump},
        {"two screens away", 28, 3, 0, 20, F::Glide},
        {"one more", 29, 3, 0, 20, F::Jump},
        {"upwards", 12, 3, 0, 20, F::Glide},
    };
    // The 4 is the number of visible rows, which sets how far a glide may go.
    for (const auto& c : follows) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thumb_layout::follow_kind(c.item, c.gen, c.animating, c.last, 4), c.expect);
    }
}

// A strip of known geometry: a width of 240 in a room of 400 x 800 gives the pitch of 176 and the
// strip height of 762 that the scroll values below are built from. The page is shown but not yet
// active, so a test can prepare state before calling set_active.
struct StripRig {
    StripRig() {
        set_instant_fades(true);
        state.tree_width.set(240);
        panel = std::make_unique<ThumbnailsPanelView>(state, actions, timers.factory());
        panel->set_room(400, 800);
        panel->resize(panel->sizeHint());
        panel->show();
        QApplication::processEvents();
    }
    ~StripRig() {
        // The panel goes first, while state, actions and timers still exist. The pointers in
        // timers.shots dangle from here on, so report() and glide() must not be called afterwards.
        panel.reset();
        set_instant_fades(false);
    }
    // The panel creates two one-shots, this one for the viewport report and then the one for the
    // glide. Both accessors rely on that order; at() throws if a shot is missing.
    FakeTimers::Shot& report() { return *timers.shots.at(0); }
    FakeTimers::Shot& glide() { return *timers.shots.at(1); }
    // Item and generation are set before the sequence number, because it is the change of the
    // sequence that announces a request. The other way round the panel would act on the previous
    // item.
    void request(std::int64_t item, std::uint64_t gen) {
        state.thumb_scroll_item.set(item);
        state.thumb_scroll_gen.set(gen);
        state.thumb_scroll_seq.set(state.thumb_scroll_seq.get() + 1);
    }

    ObservedState state;
    FakeLeftPane actions;
    FakeTimers timers;
    std::unique_ptr<ThumbnailsPanelView> panel;
};

// Each change of the visible range restarts the delay, and only the range at the end is sent. A
// move within the same cells does not restart it.
TEST(ThumbnailsPanel, ReportsTheVisibleRangeOnce120MsAfterItSettles) {
    StripRig rig;
    rig.panel->set_active(true);
    EXPECT_FALSE(rig.panel->visible_range()) << "no items: no cells";
    EXPECT_FALSE(rig.report().running()) << "and no report";

    rig.state.thumb_count.set(1000);
    ASSERT_TRUE(rig.panel->visible_range());
    EXPECT_EQ(rig.panel->visible_range()->first, 0u);
    const std::size_t hi = rig.panel->visible_range()->second;
    // Row 4 begins at 4 x 176 = 704, still inside 762, and row 5 at 880, outside it. The last cell
    // counts even when it is only partly visible.
    EXPECT_EQ(hi, 4u) << "a 762-high strip over 176-high rows shows cells 0 to 4";
    EXPECT_EQ(rig.report().ms, 120);
    // Two more changes before it fires: still one report, of the last range.
    rig.panel->strip()->verticalScrollBar()->setValue(176 * 9);
    rig.panel->strip()->verticalScrollBar()->setValue(176 * 10);
    rig.panel->strip()->verticalScrollBar()->setValue(176 * 10 + 40);  // the same cells: no new start
    // One start for the first items, then one each for the moves to rows 9 and 10. At 1760 + 40
    // the strip still shows cells 10 to 14, as 1800 + 762 = 2562 is short of row 15 at 2640, so
    // the third move adds none.
    EXPECT_EQ(rig.report().starts, 3);
    rig.actions.log.clear();
    rig.report().fire();
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"viewport 10 14 2 22"}));
    // The shot is spent, so firing it again must not produce a second report.
    rig.report().fire();
    EXPECT_EQ(rig.actions.log.size(), 1u);

    // Hidden: nothing pending reports.
    rig.actions.log.clear();
    rig.panel->strip()->verticalScrollBar()->setValue(0);
    EXPECT_EQ(rig.actions.log, std::vector<std::string>{"user scrolled"});
    EXPECT_TRUE(rig.report().running());
    rig.panel->set_active(false);
    // Leaving the page cancelled the pending report. The single line left in the log is the "user
    // scrolled" from the move above.
    rig.report().fire();
    EXPECT_EQ(rig.actions.log.size(), 1u);
}

// Follows one strip through a jump, a glide, a repeat, a scroll by the user and a hidden page.
// Whoever sent a request waits for its "scroll done", so the log is compared whole: a missing or
// doubled line would show.
TEST(ThumbnailsPanel, FollowsScrollRequestsByGlideOrJumpAndReportsEachOnce) {
    StripRig rig;
    rig.state.thumb_count.set(1000);
    rig.request(20, 1);  // pending before the page shows
    rig.panel->set_active(true);
    // Only this line is logged although the scroll bar moved, so the panel tells its own moves
    // from the user's.
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"scroll done 1"})) << "the first lands at once";
    EXPECT_EQ(rig.panel->strip()->verticalScrollBar()->value(), rig.panel->centre_value(20));
    EXPECT_EQ(rig.panel->animating_gen(), 0u);

    rig.actions.log.clear();
    rig.request(28, 2);
    EXPECT_EQ(rig.panel->animating_gen(), 2u) << "28 is two screens from 20: a glide";
    // The glide's end comes from this one-shot and not from an animation signal, so the test
    // decides when it is over.
    EXPECT_EQ(rig.glide().ms, 140);
    // Raises the sequence while item and generation stay the same. Generation 2 is already
    // gliding, so it is not started a second time.
    rig.state.thumb_scroll_seq.set(rig.state.thumb_scroll_seq.get() + 1);  // the same request again
    rig.panel->strip()->verticalScrollBar()->setValue(5);                 // the user, mid-glide
    EXPECT_TRUE(rig.actions.log.empty()) << "neither repeated nor taken for the user's";
    // The end of the glide puts the strip at the centre of item 28 even though the bar was moved
    // to 5 on the way.
    rig.glide().fire();
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"scroll done 2"}));
    EXPECT_EQ(rig.panel->strip()->verticalScrollBar()->value(), rig.panel->centre_value(28));
    // With no glide in flight the same kind of move is the user's again and is reported as such.
    rig.panel->strip()->verticalScrollBar()->setValue(rig.panel->centre_value(28) + 10);
    EXPECT_EQ(rig.actions.log.back(), "user scrolled");

    rig.actions.log.clear();
    // 37 - 28 = 9, one more than the two screens of 8, so it lands and reports at once without the
    // glide timer.
    rig.request(37, 3);
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"scroll done 3"})) << "nine rows away: a jump";

    // Hidden mid-glide: the glide ends and reports once; shown again, the last request lands anew.
    rig.actions.log.clear();
    rig.request(40, 4);
    // Item 40 is 3 from 37, so a glide had begun. Hiding ends it and reports it, and it must also
    // stop the one-shot: the fire() that follows would otherwise log generation 4 twice.
    rig.panel->set_active(false);
    rig.glide().fire();
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"scroll done 4"}));
    // Showing the page forgets the last centred item, so the pending request counts as the first
    // after showing and jumps. That is why a second line for generation 4 is right here.
    rig.panel->set_active(true);
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"scroll done 4", "scroll done 4"}));
    EXPECT_EQ(rig.panel->last_centered(), 40);
}

// Growing the count must add rows to the model rather than rebuild it, since a rebuilt list would
// go back to the top. The position 176 x 50 = 8800 is within reach of 100 items already, so a
// change in it could only come from the update.
TEST(ThumbnailsPanel, AScanExtendingTheListKeepsThePlaceAndClicksNameTheItem) {
    StripRig rig;
    rig.state.thumb_count.set(100);
    rig.panel->set_active(true);
    rig.panel->strip()->verticalScrollBar()->setValue(176 * 50);
    rig.state.thumb_count.set(10000);
    QApplication::processEvents();
    EXPECT_EQ(rig.panel->strip()->verticalScrollBar()->value(), 176 * 50);
    rig.actions.log.clear();
    QListView* strip = rig.panel->strip();
    // Row 51 starts one pitch below the top of the view, so its centre is certain to be visible.
    // The click reports the item's index in the list, not its place on screen.
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualRect(rig.panel->model()->index(51)).center());
    EXPECT_EQ(rig.actions.log, (std::vector<std::string>{"click 51"}));
    rig.state.thumb_count.set(0);
    QApplication::processEvents();
    EXPECT_FALSE(rig.panel->visible_range());
}

// --- the image cache ---

struct FakePixels final : ThumbPixelSource {
    // Generations by item, with 1 for those not listed. A test raises one to say that the picture
    // has changed, or sets 0 to say that there is none.
    std::map<std::size_t, std::uint64_t> gens;
    // Counts the calls that hand over pixels, the costly part, which is how a test sees whether
    // the cache answered by itself.
    int copies = 0;
    bool short_buffer = false;
    std::uint64_t thumb_gen(std::size_t i) override {
        auto it = gens.find(i);
        return it == gens.end() ? 1 : it->second;
    }
    std::uint32_t thumb_width(std::size_t) override { return 2; }
    std::uint32_t thumb_height(std::size_t) override { return 1; }
    std::vector<std::uint8_t> thumb_rgba(std::size_t) override {
        ++copies;
        // An image of 2 x 1 pixels at 4 bytes each needs 8 bytes; 7 makes a buffer that does not
        // match its size.
        return std::vector<std::uint8_t>(short_buffer ? 7 : 8, 200);
    }
};

// The cache holds up to 96 images. The 97th trims it to the 64 nearest the item just asked for,
// not to the most recently used ones, since the strip shows neighbours. A cached image is reused
// only while its generation is unchanged.
TEST(ThumbImageCache, KeepsTheNearestImagesAndAsksOnlyForNewGenerations) {
    ThumbImageCache cache;
    FakePixels px;
    for (std::size_t i = 0; i < 96; ++i) ASSERT_FALSE(cache.image(i, px).isNull());
    EXPECT_EQ(px.copies, 96);
    EXPECT_EQ(cache.image(5, px).format(), QImage::Format_RGBA8888);
    EXPECT_EQ(px.copies, 96) << "same generation: no copy";
    ASSERT_FALSE(cache.image(500, px).isNull());
    // 500 itself and the 63 nearest below it: 95 - 33 + 1 = 63, together 64. items() comes in
    // ascending order, so the expected list is sorted before the comparison.
    std::vector<std::size_t> kept = {500};
    for (std::size_t i = 33; i <= 95; ++i) kept.push_back(i);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(cache.items(), kept) << "500, then 95 down to 33";

    // Ties at equal distance keep the lower index.
    cache.clear();
    for (std::size_t i = 0; i <= 96; ++i) cache.image(i, px);  // the 97th trims around 96
    cache.clear();
    for (std::size_t i = 1; i <= 96; ++i) cache.image(i, px);
    // Already cached, so the count stays at 96 and nothing is trimmed around 48.
    cache.image(48, px);
    ASSERT_EQ(cache.size(), 96u);
    // The entries are now 0 to 96, and the 64 nearest 0 are 0 to 63. Being at one end, this trim
    // has no ties.
    cache.image(0, px);  // 97 entries: trim around 0
    EXPECT_EQ(cache.items().back(), 63u);
    cache.clear();
    for (std::size_t i = 0; i <= 95; ++i) cache.image(i, px);
    px.gens[200] = 1;
    cache.clear();
    for (std::size_t i = 17; i <= 112; ++i) cache.image(i, px);  // 96 entries, 17..112
    cache.image(64, px);  // cached already: no trim
    px.gens[64] = 2;
    // The new picture replaces the old one under the same index. Counting it as an added entry
    // would reach 97 and trim.
    cache.image(64, px);  // a new generation of a cached item: still 96
    EXPECT_EQ(cache.size(), 96u);
    // 200 takes one place, and 112 down to 50 are the other 63.
    cache.image(200, px);  // 97: the 64 nearest 200 are 200 and 112 down to 50
    EXPECT_EQ(cache.items().front(), 50u);
    cache.clear();
    for (std::size_t i = 0; i <= 95; ++i) cache.image(i * 2, px);  // even 0..190
    // The distances from 95 are odd and come in pairs. 95 and the 31 pairs at distances 1 to 61
    // make 63 entries, so one place is left for the two at distance 63, and the lower index takes
    // it. The upper end is then 95 + 61 = 156.
    cache.image(95, px);  // odd, in the middle: 97 entries, ties on both sides
    const auto items = cache.items();
    ASSERT_EQ(items.size(), 64u);
    EXPECT_EQ(items.front(), 32u) << "distance 63 both ways: 32 kept, 158 dropped";
    EXPECT_EQ(items.back(), 156u);

    px.gens[7] = 0;
    EXPECT_TRUE(cache.image(7, px).isNull()) << "generation 0: no image, whatever is cached";
    // A new generation with a short buffer. The answer is a null image, and the failure is not
    // remembered, so a later request with a good buffer can succeed without a further change of
    // generation.
    px.gens[9] = 5;
    px.short_buffer = true;
    const int before = px.copies;
    EXPECT_TRUE(cache.image(9, px).isNull());
    EXPECT_TRUE(cache.image(9, px).isNull());
    EXPECT_EQ(px.copies, before + 2) << "a bad buffer is not cached: asked again";
}

// --- breadcrumb bar ---

TEST(BreadcrumbBar, FitsTheNewestCrumbsAndOverflowsTheRest) {
    using breadcrumb_layout::first_visible;
    const struct {
        const char* what;
        std::vector<qreal> widths;
        qreal available;
        std::size_t first;
    } cases[] = {
        {"no crumbs", {}, 100, 0},
        {"one crumb wider than the row", {500}, 100, 0},
        {"everything fits", {40, 60, 60, 80}, 400, 0},
        // /Users/ann/Pictures with room for ann and Pictures: 80 + 15 + 60 = 155, + 41 reserve.
        {"room for the last two", {40, 60, 60, 80}, 196, 2},
        {"one short of the reserve", {40, 60, 60, 80}, 195, 3},
        // All but the root fit with the reserve; the root fits without it: no menu.
        {"the root needs no reserve", {40, 60, 60, 80}, 40 + 15 + 60 + 15 + 60 + 15 + 80, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 15 is the width of a separator and 26 that of the overflow button; together they are the
        // reserve of 41 kept while older crumbs are hidden. 80 + 15 + 60 + 41 = 196 just fits two
        // crumbs, and 195 leaves only the last. The full row is 285 and needs no reserve. The
        // newest crumb is shown even if it is too wide.
        EXPECT_EQ(first_visible(c.widths, c.available, 15, 26), c.first);
    }
}

// A crumb carries the path's raw bytes beside its shown text. The byte E9 or E4 alone is not valid
// UTF-8 and is drawn as a replacement character, so a path rebuilt from the text would name
// another folder.
TEST(BreadcrumbBar, ACrumbOpensItsFolderByItsBytes) {
    ObservedState state;
    FakeLeftPane actions;
    FolderBreadcrumbView bar(state, actions);
    // Wide enough for the five crumbs, so the first half of the test involves no overflow menu.
    bar.set_width(2000);
    EXPECT_EQ(bar.accessibleName(), "Current folder: ");
    state.breadcrumb_path.set("/home/ann/G\xE4rten/2024");
    ASSERT_EQ(bar.visible().size(), 5u);
    EXPECT_FALSE(bar.overflow_button());
    const auto buttons = bar.crumb_buttons();
    std::vector<bool> clickable;
    for (CrumbButton* b : buttons) clickable.push_back(b->clickable());
    EXPECT_EQ(clickable, (std::vector<bool>{false, false, true, true, false})) << "root, top level, current";
    EXPECT_TRUE(buttons.back()->current());
    EXPECT_EQ(buttons[3]->toolTip(), QString::fromUtf8("Open “G\uFFFDrten”"));
    buttons[3]->click();
    // The last crumb is the folder already open; clicking it must add nothing to the log.
    buttons[4]->click();
    EXPECT_EQ(actions.log, (std::vector<std::string>{"open /home/ann/G\xE4rten"}));
    EXPECT_EQ(bar.accessibleName(), "Current folder: 2024");

    // Narrow: the oldest go into the menu, nearest first, the unclickable ones disabled.
    state.breadcrumb_path.set("/media/ann/CARD/DCIM/100");
    // Room for exactly the last two crumbs, a separator and the reserve of 41, plus 24 that the
    // bar does not give to crumbs. The widths are measured because they depend on the font, and
    // rounded up so that a fraction cannot push DCIM out.
    bar.set_width(24 + static_cast<int>(std::ceil(breadcrumb_layout::crumb_width("DCIM") + 15 +
                                                   breadcrumb_layout::crumb_width("100") + 41)));
    ASSERT_TRUE(bar.overflow_button());
    EXPECT_EQ(bar.visible(), (std::vector<Crumb>{{"DCIM", "/media/ann/CARD/DCIM"}, {"100", "/media/ann/CARD/DCIM/100"}}));
    const auto items = bar.overflow_button()->menu()->actions();
    QStringList names;
    std::vector<bool> enabled;
    for (QAction* a : items) {
        names << a->text();
        enabled.push_back(a->isEnabled());
    }
    // The menu reads outwards from the first visible crumb, so the nearest parent comes first and
    // the root last.
    EXPECT_EQ(names, (QStringList{"CARD", "ann", "media", "/"}));
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, false})) << "a mount point and above";
    state.breadcrumb_path.set("/");
    EXPECT_EQ(bar.visible().size(), 1u);
    EXPECT_FALSE(bar.overflow_button()) << "the root alone never overflows";
}

// --- the core model's refresh, on the main road ---

class LeftPaneRoad : public ::testing::Test {
protected:
    // Builds the real model over a headless core of 800 x 600, then a root view on the model's
    // state and actions. The model has to exist first because the view is built from it.
    LeftPaneRoad() {
        set_instant_fades(true);
        auto handle = std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(800, 600, 1.0f));
        const std::vector<std::string> args = {"vorla"};
        model = std::make_unique<CoreModel>(std::move(handle), args, "test");
        root = std::make_unique<RootView>(model->state(), model->overlay_actions(), new QWidget);
        root->resize(1000, 700);
    }
    ~LeftPaneRoad() override {
        // The reverse of the construction: the view uses the model's state and actions, so it must
        // go while they still exist.
        root.reset();
        model.reset();
        set_instant_fades(false);
    }
    // Frames as the pump runs them, until `done` or a generous bound.
    template <class Done>
    bool frames_until(Done done) {
        // A bound in time and not in frames, since scanning runs on worker threads of unknown
        // speed. On timeout the result is false and the caller's assertion fails instead of
        // hanging. The condition is tested after each frame, so at least one frame runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            model->pump();
            QApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the workers' turn
        }
        return false;
    }
    // Searched for on each call, and null while no pane exists, which the tests check before using
    // it.
    LeftPaneView* pane() { return root->left_pane_host()->findChild<LeftPaneView*>(); }

    kz::testing::TempTree t;
    std::unique_ptr<CoreModel> model;
    std::unique_ptr<RootView> root;
};

// Follows the folder's bytes along the whole way: from the disk through the core's tree to the
// row, the click, the core again and the observed state. The name on screen is lossy, so the click
// must travel as a row index.
TEST_F(LeftPaneRoad, ATreeRowWhoseNameIsNotUtf8OpensThatVeryFolder) {
    // The byte E9 on its own is not valid UTF-8, so the row shows "caf" and U+FFFD. The file
    // system has to accept such a name for the folder to be created at all.
    const std::string bad = "caf\xE9";
    const std::filesystem::path top = t.root() / "top";
    t.file("top/" + bad + "/1.jpg");
    t.file("top/cafe/1.jpg");  // a neighbour that a lossy round trip could land on
    t.file("top/ok/1.jpg");
    model->open_paths({(top / "ok").native()});
    // Opening works in the background, so the pane is not asked for until the core has arrived at
    // the folder.
    ASSERT_TRUE(frames_until([&] { return model->core().tree_current_path() == (top / "ok").native(); }));
    model->menu_action("folder_tree");
    ASSERT_TRUE(pane());
    const auto& rows = model->state().tree_rows;
    std::optional<int> row;
    // Rows arrive as the workers list folders, so the search runs again after each frame. rows
    // refers to the observed value and not to a copy, which lets get() see the newest list. The
    // row's id serves as its index below.
    ASSERT_TRUE(frames_until([&] {
        for (const FolderTreeRow& r : rows.get())
            if (r.name == "caf\uFFFD") row = static_cast<int>(r.id);
        return row.has_value();
    }));
    EXPECT_TRUE(model->state().tree_visible.get());
    EXPECT_EQ(model->state().current_tree_path.get(), (top / "ok").native());
    // Gives the pane its size at once; without it the positions read below could belong to an
    // earlier layout.
    root->relayout();
    QApplication::processEvents();
    FolderTreePanelView* tree = pane()->tree();
    ASSERT_EQ(pane()->page(), tree);
    ASSERT_FALSE(root->left_pane_host()->isHidden());

    QListView* list = tree->list();
    // Has to come before visualRect: a row outside the viewport has a rectangle that no click can
    // reach.
    list->scrollTo(tree->model()->index(*row));
    const QRect rect = list->visualRect(tree->model()->index(*row)).adjusted(0, 0, 0, -1);
    const auto parts = tree_layout::row_parts(rows.get()[static_cast<std::size_t>(*row)], true, rect, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, parts.name.center());
    // Compares with the original bytes, so landing in "cafe" or in a folder named after the
    // replacement character would not pass.
    EXPECT_TRUE(frames_until([&] { return model->core().tree_current_path() == (top / bad).native(); }));
    EXPECT_EQ(model->state().current_tree_path.get(), (top / bad).native()) << "the observed path is the bytes";
}

// Checks the copy of the core's state that the strip reads. A scroll request moves from the core
// into the state once, and the core is left without it.
TEST_F(LeftPaneRoad, TheStripTakesTheCoresStateAndItsScrollRequestsOnce) {
    const std::filesystem::path top = t.root() / "G\xE4rten";
    for (int i = 0; i < 5; ++i) t.file("G\xE4rten/" + std::to_string(i) + ".jpg");
    model->open_paths({top.native()});
    // Waits for the scan to find the five files, so that the counts compared below are final.
    ASSERT_TRUE(frames_until([&] { return model->core().thumb_count() == 5; }));
    model->menu_action("thumbnails");
    ASSERT_TRUE(frames_until([&] { return model->state().thumbs_visible.get(); }));
    const ObservedState& s = model->state();
    EXPECT_EQ(s.left_tab.get(), 1);
    EXPECT_EQ(s.thumb_count.get(), 5);
    EXPECT_EQ(s.thumb_current.get(), 0);
    EXPECT_EQ(s.breadcrumb_path.get(), top.native()) << "the folder's bytes, for the crumbs";
    EXPECT_EQ(pane()->page(), reinterpret_cast<QWidget*>(pane()->thumbs()));
    EXPECT_GE(s.thumb_scroll_seq.get(), 1u) << "the strip is asked to show the current item";
    // -1 is the core's mark for no request. If the item stayed there, each refresh would raise the
    // sequence and the strip would keep scrolling back to the current item.
    EXPECT_EQ(model->core().thumb_scroll_item(), -1) << "the request was taken";

    // The same action hides the page when it is already showing.
    model->menu_action("thumbnails");
    ASSERT_TRUE(frames_until([&] { return !model->state().thumbs_visible.get(); }));
    // Hiding the strip also empties the image cache, so its pictures take no memory while nobody
    // sees them.
    EXPECT_EQ(model->thumb_images().size(), 0u);
    EXPECT_EQ(s.left_tab.get(), 1) << "the tab is read while hidden too";
}

}  // namespace
}  // namespace kz::shell
