// Folder moves through the engine: parent, previous and next folder on disk and inside archives.

#include <gtest/gtest.h>

#include <thread>

#include "../../source/temp_tree.h"
#include "../mem_source.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;

// The tests drive a headless core and read what it asks for (a folder scan, an archive open) from
// core->effects, so moves can be checked on paths that do not exist on disk. Tests that need a
// disk listing create real files with TempTree.
class FolderMoves : public ::testing::Test {
protected:
    void SetUp() override { core = AppCore::headless(800, 600, 1.0f); }

    // An archive playlist of these entry names, at its top level, as the archive open leaves it.
    void open_archive(std::vector<std::string> names, std::size_t start = 0) {
        std::vector<testing::MemSource::Item> items;
        for (auto& n : names) items.push_back({std::move(n), {}});
        auto source = std::make_shared<const testing::MemSource>(std::move(items));
        core->rebuild_playlist(source, "/archives/mem.zip", std::nullopt, false, start);
        // The empty prefix is the archive's top level. The scope shares the source the playlist
        // was built from.
        core->content.archive_scope = ArchiveScope{"", source};
        // Drops whatever the setup queued, so that last_scan() and last_archive_open() report what
        // the tested command asked for.
        core->effects.clear();
    }

    void open_files(const fs::path& root, std::vector<fs::path> files, std::size_t start = 0) {
        core->rebuild_playlist(std::make_shared<const source::FsSource>(std::move(files)), root, root, true, start);
        core->effects.clear();
    }

    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < core->src().len(); ++i) out.emplace_back(core->src().name(i));
        return out;
    }
    // "-" means no archive scope at all, which keeps it apart from "", the scope at the archive's
    // top level.
    std::string prefix() const { return core->content.archive_scope ? core->content.archive_scope->prefix : "-"; }
    std::string toast() const { return core->panels.toast ? core->panels.toast->text : ""; }

    // The folder and cursor of the last scan asked for.
    std::optional<std::pair<fs::path, std::optional<fs::path>>> last_scan() const {
        // Walks from the newest effect back, so the first match is the latest request.
        for (auto it = core->effects.items().rbegin(); it != core->effects.items().rend(); ++it)
            if (const auto* scan = it->get_if<CoreEffect::BeginDirScan>())
                return std::pair{scan->source.folders.at(0), scan->cursor};
        return std::nullopt;
    }
    std::optional<std::string> last_archive_open() const {
        for (auto it = core->effects.items().rbegin(); it != core->effects.items().rend(); ++it)
            if (const auto* open = it->get_if<CoreEffect::BeginArchiveOpen>()) return open->archive;
        return std::nullopt;
    }

    // Ticks until the tree worker's job has answered.
    void settle_tree_job() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The answer is taken in by tick() on this thread, so waiting without ticking would not
        // end the job. With no job pending this returns at once. After 20 seconds it gives up
        // without failing, and the caller's next expectations have to catch that.
        while (core->content.tree_io && std::chrono::steady_clock::now() < until) {
            core->tick();
            std::this_thread::yield();
        }
    }

    std::unique_ptr<AppCore> core;
};

TEST_F(FolderMoves, ParentStepsClimbArchiveFoldersThenLeaveTheArchive) {
    open_archive({"a/1.jpg", "a/x/2.jpg", "b/3.jpg"});
    core->rescope_archive("a/x");
    EXPECT_EQ(items(), std::vector<std::string>{"a/x/2.jpg"});
    EXPECT_EQ(prefix(), "a/x");
    core->open_parent_cmd();
    EXPECT_EQ(prefix(), "a");
    EXPECT_EQ(items(), (std::vector<std::string>{"a/1.jpg", "a/x/2.jpg"}));
    core->open_parent_cmd();
    EXPECT_EQ(prefix(), "");
    EXPECT_EQ(items().size(), 3u);
    // The scan found below must come from the third step, the one that leaves the archive.
    core->effects.clear();
    core->open_parent_cmd();
    const auto scan = last_scan();
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->first, "/archives");
    EXPECT_EQ(scan->second, fs::path("/archives/mem.zip"));  // the archive left is the cursor

    // An empty folder prefix changes nothing.
    open_archive({"a/1.jpg"});
    // No entry lies under "zzz", so the scope stays at the top level with its one item.
    core->rescope_archive("zzz");
    EXPECT_EQ(prefix(), "");
    EXPECT_EQ(items().size(), 1u);
}

TEST_F(FolderMoves, SiblingArchiveFoldersInNameOrder) {
    // The entries are deliberately out of name order: by position, the folder after a would be c
    // instead of B.
    open_archive({"b/1.jpg", "B/1.jpg", "a/1.jpg", "c/1.jpg"});
    core->rescope_archive("a");
    core->open_sibling_cmd(1);
    EXPECT_EQ(prefix(), "B");  // a < B < b: case-insensitive order, then bytes
    core->open_sibling_cmd(1);
    EXPECT_EQ(prefix(), "b");
    core->open_sibling_cmd(1);
    EXPECT_EQ(prefix(), "c");
    core->open_sibling_cmd(1);
    EXPECT_EQ(prefix(), "c");
    EXPECT_EQ(toast(), "No more folders with images");
    core->open_sibling_cmd(-1);
    EXPECT_EQ(prefix(), "b");
}

TEST_F(FolderMoves, FolderRunsAtTheArchivesTopLevel) {
    kz::testing::TempTree t;
    // Starts on a/2.jpg (index 1). At the top level a step goes to the next run of items sharing a
    // folder, here b at index 2.
    open_archive({"a/1.jpg", "a/2.jpg", "b/1.jpg"}, 1);
    core->open_sibling_cmd(1);
    EXPECT_EQ(core->content.nav_target, 2u);
    EXPECT_EQ(core->content.playlist.cursor, 2);
    open_archive({"a/1.jpg", "a/2.jpg", "b/1.jpg"}, 2);
    core->open_sibling_cmd(-1);
    // A step back lands on the first item of the previous run, index 0, and not on its nearest
    // item, index 1.
    EXPECT_EQ(core->content.nav_target, 0u);

    // No further run, archives not listed: the toast.
    core->prefs.settings.show_archives = false;
    open_archive({"a/1.jpg", "a/2.jpg", "b/1.jpg"}, 2);
    core->open_sibling_cmd(1);
    EXPECT_EQ(toast(), "No more folders with images");
    EXPECT_FALSE(core->content.tree_io);

    // Listed: the neighbouring archive file of the same folder opens.
    core->prefs.settings.show_archives = true;
    for (const char* f : {"a.zip", "b.zip", "c.zip"}) t.file(f);
    // One entry means one run, so the step has to look outside the archive.
    auto source = std::make_shared<const testing::MemSource>(std::vector<testing::MemSource::Item>{{"x/1.jpg", {}}});
    core->rebuild_playlist(source, t.root() / "b.zip", std::nullopt, false, 0);
    core->content.archive_scope = ArchiveScope{"", source};
    core->effects.clear();
    core->open_sibling_cmd(1);
    // Without a pending job settle_tree_job() would return immediately and prove nothing.
    ASSERT_TRUE(core->content.tree_io);
    settle_tree_job();
    EXPECT_EQ(last_archive_open(), (t.root() / "c.zip").native());
}

TEST_F(FolderMoves, FolderRunsInARecursivePlaylist) {
    // Starts at index 4, the second item of B: the step skips B's own start at 3 and goes to A.
    open_files("/p", {"/p/A/1.jpg", "/p/A/2.jpg", "/p/A/3.jpg", "/p/B/1.jpg", "/p/B/2.jpg"}, 4);
    core->open_sibling_cmd(-1);
    EXPECT_EQ(core->content.nav_target, 0u);  // the first item of A
    open_files("/p", {"/p/A/1.jpg", "/p/A/2.jpg", "/p/A/3.jpg", "/p/B/1.jpg", "/p/B/2.jpg"}, 2);
    core->open_sibling_cmd(1);
    EXPECT_EQ(core->content.nav_target, 3u);
    open_files("/p", {"/p/A/1.jpg", "/p/A/2.jpg", "/p/A/3.jpg", "/p/B/1.jpg", "/p/B/2.jpg"}, 3);
    core->open_sibling_cmd(1);
    EXPECT_EQ(toast(), "No more folders");
    // The playlist has folder runs of its own, so running out of them starts no disk search.
    EXPECT_FALSE(core->content.tree_io);
}

TEST_F(FolderMoves, OneFolderPlaylistsSearchTheDiskForTheNextFolderWithImages) {
    kz::testing::TempTree t;
    t.file("p/a/1.jpg");
    t.file("p/b/1.jpg");
    t.dir("p/c/empty");
    t.file("p/c/notes.txt");
    t.file("p/d/deep/1.png");
    const fs::path p = t.root() / "p";
    // All items lie directly in p/b, so the next folder must come from the disk.
    open_files(p / "b", {p / "b/1.jpg"});
    core->open_sibling_cmd(1);
    settle_tree_job();
    auto scan = last_scan();
    ASSERT_TRUE(scan);
    // d qualifies through d/deep/1.png, yet the scan is asked for d itself.
    EXPECT_EQ(scan->first, p / "d");  // c holds nothing to show

    core->effects.clear();
    open_files(p / "a", {p / "a/1.jpg"});
    core->open_sibling_cmd(-1);
    settle_tree_job();
    EXPECT_FALSE(last_scan());
    EXPECT_EQ(toast(), "No more folders with images");

    // The user moved on before the answer: it is dropped.
    open_files(p / "b", {p / "b/1.jpg"});
    core->open_sibling_cmd(1);
    // Replaces the playlist before any tick could take in the answer to the step from b.
    open_files(p / "a", {p / "a/1.jpg"});
    // The toast of the earlier step from a would otherwise still be there and fail the last check.
    core->panels.toast.reset();
    settle_tree_job();
    EXPECT_FALSE(last_scan());
    EXPECT_FALSE(core->panels.toast);
}

TEST_F(FolderMoves, ParentStepsClimbOneLevelEachUpToTheRoot) {
    open_files("/a/b/c", {"/a/b/c/x.jpg"});
    std::vector<std::string> opened;
    for (int i = 0; i < 4; ++i) {
        // Without this the fourth step, which asks for nothing, would find the third step's scan
        // of "/".
        core->effects.clear();
        // The playlist stays at /a/b/c throughout, so each step must continue from the folder last
        // asked for, not from the displayed item.
        core->open_parent_cmd();
        const auto scan = last_scan();
        opened.push_back(scan ? scan->first.native() : "none");
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"/a/b", "/a", "/", "none"}));
    // An item move forgets the walk: the next step starts from the displayed item again.
    core->advance(0);
    core->effects.clear();
    core->open_parent_cmd();
    EXPECT_EQ(last_scan()->first, "/a/b");
}

}  // namespace
}  // namespace kz::engine
