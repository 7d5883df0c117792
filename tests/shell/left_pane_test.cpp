// The left pane: the folder tree's layout and clicks, the thumbnail strip's geometry, viewport
// reports and scroll following, the image cache, the breadcrumb bar, and the core model's refresh
// of them, offscreen with fake actions and injected timers; and on the main road, a folder whose
// name is not UTF-8 opened from its tree row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <thread>

#include "../source/temp_tree.h"
#include "engine/app_core.h"
#include "shell/core_model.h"
#include "shell/panel_chrome.h"
#include "shell/panels/folder_tree_panel.h"
#include "shell/panels/left_pane_tab_bar.h"
#include "shell/panels/left_pane_view.h"
#include "shell/panels/thumb_image_cache.h"

namespace kz::shell {
namespace {

struct FakeLeftPane final : LeftPaneActions {
    std::vector<std::string> log;
    std::map<std::size_t, ThumbCellInfo> cells;
    std::map<std::size_t, QImage> images;
    void menu_action(std::string_view id) override { log.push_back("menu " + std::string(id)); }
    void resize_cursor(bool on) override { log.push_back(on ? "resize cursor" : "arrow cursor"); }
    void tree_activate(std::size_t row) override { log.push_back("activate " + std::to_string(row)); }
    void tree_toggle(std::size_t row) override { log.push_back("toggle " + std::to_string(row)); }
    void open_tree_folder(std::string_view path) override { log.push_back("open " + std::string(path)); }
    ThumbCellInfo thumb_cell(std::size_t item) override {
        auto it = cells.find(item);
        return it == cells.end() ? ThumbCellInfo{"item " + std::to_string(item)} : it->second;
    }
    QImage thumb_image(std::size_t item) override {
        auto it = images.find(item);
        return it == images.end() ? QImage() : it->second;
    }
    QImage door_artwork() override { return {}; }
    void thumb_click(std::size_t item) override { log.push_back("click " + std::to_string(item)); }
    void thumbs_set_viewport(std::size_t a, std::size_t b, std::size_t c, std::size_t d) override {
        log.push_back("viewport " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                      std::to_string(d));
    }
    void thumbs_user_scrolled() override { log.push_back("user scrolled"); }
    void thumbs_scroll_done(std::uint64_t gen) override { log.push_back("scroll done " + std::to_string(gen)); }
};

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
    const QRect rect(0, 100, 280, 22);
    FolderTreeRow deep = tree_row(0, 3, "deep");
    const auto fs = tree_layout::row_parts(deep, true, rect, 0);
    EXPECT_EQ(fs.disclosure.left(), 52) << "depth 3 x 14 + 10";
    EXPECT_EQ(fs.disclosure.width(), 16);
    EXPECT_EQ(fs.icon.left(), 52 + 16 + 4);
    EXPECT_TRUE(fs.badge.isEmpty());
    EXPECT_EQ(fs.name.right() + 1, 280 - 12) << "12 in from the trailing edge";
    const auto archive = tree_layout::row_parts(deep, false, rect, 30);
    EXPECT_TRUE(archive.disclosure.isEmpty()) << "no disclosure cell inside an archive";
    EXPECT_EQ(archive.icon.left(), 52);
    EXPECT_EQ(archive.badge.right() + 1, 280 - 12);
    EXPECT_EQ(archive.name.right() + 1, archive.badge.left() - 6);
    FolderTreeRow hostile = tree_row(0, INT64_MAX, "x");
    EXPECT_GE(tree_layout::row_parts(hostile, true, rect, 0).icon.left(), 0) << "no overflow";

    const struct {
        const char* what;
        qreal max_height, content, expect;
    } heights[] = {
        {"not measured yet: the room", 600, 0, 562},
        {"never under 120", 100, 0, 120},
        {"an empty list: its insets", 600, tree_layout::content_height(0, 22), 12},
        {"a short list: exactly its rows", 600, tree_layout::content_height(3, 22), 12 + 3 * 22 + 2},
        {"a long list: the room", 600, tree_layout::content_height(1000, 22), 562},
    };
    for (const auto& c : heights) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tree_layout::scroll_height(c.max_height, c.content), c.expect);
    }
    EXPECT_EQ(tree_layout::reveal_value(100, 200, 150, 172), 100) << "in view: no move";
    EXPECT_EQ(tree_layout::reveal_value(100, 200, 40, 62), 40) << "above: its top to the top";
    EXPECT_EQ(tree_layout::reveal_value(100, 200, 400, 422), 222) << "below: its bottom to the bottom";
}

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
    void show() {
        panel->resize(panel->sizeHint());
        panel->show();
        panel->set_active(true);
        QApplication::processEvents();
    }
    QPoint point_in(int row, bool chevron) {
        QListView* list = panel->list();
        const QRect rect = list->visualRect(panel->model()->index(row)).adjusted(0, 0, 0, -1);
        const auto parts = tree_layout::row_parts(state.tree_rows.get()[static_cast<std::size_t>(row)],
                                                  state.tree_uses_fs.get(), rect, 0);
        return chevron ? parts.disclosure.center() : parts.name.center();
    }
    void click(int row, bool chevron) {
        QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, point_in(row, chevron));
    }

    ObservedState state;
    FakeLeftPane actions;
    std::unique_ptr<FolderTreePanelView> panel;
};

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
    rig.state.tree_rows.set({parent, tree_row(1, 1, "other"), locked, loading});
    QTest::mouseRelease(rig.panel->list()->viewport(), Qt::LeftButton, {}, rig.point_in(1, false));
    EXPECT_TRUE(rig.actions.log.empty());

    // Inside an archive there is no chevron: the same spot belongs to the row.
    rig.state.tree_uses_fs.set(false);
    rig.state.tree_rows.set({parent, child});
    const QRect rect = rig.panel->list()->visualRect(rig.panel->model()->index(0)).adjusted(0, 0, 0, -1);
    const QPoint where_chevron_was = tree_layout::row_parts(parent, true, rect, 0).disclosure.center();
    QTest::mouseClick(rig.panel->list()->viewport(), Qt::LeftButton, {}, where_chevron_was);
    EXPECT_EQ(rig.actions.log, std::vector<std::string>{"activate 0"});
}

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
    EXPECT_GT(rig.panel->delegate()->badge_width(zero, font), 12) << "a count of 0 shows its badge";
    EXPECT_EQ(rig.panel->delegate()->badge_width(none, font), 0);

    std::vector<FolderTreeRow> many;
    for (int i = 0; i < 1000; ++i) many.push_back(tree_row(i, 0, "f" + std::to_string(i)));
    rig.state.tree_rows.set(many);
    EXPECT_EQ(rig.panel->scroll_height(), 600 - 38);
    rig.panel->set_room(400, 100);
    EXPECT_EQ(rig.panel->scroll_height(), 120) << "the floor";
    rig.state.tree_width.set(1000);
    EXPECT_EQ(rig.panel->panel_width(), 400) << "never wider than the room";
    rig.state.tree_width.set(200);
    EXPECT_FALSE(rig.panel->tab_bar()->tabs()[0]->title_shown()) << "symbols only under 233";
    EXPECT_EQ(rig.panel->tab_bar()->tabs()[0]->toolTip(), "Folders");
}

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
    EXPECT_EQ(*rig.panel->scroll_target(), 250 * (row_h + 1) + row_h - view) << "its bottom at the bottom";
    EXPECT_EQ(rig.panel->scroll_animation().duration(), 200);
    EXPECT_EQ(rig.panel->scroll_animation().endValue().toInt(), *rig.panel->scroll_target());

    // Hidden and shown again: the move comes once more on coming on screen.
    rig.panel->set_active(false);
    rig.panel->list()->verticalScrollBar()->setValue(0);
    rig.panel->set_active(true);
    QApplication::processEvents();
    EXPECT_EQ(rig.panel->scroll_target(), 250 * (row_h + 1) + row_h - view);
}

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
    EXPECT_TRUE(bar.tabs()[0]->selected());
    EXPECT_EQ(bar.tabs()[0]->height(), 36 - 12 - 4);
}

// --- the core model's refresh, on the main road ---

class LeftPaneRoad : public ::testing::Test {
protected:
    LeftPaneRoad() {
        set_instant_fades(true);
        auto handle = std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(800, 600, 1.0f));
        const std::vector<std::string> args = {"vorla"};
        model = std::make_unique<CoreModel>(std::move(handle), args, "test");
        root = std::make_unique<RootView>(model->state(), model->overlay_actions(), new QWidget);
        root->resize(1000, 700);
    }
    ~LeftPaneRoad() override {
        root.reset();
        model.reset();
        set_instant_fades(false);
    }
    // Frames as the pump runs them, until `done` or a generous bound.
    template <class Done>
    bool frames_until(Done done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            model->pump();
            QApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the workers' turn
        }
        return false;
    }
    LeftPaneView* pane() { return root->left_pane_host()->findChild<LeftPaneView*>(); }

    kz::testing::TempTree t;
    std::unique_ptr<CoreModel> model;
    std::unique_ptr<RootView> root;
};

TEST_F(LeftPaneRoad, ATreeRowWhoseNameIsNotUtf8OpensThatVeryFolder) {
    const std::string bad = "caf\xE9";
    const std::filesystem::path top = t.root() / "top";
    t.file("top/" + bad + "/1.jpg");
    t.file("top/cafe/1.jpg");  // a neighbour that a lossy round trip could land on
    t.file("top/ok/1.jpg");
    model->open_paths({(top / "ok").native()});
    ASSERT_TRUE(frames_until([&] { return model->core().tree_current_path() == (top / "ok").native(); }));
    model->menu_action("folder_tree");
    ASSERT_TRUE(pane());
    const auto& rows = model->state().tree_rows;
    std::optional<int> row;
    ASSERT_TRUE(frames_until([&] {
        for (const FolderTreeRow& r : rows.get())
            if (r.name == "caf\uFFFD") row = static_cast<int>(r.id);
        return row.has_value();
    }));
    EXPECT_TRUE(model->state().tree_visible.get());
    EXPECT_EQ(model->state().current_tree_path.get(), (top / "ok").native());
    root->relayout();
    QApplication::processEvents();
    FolderTreePanelView* tree = pane()->tree();
    ASSERT_EQ(pane()->page(), tree);
    ASSERT_FALSE(root->left_pane_host()->isHidden());

    QListView* list = tree->list();
    list->scrollTo(tree->model()->index(*row));
    const QRect rect = list->visualRect(tree->model()->index(*row)).adjusted(0, 0, 0, -1);
    const auto parts = tree_layout::row_parts(rows.get()[static_cast<std::size_t>(*row)], true, rect, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, parts.name.center());
    EXPECT_TRUE(frames_until([&] { return model->core().tree_current_path() == (top / bad).native(); }));
    EXPECT_EQ(model->state().current_tree_path.get(), (top / bad).native()) << "the observed path is the bytes";
}

}  // namespace
}  // namespace kz::shell
