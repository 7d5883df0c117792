#include "engine/folder_tree/fs_tree.h"

#include <gtest/gtest.h>

#include <thread>

#include "../../source/temp_tree.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using fs_tree::FsTree;
using folder_tree::DiskTarget;

std::vector<std::string> names(const std::vector<fs_tree::FsTreeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        std::string s = std::to_string(r.depth) + " " + r.name;
        if (r.current) s += "*";
        if (r.expanded) s += "+";
        if (r.loading) s += "?";
        if (r.is_archive) s += "@";
        out.push_back(s);
    }
    return out;
}

DiskTarget folder(const fs::path& p) { return {DiskTarget::Kind::Folder, p}; }

TEST(FsTree, ExpansionFollowsTheCurrentFolderAndKeepsWhatTheUserDid) {
    FsTree t("/r");
    t.set_children("/r", {folder("/r/b"), folder("/r/a"), {DiskTarget::Kind::Archive, "/r/c.zip"}});
    t.set_children("/r/a", {folder("/r/a/x")});
    t.set_children("/r/b", {});
    t.set_current("/r/a/x");
    EXPECT_EQ(names(t.rows()), (std::vector<std::string>{"0 r+", "1 a+", "2 x*+?", "1 b", "1 c.zip@"}));
    EXPECT_EQ(t.unlisted_expanded(), std::vector<fs::path>{"/r/a/x"});
    const auto* b = t.node("/r/b");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->children && b->children->empty());

    // A hand-opened sibling stays open when the current folder moves; automatic expansions fold away.
    t.toggle("/r/b");
    t.set_current("/r/b");
    EXPECT_EQ(names(t.rows()), (std::vector<std::string>{"0 r+", "1 a", "1 b*+", "1 c.zip@"}));
    // A hand-closed folder stays closed while elsewhere, and opens again when the current folder enters it.
    t.toggle("/r/a");
    t.toggle("/r/a");
    t.set_current("/r/b");
    EXPECT_FALSE(t.node("/r/a")->expanded);
    t.set_current("/r/a");
    EXPECT_TRUE(t.node("/r/a")->expanded);

    EXPECT_TRUE(t.is_archive_row("/r//c.zip"));
    EXPECT_FALSE(t.is_archive_row("/r/a"));

    EXPECT_TRUE(t.extend_root_up());
    EXPECT_EQ(t.root(), "/");
    EXPECT_FALSE(t.extend_root_up());
    EXPECT_EQ(t.root(), "/");
}

// The engine's disk tree driven as the frame does, with the listings done by the real workers.
class DiskTree : public ::testing::Test {
protected:
    void SetUp() override {
        core = AppCore::headless(800, 600, 1.0f);
        core->panels.shell_side_panels = true;
        core->panels.left_open = true;
    }

    void open_files(const fs::path& root, std::vector<fs::path> files) {
        core->rebuild_playlist(std::make_shared<const source::FsSource>(std::move(files)), root, root, true, 0);
        core->effects.clear();
    }

    // Waits for every listing asked for to have arrived (not applied).
    void await_listings() {
        auto& io = *core->content.fs_tree_io;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (io.receiver.size() < io.in_flight.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

    std::vector<std::string> in_flight() const {
        return {core->content.fs_tree_io->in_flight.begin(), core->content.fs_tree_io->in_flight.end()};
    }

    std::unique_ptr<AppCore> core;
    kz::testing::TempTree t;
};

TEST_F(DiskTree, ListsOneLevelPerFrameDownToTheCurrentFolder) {
    const fs::path p = t.root() / "P";
    t.file("P/T/a/1.jpg");
    t.dir("P/T/a/deep");
    t.dir("P/S");
    t.file("P/T/b.cbz");
    open_files(p / "T", {p / "T/a/1.jpg"});
    EXPECT_TRUE(core->tree_is_fs());

    core->drive_fs_tree();
    ASSERT_TRUE(core->content.fs_tree);
    EXPECT_EQ(core->content.fs_tree->root(), p);
    EXPECT_EQ(in_flight(), std::vector<std::string>{p.native()});
    EXPECT_EQ(names(core->fs_tree_rows()), std::vector<std::string>{"0 P+?"});
    EXPECT_TRUE(core->effects.contains(CoreEffect::Code::PanelsChanged));

    await_listings();
    core->drive_fs_tree();
    EXPECT_EQ(in_flight(), std::vector<std::string>{(p / "T").native()});
    await_listings();
    core->drive_fs_tree();
    EXPECT_EQ(in_flight(), std::vector<std::string>{(p / "T/a").native()});
    await_listings();
    core->drive_fs_tree();
    EXPECT_TRUE(in_flight().empty());
    EXPECT_EQ(names(core->fs_tree_rows()),
              (std::vector<std::string>{"0 P+", "1 S", "1 T+", "2 a*+", "3 deep", "2 b.cbz@"}));
    const auto rows = core->fs_tree_rows();
    EXPECT_EQ(rows[2].count, 1u);  // T holds the one item

    // An idle frame starts nothing and tells the shell nothing.
    core->effects.clear();
    core->drive_fs_tree();
    EXPECT_TRUE(in_flight().empty());
    EXPECT_FALSE(core->effects.contains(CoreEffect::Code::PanelsChanged));

    // The user closes T: it stays closed; an archive row opens as an archive, a folder as a folder.
    core->fs_tree_toggle(p / "T");
    core->drive_fs_tree();
    EXPECT_EQ(names(core->fs_tree_rows()), (std::vector<std::string>{"0 P+", "1 S", "1 T"}));
    EXPECT_FALSE(core->content.fs_tree->node(p / "T")->expanded);
    core->effects.clear();
    core->fs_tree_open(p / "T/b.cbz");
    EXPECT_TRUE(core->effects.contains(CoreEffect::Code::BeginArchiveOpen));
    core->fs_tree_open(p / "S");
    EXPECT_TRUE(core->effects.contains(CoreEffect::Code::BeginDirScan));

    // Switching show_archives rebuilds the tree and lists again, now without archive rows.
    core->prefs.settings.show_archives = !core->prefs.settings.show_archives;
    core->drive_fs_tree();
    EXPECT_EQ(in_flight(), std::vector<std::string>{p.native()});
    EXPECT_TRUE(core->content.fs_tree->node(p / "T")->expanded);  // hand state is lost with the rebuild
}

TEST_F(DiskTree, ANonUtf8FolderOpensFromItsRowAndTheCurrentPathIsBytes) {
    const std::string bad = "caf\xe9";
    const fs::path top = t.root() / "top";
    t.file("top/" + bad + "/1.jpg");
    t.file("top/ok/1.jpg");
    open_files(top, {top / bad / "1.jpg", top / "ok/1.jpg"});
    for (int i = 0; i < 3; ++i) {
        core->drive_fs_tree();
        await_listings();
    }
    core->drive_fs_tree();
    const auto rows = core->fs_tree_rows();
    auto it = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.current; });
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->name, "caf\uFFFD");
    EXPECT_EQ(it->path.native(), (top / bad).native());
    EXPECT_TRUE(fs::is_directory(it->path));
    EXPECT_EQ(core->current_folder_abs()->native(), (top / bad).native());
}

// Folders removed under the tree: a hand-opened folder gone before its listing runs, and the current
// folder gone while its parent is being listed (the listing may see it or not). Either way every
// listing ends, no row stays loading, and the playlist and its current item are left as they were.
TEST_F(DiskTree, AFolderRemovedWhileListedLosesNothing) {
    const fs::path p = t.root() / "P";
    t.file("P/T/a/1.jpg");
    t.file("P/T/a/2.jpg");
    t.dir("P/S/x");
    open_files(p / "T", {p / "T/a/1.jpg", p / "T/a/2.jpg"});
    const auto* source = core->content.source.get();
    const auto settle = [&] {
        for (int i = 0; i < 10 && !(i > 0 && in_flight().empty()); ++i) {
            core->drive_fs_tree();
            await_listings();
        }
        core->drive_fs_tree();
    };
    settle();
    ASSERT_EQ(names(core->fs_tree_rows()), (std::vector<std::string>{"0 P+", "1 S", "1 T+", "2 a*+"}));

    // S opened by hand, then removed before its listing starts.
    core->fs_tree_toggle(p / "S");
    fs::remove_all(p / "S");
    core->drive_fs_tree();
    settle();
    EXPECT_EQ(names(core->fs_tree_rows()), (std::vector<std::string>{"0 P+", "1 S+", "1 T+", "2 a*+"}));

    // T listed again from scratch (show_archives switched), a removed while T's listing is in flight.
    core->prefs.settings.show_archives = !core->prefs.settings.show_archives;
    core->drive_fs_tree();
    await_listings();
    core->drive_fs_tree();
    ASSERT_EQ(in_flight(), std::vector<std::string>{(p / "T").native()});
    fs::remove_all(p / "T/a");
    settle();
    EXPECT_TRUE(in_flight().empty());
    for (const auto& row : core->fs_tree_rows()) EXPECT_FALSE(row.loading) << row.name;
    EXPECT_EQ(core->content.source.get(), source);
    EXPECT_EQ(core->content.playlist.len, 2u);
    EXPECT_EQ(core->content.playlist.cursor, 0);
    EXPECT_EQ(core->current_folder_abs(), p / "T/a");
}

TEST_F(DiskTree, AnArchiveItemOrNoItemDropsTheTreeUnlessAScanRuns) {
    t.file("top/a/1.jpg");
    open_files(t.root() / "top", {t.root() / "top/a/1.jpg"});
    core->drive_fs_tree();
    ASSERT_TRUE(core->content.fs_tree);
    core->enter_empty_state();
    EXPECT_FALSE(core->tree_is_fs());
    core->drive_fs_tree();
    EXPECT_FALSE(core->content.fs_tree);
    EXPECT_FALSE(core->content.fs_tree_io);
}

}  // namespace
}  // namespace kz::engine
