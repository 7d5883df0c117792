#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../temp_config_dir.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using Code = CoreEffect::Code;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// A snapshot of a scan of `scan_root` holding `names` under it, starting on `start`.
source::Resolved snapshot(const fs::path& scan_root, std::vector<std::string> names, std::size_t start = 0) {
    std::vector<fs::path> paths;
    for (const auto& n : names) paths.push_back(scan_root / n);
    source::Resolved r;
    r.root = scan_root;
    r.scan_root = scan_root;
    r.source = std::make_shared<const source::FsSource>(std::move(paths));
    r.start = start;
    r.recursive = true;
    return r;
}

// An engine with a scan armed by hand: the test plays the scan thread through `tx`.
class ScanControl : public ::testing::Test {
protected:
    void SetUp() override {
        core = AppCore::headless(800, 600, 1.0f);
        t0 = core->now();
        tx = arm("/pics", 1);
    }

    Sender<source::ScanMessage> arm(std::string label, std::uint64_t generation) {
        auto [s, r] = channel<source::ScanMessage>();
        DirScanState state;
        state.rx = std::move(r);
        state.generation = generation;
        state.label = std::move(label);
        core->arm_dir_scan(std::move(state));
        return std::move(s);
    }

    void send(source::Resolved r, std::uint64_t generation = 1) {
        ASSERT_TRUE(tx.send({generation, source::ScanUpdate::of_snapshot(std::move(r))}));
    }

    std::unique_ptr<AppCore> core;
    Instant t0;
    Sender<source::ScanMessage> tx;
};

TEST_F(ScanControl, TheFirstBatchRebuildsLaterOnesOfTheSameFolderExtend) {
    EXPECT_TRUE(core->content.scan_active);
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::nothing());

    send(snapshot("/pics", {"a.jpg", "b.jpg", "c.jpg"}, 1));
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::done());  // installed: the frame goes on
    EXPECT_TRUE(core->content.scan_bootstrapped);
    EXPECT_EQ(core->content.playlist.len, 3u);
    EXPECT_EQ(core->content.playlist.cursor, 1u);
    core->pipeline.rotations[1] = render::Rotation::R90;

    // A later batch of the same folder only grows the list: the cursor stays, so does per-item state.
    send(snapshot("/pics", {"0.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg"}, 0));
    core->poll_dir_scan();
    EXPECT_EQ(core->content.playlist.len, 5u);
    EXPECT_EQ(core->content.playlist.cursor, 1u);
    EXPECT_EQ(core->pipeline.rotations.count(1), 1u);

    // A batch of another folder and one of an old generation are dropped.
    send(snapshot("/elsewhere", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}));
    core->poll_dir_scan();
    send(snapshot("/pics", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"}), 0);
    core->poll_dir_scan();
    EXPECT_EQ(core->content.playlist.len, 5u);

    // Once an archive scope is open, no batch replaces it.
    core->content.archive_scope = ArchiveScope{"", core->content.source};
    send(snapshot("/pics", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg", "g.jpg"}));
    core->poll_dir_scan();
    EXPECT_EQ(core->content.playlist.len, 5u);

    ASSERT_TRUE(tx.send({1, source::ScanUpdate::done()}));
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::done());  // a batch was installed: no label
    EXPECT_FALSE(core->content.dir_scan);
    EXPECT_FALSE(core->content.pending_open);
    EXPECT_FALSE(core->content.scan_active);
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::nothing());
}

TEST_F(ScanControl, AScanThatFindsNothingAnswersWithItsLabel) {
    core->effects.clear();
    send(snapshot("/pics", {}));  // empty batches are ignored
    ASSERT_TRUE(tx.send({1, source::ScanUpdate::done()}));
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::done("/pics"));
    EXPECT_EQ(core->content.playlist.len, 0u);
    EXPECT_EQ(core->effects.codes().back(), Code::PanelsChanged);  // the empty-state card again

    // A thread that ends without its end marker ends the scan too, without a label.
    tx = arm("again", 2);
    tx = Sender<source::ScanMessage>();
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::done());
    EXPECT_FALSE(core->content.dir_scan);
    EXPECT_FALSE(core->content.pending_open);
}

TEST_F(ScanControl, ANewerOpenSupersedesTheScan) {
    const source::ScanProgress first = core->content.dir_scan->progress;
    Sender<source::ScanMessage> old_tx = std::move(tx);
    tx = arm("second", 2);
    EXPECT_TRUE(first.is_cancelled());
    // The old thread finds nobody to send to and ends.
    EXPECT_FALSE(old_tx.send({1, source::ScanUpdate::of_snapshot(snapshot("/pics", {"old.jpg"}))}));
    EXPECT_EQ(core->content.dir_scan->label, "second");

    // An archive open replaces the pending open: the scan's next poll finds a foreign token and
    // drops what it received.
    send(snapshot("/pics", {"a.jpg"}), 2);
    core->start_pending_open(OpenKind::ArchiveOpen);
    EXPECT_FALSE(core->content.dir_scan);  // superseded at once
    EXPECT_EQ(core->content.playlist.len, 0u);

    tx = arm("third", 3);
    core->content.pending_open->id += 100;  // what a cancel elsewhere looks like
    send(snapshot("/pics", {"a.jpg"}), 3);
    EXPECT_EQ(core->poll_dir_scan(), ScanPoll::done());
    EXPECT_FALSE(core->content.dir_scan);
    EXPECT_EQ(core->content.playlist.len, 0u);
}

// The first snapshot comes with the first item the walk finds; the launch start is looked up in the
// growing list and the cursor moves there once: as soon as the item exists, or at the end of the walk
// when only the whole list can tell (the last item, a random one, a clamped index, no such name).
TEST_F(ScanControl, TheLaunchStartMovesTheCursorOnceTheWalkHasFoundIt) {
    const std::vector<std::vector<std::string>> growth = {
        {"a.jpg"}, {"a.jpg", "b.jpg", "c.jpg"}, {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}};
    const struct {
        const char* what;
        LaunchOverrides launch;
        std::vector<std::size_t> cursors;  // after each snapshot of `growth`, then after the end
    } cases[] = {
        {"index found in the first batch", {.start_at = StartAt{StartAtIndex{1}}}, {0, 0, 0, 0}},
        {"index found later", {.start_at = StartAt{StartAtIndex{4}}}, {0, 0, 3, 3}},
        {"index past the end", {.start_at = StartAt{StartAtIndex{100}}}, {0, 0, 0, 4}},
        {"name found later", {.start_at = StartAt{StartAtName{" C.JPG"}}}, {0, 2, 2, 2}},
        {"name never found", {.start_at = StartAt{StartAtName{"z.jpg"}}}, {0, 0, 0, 0}},
        {"reverse", {.reverse = true}, {0, 0, 0, 4}},
        {"reverse with an index", {.start_at = StartAt{StartAtIndex{2}}, .reverse = true}, {0, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core = AppCore::headless(800, 600, 1.0f);
        core->apply_launch_overrides(c.launch);
        tx = arm("/pics", 1);
        for (std::size_t i = 0; i < growth.size(); ++i) {
            send(snapshot("/pics", growth[i]));
            core->poll_dir_scan();
            EXPECT_EQ(core->content.playlist.cursor, c.cursors[i]) << "after snapshot " << i;
            EXPECT_EQ(core->content.nav_target, c.cursors[i]);
        }
        ASSERT_TRUE(tx.send({1, source::ScanUpdate::done()}));
        core->poll_dir_scan();
        EXPECT_EQ(core->content.playlist.cursor, c.cursors.back()) << "after the end";
        EXPECT_FALSE(core->input.launch_start_pending);

        // Used once: the next folder opened starts where its own scan says.
        tx = arm("/more", 2);
        send(snapshot("/more", {"x.jpg", "y.jpg", "z.jpg"}, 1), 2);
        core->poll_dir_scan();
        ASSERT_TRUE(tx.send({2, source::ScanUpdate::done()}));
        core->poll_dir_scan();
        EXPECT_EQ(core->content.playlist.cursor, 1u);
    }

    // Shuffle picks from the whole list, so it waits for the end too.
    core = AppCore::headless(800, 600, 1.0f);
    core->apply_launch_overrides({.shuffle = true});
    tx = arm("/pics", 1);
    send(snapshot("/pics", growth[0]));
    core->poll_dir_scan();
    EXPECT_TRUE(core->input.launch_start_pending);
    send(snapshot("/pics", growth[2]));
    core->poll_dir_scan();
    ASSERT_TRUE(tx.send({1, source::ScanUpdate::done()}));
    core->poll_dir_scan();
    EXPECT_FALSE(core->input.launch_start_pending);
    EXPECT_LT(core->content.playlist.cursor, 5u);

    // The user's own move before the walk ends wins: the cursor is not pulled away afterwards.
    core = AppCore::headless(800, 600, 1.0f);
    core->apply_launch_overrides({.reverse = true});
    tx = arm("/pics", 1);
    send(snapshot("/pics", growth[1]));
    core->poll_dir_scan();
    core->content.displayed = core->content.nav_target;  // the first picture is on screen
    core->nav_press(KzKey::Right, Action::Next);
    EXPECT_EQ(core->content.playlist.cursor, 1u);
    send(snapshot("/pics", growth[2]));
    core->poll_dir_scan();
    ASSERT_TRUE(tx.send({1, source::ScanUpdate::done()}));
    core->poll_dir_scan();
    EXPECT_EQ(core->content.playlist.cursor, 1u);
}

// A folder shows its first file before the rest of its listing is in: Next pressed then waits for
// the scan's next item rather than wrapping to the one item known, and keeps the frames coming while
// it waits. Only at the end of a scan with nothing more does it wrap.
TEST_F(ScanControl, NextAtTheEndOfAGrowingListWaitsForTheScan) {
    send(snapshot("/pics", {"a.jpg"}));
    core->poll_dir_scan();
    core->content.displayed = core->content.nav_target;  // the first picture is on screen
    core->nav_press(KzKey::Right, Action::Next);
    core->on_key_up(KzKey::Right);
    EXPECT_EQ(core->content.playlist.cursor, 0);
    EXPECT_TRUE(core->work_pending()) << "the waiting press needs its frames";

    send(snapshot("/pics", {"a.jpg", "b.jpg"}));
    core->poll_dir_scan();
    core->step_deferred_press();
    EXPECT_EQ(core->content.playlist.cursor, 1);
    EXPECT_EQ(core->content.nav_target, 1u);

    // At the end of the known list again; Previous is never held back.
    core->content.displayed = core->content.nav_target;
    core->nav_press(KzKey::Right, Action::Next);
    core->on_key_up(KzKey::Right);
    EXPECT_EQ(core->content.playlist.cursor, 1);
    ASSERT_TRUE(tx.send({1, source::ScanUpdate::done()}));
    core->poll_dir_scan();
    core->step_deferred_press();
    EXPECT_EQ(core->content.playlist.cursor, 0) << "a finished list wraps";
    core->content.displayed = core->content.nav_target;
    core->nav_press(KzKey::Left, Action::Prev);
    EXPECT_EQ(core->content.playlist.cursor, 1);
}

// Quitting must not leave a scan or an archive load walking on: their threads are detached and stop
// only at their cancel flags.
TEST_F(ScanControl, DroppingTheEngineCancelsItsScanAndArchiveLoad) {
    const source::ScanProgress scan = core->content.dir_scan->progress;
    core->content.archive_open = ArchiveOpenState{};  // the two never run together; each is checked
    const source::OpenProgress load = core->content.archive_open->progress;
    core.reset();
    EXPECT_TRUE(scan.is_cancelled());
    EXPECT_TRUE(load.is_cancelled());
}

TEST_F(ScanControl, FilesDeletedDuringTheScanStayOut) {
    send(snapshot("/pics", {"a.jpg", "b.jpg"}, 1));
    core->poll_dir_scan();
    core->content.deleted_during_scan.insert("/pics/b.jpg");
    send(snapshot("/pics", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    core->poll_dir_scan();
    ASSERT_EQ(core->content.playlist.len, 3u);
    EXPECT_EQ(core->content.source->path(1), fs::path("/pics/c.jpg"));
}

TEST_F(ScanControl, TheIndicatorShowsAfterAQuarterSecond) {
    core->content.dir_scan->progress.set_current("/pics");
    core->content.dir_scan->progress.add_found(7);
    core->input.event_time = t0 + milliseconds(249);
    auto status = core->scan_status();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->show);
    EXPECT_EQ(status->label, "/pics");
    EXPECT_EQ(status->current_folder, "");  // the same as the label
    EXPECT_EQ(status->found, 7u);
    core->input.event_time = t0 + milliseconds(250);
    EXPECT_TRUE(core->scan_status()->show);
    core->content.dir_scan->progress.set_current("sub");
    EXPECT_EQ(core->scan_status()->current_folder, "sub");
    core->cancel_dir_scan();
    EXPECT_FALSE(core->scan_status());
}

TEST_F(ScanControl, CommandsCancelAndRescan) {
    send(snapshot("/pics", {"a.jpg", "b.jpg"}, 1));
    core->poll_dir_scan();
    const source::ScanProgress progress = core->content.dir_scan->progress;
    EXPECT_TRUE(core->cancel_scan_command());
    EXPECT_TRUE(progress.is_cancelled());
    EXPECT_FALSE(core->content.pending_open);
    EXPECT_EQ(core->content.playlist.len, 2u);  // what arrived stays
    EXPECT_FALSE(core->cancel_scan_command());

    core->effects.clear();
    core->content.displayed = 1;
    core->toggle_recursive();
    const auto* rescan = core->effects.items().at(0).get_if<CoreEffect::BeginDirScan>();
    ASSERT_TRUE(rescan);
    EXPECT_EQ(rescan->source.folders, std::vector<fs::path>{"/pics"});
    EXPECT_FALSE(rescan->source.recursive);
    EXPECT_EQ(rescan->cursor, fs::path("/pics/b.jpg"));
    EXPECT_EQ(core->panels.toast, (Toast{"Recursive folders: off", ToastIcon::None}));
    EXPECT_TRUE(core->content.recursive);  // until the rescan's first batch

    const bool shown = core->prefs.settings.show_archives;
    core->toggle_show_archives();
    EXPECT_NE(core->prefs.settings.show_archives, shown);
    EXPECT_EQ(core->effects.codes().back(), Code::BeginDirScan);

    // A list without a scanned folder has nothing to rescan.
    core->rebuild_playlist(snapshot("/x", {"a.jpg"}).source, "/x", std::nullopt, false, 0);
    core->effects.clear();
    core->panels.toast.reset();
    core->toggle_recursive();
    EXPECT_TRUE(core->effects.empty());
    EXPECT_FALSE(core->panels.toast);
}

// The real scan thread over a temporary folder.
using ScanThread = testing::TempConfigDir;

TEST_F(ScanThread, AScanOfARealFolderEndsInItsPlaylist) {
    const fs::path folder = dir().parent_path() / "walk";
    fs::create_directories(folder / "sub");
    for (const char* name : {"b.jpg", "a.png", "sub/c.jpg", "skip.txt"}) std::ofstream(folder / name) << "x";
    auto core = AppCore::headless(800, 600, 1.0f);
    core->begin_dir_scan(open::OpenPlan::Folders{{folder}, true}, folder / "b.jpg");
    ASSERT_TRUE(core->content.dir_scan);
    EXPECT_EQ(core->content.dir_scan->label, "walk");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (core->content.dir_scan && std::chrono::steady_clock::now() < deadline) {
        core->poll_dir_scan();
        std::this_thread::yield();
    }
    ASSERT_FALSE(core->content.dir_scan);
    ASSERT_EQ(core->content.playlist.len, 3u);
    EXPECT_EQ(core->content.source->path(core->content.playlist.cursor), folder / "b.jpg");
    EXPECT_EQ(core->content.scan_root, folder);
}

}  // namespace
}  // namespace kz::engine
