// The row tree as the frame keeps it: built when the folder changes, drawn by the HUD or stored for the
// shell, hovered and clicked, throttled while a key races through folders.

#include <gtest/gtest.h>

#include <thread>

#include "../../hud/hud_fixture.h"
#include "../../source/temp_tree.h"
#include "../mem_source.h"
#include "../recording_renderer.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::RecordingRenderer;

TEST(TreeGeometry, MarginsPaddingAndSizeFollowTheSurfaceAndScale) {
    auto g = folder_tree::tree_geometry(std::pair{2560u, 1440u}, 1440, 2.0f);
    EXPECT_EQ(g.margin, 22u);
    EXPECT_EQ(g.avail, 1396);
    EXPECT_EQ(g.pad, 14u);
    EXPECT_FLOAT_EQ(g.size, 30.0f);
    g = folder_tree::tree_geometry(std::nullopt, 600, 1.0f);
    EXPECT_EQ(g.margin, 12u);
    EXPECT_EQ(folder_tree::tree_geometry(std::nullopt, 10, 1.0f).avail, 1);
}

class RowTree : public ::testing::Test {
protected:
    void SetUp() override {
        core = AppCore::headless(800, 600, 1.0f);
        auto r = std::make_unique<RecordingRenderer>();
        renderer = r.get();
        core->attach_renderer(std::move(r));
        core->panels.hud = hud::testing::dejavu_hud();
        t0 = core->now();
        for (const char* f : {"p/A/1.jpg", "p/A/2.jpg", "p/B/1.jpg", "p/C/1.jpg", "p/D/x/1.jpg"}) files.push_back(t.file(f));
        core->rebuild_playlist(std::make_shared<const source::FsSource>(files), t.root() / "p", t.root() / "p", true, 0);
        core->effects.clear();
    }

    std::size_t trees() const { return renderer->count("set_tree"); }
    void show(std::size_t item) { core->content.displayed = item; }
    void frame(Instant at, bool holding = false) {
        core->input.event_time = at;
        core->tick_folder_tree(holding);
    }
    // Frames until the full tree's answer was taken in.
    void settle(Instant at) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (core->content.tree_io && std::chrono::steady_clock::now() < until) {
            frame(at);
            std::this_thread::yield();
        }
    }

    kz::testing::TempTree t;
    std::vector<fs::path> files;
    std::unique_ptr<AppCore> core;
    RecordingRenderer* renderer = nullptr;
    Instant t0;
};

TEST_F(RowTree, AFolderChangeShowsTheImmediateTreeThenTheFullOneOnce) {
    core->toggle_folder_tree();
    ASSERT_TRUE(core->content.tree_panel);
    EXPECT_EQ(trees(), 1u);
    const std::string sig = core->folder_sig();
    EXPECT_EQ(core->panels.last_folder_sig, sig + "|lite");
    ASSERT_TRUE(core->content.tree_io);
    settle(t0);
    EXPECT_EQ(core->panels.last_folder_sig, sig);
    EXPECT_EQ(trees(), 2u);
    // The full tree lists the disk: A's row carries its count from the playlist (recursive scan).
    const auto& rows = core->content.tree_panel->rows;
    auto a = std::find_if(rows.begin(), rows.end(), [](const hud::TreeRow& r) { return r.name == "A"; });
    ASSERT_NE(a, rows.end());
    EXPECT_TRUE(a->current);
    EXPECT_EQ(a->count, 2u);

    frame(t0 + milliseconds(16));
    EXPECT_EQ(trees(), 2u);  // nothing changed, nothing built
    show(1);                 // same folder
    frame(t0 + milliseconds(32));
    EXPECT_EQ(trees(), 2u);
    show(2);  // another folder
    frame(t0 + milliseconds(48));
    EXPECT_EQ(trees(), 3u);
    EXPECT_EQ(core->panels.last_folder_sig, core->folder_sig() + "|lite");
}

// A tree taller than the window reaches down to the HUD's info line when the line sits at its side: it is
// drawn again, shorter by the line's height and the gap. A line elsewhere leaves it as it was.
TEST_F(RowTree, ATallTreeKeepsClearOfAnInfoLineBelowIt) {
    core->surface.height = 120;  // avail 100 at margin 10: the rows do not fit
    core->toggle_folder_tree();
    settle(t0);
    ASSERT_TRUE(core->content.tree_panel);
    const std::uint32_t full = core->content.tree_panel->height;
    const std::uint32_t tree_w = core->content.tree_panel->width;
    ASSERT_GT(full, 64u);
    const struct {
        InfoLineAlign align;
        std::uint32_t line_w;
        bool cut;
    } cases[] = {
        {InfoLineAlign::Left, 300, true},
        {InfoLineAlign::Center, 780, true},               // starts at 10, across the tree
        {InfoLineAlign::Center, 100, false},              // starts at 350, clear of it
        {InfoLineAlign::Right, 800 - 10 - tree_w, true},  // ends where the tree does, gap included
        {InfoLineAlign::Right, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.align) * 10000 + c.line_w);
        core->prefs.settings.info_line_align = c.align;
        core->panels.info_line_drawn = true;
        core->panels.info_line_size = {c.line_w, 30};
        core->content.tree_panel->hover = hud::TreeHit{};
        core->update_tree_hover();  // the hover changed (no pointer now): the panel is drawn again
        ASSERT_TRUE(core->content.tree_panel);
        if (c.cut) {
            EXPECT_LT(core->content.tree_panel->height, full);  // fewer rows (three at the least)
        } else {
            EXPECT_EQ(core->content.tree_panel->height, full);
        }
    }
    core->panels.info_line_drawn = false;  // hidden: the whole height again
    core->content.tree_panel->hover = hud::TreeHit{};
    core->update_tree_hover();
    EXPECT_EQ(core->content.tree_panel->height, full);
}

TEST_F(RowTree, HoldingThroughFoldersThrottlesTheTreeAndListsNothing) {
    core->toggle_folder_tree();
    settle(t0);
    const std::size_t before = trees();
    // 60 frames 10 ms apart, each in another folder, with the key held.
    for (int i = 1; i <= 60; ++i) {
        show(static_cast<std::size_t>(i % 3) + 2);
        frame(t0 + milliseconds(10 * i), true);
        EXPECT_FALSE(core->content.tree_io) << "frame " << i;
    }
    const std::size_t during = trees() - before;
    EXPECT_GE(during, 5u);
    EXPECT_LE(during, 7u);  // at most one per 100 ms over 0.6 s
    frame(t0 + milliseconds(700), false);  // released: the full tree, once
    ASSERT_TRUE(core->content.tree_io);
    EXPECT_EQ(core->content.tree_io->key, core->folder_sig());
    frame(t0 + milliseconds(710), false);
    EXPECT_TRUE(core->content.tree_io || core->panels.last_folder_sig == core->folder_sig());
}

TEST_F(RowTree, HoverAndClicksMapBackToRows) {
    // A deep current folder: the tree has the gap row.
    std::string deep = "q";
    for (int i = 0; i < 7; ++i) deep += "/d" + std::to_string(i);
    const auto item = t.file(deep + "/1.jpg");
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<fs::path>{item}), t.root() / "q",
                           t.root() / "q", true, 0);
    core->toggle_folder_tree();
    ASSERT_TRUE(core->content.tree_panel);
    const auto& shown = *core->content.tree_panel;
    ASSERT_FALSE(shown.hits.empty());
    std::size_t gap = shown.rows.size();
    for (std::size_t i = 0; i < shown.rows.size(); ++i)
        if (shown.rows[i].placeholder) gap = i;
    ASSERT_LT(gap, shown.rows.size());
    for (const auto& h : shown.hits) {
        const auto [x, y, w, hh] = h.rect;
        const float right = static_cast<float>(shown.margin + x + w), bottom = static_cast<float>(shown.margin + y + hh);
        const auto on_edge = shown.hit_at(right, bottom);
        ASSERT_TRUE(on_edge);  // edges included (an earlier line may share the edge)
        if (h.hit.kind == hud::TreeHit::Kind::Row) EXPECT_NE(h.hit.row, gap);
    }
    EXPECT_FALSE(shown.hit_at(static_cast<float>(shown.margin + shown.width + 5), 1.0f));

    // Hover on the first row with a target, then a click on it opens its folder.
    const auto first = shown.hits.front();
    core->input.pointer = std::pair{static_cast<float>(shown.margin + first.rect[0] + 1),
                                    static_cast<float>(shown.margin + first.rect[1] + 1)};
    core->update_tree_hover();
    EXPECT_EQ(core->content.tree_panel->hover, first.hit);
    core->effects.clear();
    EXPECT_TRUE(core->folder_tree_click());
    EXPECT_TRUE(core->effects.contains(CoreEffect::Code::BeginDirScan));

    // A click outside every line: false, the panel stays.
    core->input.pointer = std::pair{790.0f, 590.0f};
    const std::size_t rows_before = core->content.tree_panel->rows.size();
    EXPECT_FALSE(core->folder_tree_click());
    ASSERT_TRUE(core->content.tree_panel);
    EXPECT_EQ(core->content.tree_panel->rows.size(), rows_before);
}

TEST_F(RowTree, TheShellStoresRowsAndNeverTakesClicks) {
    core->panels.shell_side_panels = true;
    core->effects.clear();
    auto model = folder_tree::rows_from_names(std::vector<std::string>{"a/1.jpg"}, "a", "x.zip");
    core->push_folder_tree(model.rows, model.targets, 0, std::nullopt);
    core->push_folder_tree(model.rows, model.targets, 0, std::nullopt);
    EXPECT_EQ(trees(), 0u);
    EXPECT_EQ(core->effects.codes(), std::vector<CoreEffect::Code>{CoreEffect::Code::PanelsChanged});
    core->panels.left_open = true;
    core->input.pointer = std::pair{1.0f, 1.0f};
    EXPECT_FALSE(core->folder_tree_click());
}

TEST_F(RowTree, AnArchiveTreeIsCompleteAtOnce) {
    auto source = std::make_shared<const testing::MemSource>(std::vector<testing::MemSource::Item>{
        {"comics/vol1/p01.jpg", {}}, {"comics/vol1/p02.jpg", {}}, {"comics/vol2/p01.jpg", {}}});
    core->rebuild_playlist(source, "/archives/mem.zip", std::nullopt, false, 0);
    core->content.archive_scope = ArchiveScope{"", source};
    core->toggle_folder_tree();
    ASSERT_TRUE(core->content.tree_panel);
    EXPECT_FALSE(core->content.tree_io);
    EXPECT_EQ(core->panels.last_folder_sig, core->folder_sig());
    const auto& rows = core->content.tree_panel->rows;
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(rows[0].up);
    EXPECT_EQ(rows[0].name, "archives");
    EXPECT_EQ(rows[1].name, "mem.zip");
    EXPECT_EQ(rows[1].count, 3u);
    EXPECT_EQ(rows[2].name, "comics");
    EXPECT_TRUE(rows[3].current);

    // Activating vol2's row shows that archive folder.
    core->tree_activate(4);
    EXPECT_EQ(core->content.archive_scope->prefix, "comics/vol2");
    EXPECT_EQ(core->src().len(), 1u);
}

TEST_F(RowTree, TheTreeKeyAndTheTogglesOfThePane) {
    // Thumbnails shown: the key switches to the Folders tab instead of closing the pane.
    core->panels.left_open = true;
    core->panels.left_tab = LeftTab::Thumbnails;
    core->toggle_folder_tree();
    EXPECT_TRUE(core->panels.left_open);
    EXPECT_EQ(core->panels.left_tab, LeftTab::Folders);
    core->toggle_folder_tree();
    EXPECT_FALSE(core->panels.left_open);
    EXPECT_FALSE(core->content.tree_panel);

    // Hidden panels come back with the tree.
    core->panels.panels_hidden = true;
    core->toggle_folder_tree();
    EXPECT_FALSE(core->panels.panels_hidden);
    EXPECT_TRUE(core->content.tree_panel);

    // Nothing to show and the opened folder gone: the tree goes, the key stays, nothing is retried.
    core->enter_empty_state();
    core->content.root = t.root() / "gone";
    frame(t0 + milliseconds(20));
    EXPECT_FALSE(core->content.tree_panel);
    const auto key = core->panels.last_folder_sig;
    EXPECT_TRUE(key);
    const std::size_t drawn = trees();
    frame(t0 + milliseconds(40));
    EXPECT_EQ(trees(), drawn);
    EXPECT_EQ(core->panels.last_folder_sig, key);
}

}  // namespace
}  // namespace kz::engine
