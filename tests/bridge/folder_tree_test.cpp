// Folder moves and the folder tree as the shell drives them: keys, ticks and tree rows.

#include <thread>

#include "../source/temp_tree.h"
#include "handle_fixture.h"
#include "source/fs_source.h"

namespace kz::bridge {
namespace {

namespace fs = std::filesystem;
using testing::HandleTest;

// Opens a playlist directly through open_files, then either lets frames run until a scan has
// landed or looks at the queued scan without carrying it out.
class FolderTreeRoad : public HandleTest {
protected:
    void open_files(const fs::path& root, std::vector<fs::path> files) {
        core().rebuild_playlist(std::make_shared<const source::FsSource>(std::move(files)), root, root, false, 0);
        // Drops whatever opening queued, so that effects found later come from the key or row
        // under test.
        core().effects.clear();
    }
    // Frames (the effects carried out as the shell would) until `done` or a generous limit.
    template <class Done>
    bool frames_until(Done done) {
        // The limit is in real time, while the handle's own clock moves 16 ms a round however fast
        // the loop spins.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            advance(std::chrono::milliseconds(16));
            handle_.tick();
            drain();
            if (done()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Reads the queue without removing anything. Call it before a drain, which would empty the
    // queue.
    std::optional<fs::path> queued_scan() {
        for (const auto& e : core().effects.items())
            if (const auto* scan = e.get_if<engine::CoreEffect::BeginDirScan>()) return scan->source.folders.at(0);
        return std::nullopt;
    }
    kz::testing::TempTree t;
};

// "b" holds only an empty folder and is passed over. "c" has its picture one level down, yet the
// root becomes "c", not "c/deep".
TEST_F(FolderTreeRoad, AltRightInAOneFolderPlaylistOpensTheNextSiblingWithImages) {
    t.file("p/a/1.jpg");
    t.dir("p/b/nothing");
    t.file("p/c/deep/1.jpg");
    const fs::path p = t.root() / "p";
    open_files(p / "a", {p / "a/1.jpg"});
    handle_.key_down("Right", false, false, true, false, false);
    ASSERT_TRUE(frames_until([&] { return core().src().len() == 1 && core().src().path(0) == p / "c/deep/1.jpg"; }));
    EXPECT_EQ(core().content.root, p / "c");
}

TEST_F(FolderTreeRoad, AltUpClimbsOneLevelPerPress) {
    open_files("/a/b/c", {"/a/b/c/x.jpg"});
    std::vector<std::string> opened;
    for (int i = 0; i < 4; ++i) {
        handle_.key_down("Up", false, false, true, false, false);
        handle_.key_up("Up");
        const auto scan = queued_scan();
        opened.push_back(scan ? scan->native() : "none");
        core().effects.clear();  // the scans are not carried out: the folders are made up
    }
    // Each press starts from the folder the last one asked for, though no scan ran. At "/" there
    // is no parent, so the fourth press queues nothing.
    EXPECT_EQ(opened, (std::vector<std::string>{"/a/b", "/a", "/", "none"}));
}

TEST_F(FolderTreeRoad, AFolderWhoseNameIsNotUtf8OpensFromItsTreeRow) {
    // The byte e9 opens a longer UTF-8 sequence that never follows, so the row shows U+FFFD in its
    // place.
    const std::string bad = "caf\xe9";
    const fs::path top = t.root() / "top";
    t.file("top/" + bad + "/1.jpg");
    t.file("top/ok/1.jpg");
    core().panels.shell_side_panels = true;
    core().panels.left_open = true;
    open_files(top, {top / "ok/1.jpg"});
    std::optional<std::size_t> row;
    ASSERT_TRUE(frames_until([&] {
        // Refreshed every frame, since the rows may not be there at first.
        handle_.tree_refresh();
        for (std::size_t i = 0; i < handle_.tree_row_count(); ++i)
            if (handle_.tree_row_name(i) == "caf\uFFFD") row = i;
        return row.has_value();
    }));
    EXPECT_TRUE(handle_.tree_uses_fs());
    EXPECT_EQ(handle_.tree_current_path(), (top / "ok").native());
    core().effects.clear();
    handle_.tree_activate(*row);
    // The scan must carry the original byte: a path rebuilt from the displayed name would point at
    // a folder that does not exist.
    EXPECT_EQ(queued_scan().value_or("none").native(), (top / bad).native());
}

}  // namespace
}  // namespace kz::bridge
