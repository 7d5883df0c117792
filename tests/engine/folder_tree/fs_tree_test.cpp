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

// A listing on a dead mount never answers. The frame polls at its busy rate only for a listing's first
// 250 ms, then by a wake every 250 ms; the listing, once it comes, is taken at the next wake. A hung
// sibling search is polled the same way, and a pane that is not showing asks for no wake at all.
TEST_F(DiskTree, AHungListingCostsAFewWakesASecondNotAFrameRate) {
    const fs::path p = t.root() / "P";
    t.file("P/a/1.jpg");
    // Every tree worker stuck on the dead mount: what is asked for next waits behind them.
    struct Gates {
        std::vector<std::shared_ptr<std::atomic<bool>>> all;
        ~Gates() {
            for (auto& g : all) g->store(true);
        }
    } gates;
    auto hang_workers = [&] {
        auto gate = gates.all.emplace_back(std::make_shared<std::atomic<bool>>(false));
        auto stuck = std::make_shared<std::atomic<int>>(0);
        for (std::size_t i = 0; i < folder_tree::TreePool::kMaxThreads; ++i)
            core->content.tree.workers().submit([gate, stuck] {
                stuck->fetch_add(1);
                while (!gate->load()) std::this_thread::yield();
            });
        while (stuck->load() < static_cast<int>(folder_tree::TreePool::kMaxThreads)) std::this_thread::yield();
        return gate;
    };
    auto gate = hang_workers();

    open_files(p / "a", {p / "a/1.jpg"});
    using std::chrono::milliseconds;
    // The item's own work (its decode) settled first, with the pane closed so nothing is listed yet.
    core->panels.left_open = false;
    Instant settle = core->now();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        std::this_thread::yield();
        core->handle(CoreEvent{CoreEvent::Tick{settle += milliseconds(1)}});
    } while (core->work_pending() && std::chrono::steady_clock::now() < until);
    ASSERT_FALSE(core->work_pending());
    core->panels.left_open = true;
    const Instant t0 = settle + std::chrono::seconds(1);
    auto tick_at = [&](Instant at) {
        core->effects.clear();
        core->handle(CoreEvent{CoreEvent::Tick{at}});
        const auto* wake = core->effects.items().back().get_if<CoreEffect::SetWake>();
        EXPECT_TRUE(wake);
        return wake ? wake->deadline : std::nullopt;
    };

    auto wake = tick_at(t0);
    ASSERT_EQ(in_flight(), std::vector<std::string>{p.native()});
    EXPECT_TRUE(core->work_pending());
    EXPECT_EQ(wake, t0 + core->time.busy_interval);
    wake = tick_at(t0 + milliseconds(200));
    EXPECT_TRUE(core->work_pending());
    EXPECT_EQ(wake, t0 + milliseconds(200) + core->time.busy_interval);

    // Past 250 ms: not busy, one wake within 250 ms, and nothing asked twice.
    for (const int ms : {250, 500, 5000}) {
        const Instant at = t0 + milliseconds(ms);
        wake = tick_at(at);
        EXPECT_FALSE(core->work_pending()) << ms;
        ASSERT_TRUE(wake) << ms;
        EXPECT_GT(*wake, at) << ms;
        EXPECT_LE(*wake, at + milliseconds(250)) << ms;
        EXPECT_EQ(in_flight(), std::vector<std::string>{p.native()}) << ms;
    }

    // The pane hidden: the listing waits untaken and the frame sleeps.
    core->panels.left_open = false;
    EXPECT_FALSE(tick_at(t0 + milliseconds(5100)));
    EXPECT_FALSE(core->work_pending());
    core->panels.left_open = true;

    // The mount answers: the next wake takes the listing and asks for the next level, polled fast again.
    gate->store(true);
    await_listings();
    const Instant at = t0 + milliseconds(5250);
    wake = tick_at(at);
    EXPECT_EQ(in_flight(), std::vector<std::string>{(p / "a").native()});
    EXPECT_TRUE(core->work_pending());
    EXPECT_EQ(wake, at + core->time.busy_interval);
    await_listings();
    tick_at(at + milliseconds(10));
    EXPECT_TRUE(in_flight().empty());
    EXPECT_FALSE(core->work_pending());
    EXPECT_FALSE(tick_at(at + milliseconds(20)));

    // A sibling search stuck the same way.
    gate = hang_workers();
    core->input.event_time = at + milliseconds(30);
    core->open_sibling_cmd(1);
    ASSERT_TRUE(core->content.tree_io);
    EXPECT_TRUE(core->work_pending());
    wake = tick_at(at + milliseconds(400));
    EXPECT_FALSE(core->work_pending());
    ASSERT_TRUE(wake);
    EXPECT_LE(*wake, at + milliseconds(650));
    gate->store(true);
    const auto answer_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (core->content.tree_io && core->content.tree_io->receiver.size() == 0 &&
           std::chrono::steady_clock::now() < answer_by)
        std::this_thread::yield();
    tick_at(*wake);
    EXPECT_FALSE(core->content.tree_io);
    EXPECT_EQ(core->panels.toast ? core->panels.toast->text : "", "No more folders with images");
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
