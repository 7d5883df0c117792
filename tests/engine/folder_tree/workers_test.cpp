#include "engine/folder_tree/workers.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "../../source/temp_tree.h"

namespace kz::engine::folder_tree {
namespace {

namespace fs = std::filesystem;
using source::DirProbe;

// A prober that answers from a table by folder name (Missing when absent) and records what it probed.
struct TableProbe {
    std::map<std::string, DirProbe> answers;
    std::vector<std::string> probed;
    DirProber fn() {
        return [this](const fs::path& f, bool, const std::atomic<bool>&, Clock::time_point) {
            probed.push_back(f.filename().native());
            const auto it = answers.find(f.filename().native());
            return it == answers.end() ? DirProbe::Missing : it->second;
        };
    }
};

std::optional<std::string> found_name(const std::optional<DiskTarget>& t) {
    if (!t) return std::nullopt;
    return t->path.filename().native();
}

TEST(SiblingSearch, MovesToTheNearestFolderWithSomethingToShow) {
    kz::testing::TempTree t;
    for (const char* d : {"a", "b", "c", "d", ".e"}) t.dir(d);
    t.file("z.cbz");
    const std::atomic<bool> cancel{false};
    const auto never = Clock::time_point::max();
    struct Case {
        std::string from;
        std::int32_t step;
        bool archives;
        std::map<std::string, DirProbe> answers;
        std::optional<std::string> found;
        std::vector<std::string> probed;
    };
    const std::vector<Case> cases{
        {"b", +1, false, {{"d", DirProbe::Found}}, "d", {"c", "d"}},
        {"a", -1, false, {}, std::nullopt, {}},                       // the first sibling: nothing before it
        {"d", +1, false, {}, std::nullopt, {}},                       // hidden .e is never a candidate
        {"d", +1, true, {}, "z.cbz", {}},                             // an archive is taken without a probe
        {"c", +1, false, {{"d", DirProbe::Interrupted}}, std::nullopt, {"d"}},
        {"missing", +1, false, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + (c.step > 0 ? " next" : " prev"));
        TableProbe probe{c.answers, {}};
        const auto got =
            sibling_search(t.root() / c.from, c.step, c.archives, false, cancel, never, Clock::now, probe.fn());
        EXPECT_EQ(found_name(got), c.found);
        EXPECT_EQ(probe.probed, c.probed);
    }
    // Nothing above "/".
    TableProbe probe;
    EXPECT_FALSE(sibling_search("/", 1, true, false, cancel, never, Clock::now, probe.fn()));
}

TEST(SiblingSearch, IsBoundedByItsDeadlineCancelAndCandidateCounts) {
    kz::testing::TempTree t;
    for (int i = 0; i < 70; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%02d", i);
        t.dir(name);
    }
    t.file("a.cbz");
    t.file("z.cbz");
    const std::atomic<bool> no{false}, yes{true};
    const auto start = Clock::now();
    const auto deadline = start + kSiblingDeadline;

    // An injected clock, one second per look.
    auto fake = start;
    TableProbe slow;
    const auto late = sibling_search(t.root() / "f00", 1, false, false, no, deadline,
                                     [&] { return fake += std::chrono::seconds(1); }, slow.fn());
    EXPECT_FALSE(late);
    EXPECT_EQ(slow.probed.size(), 3u);  // at 1, 2 and 3 s; the look at 4 s ends it

    // 64 empty folders probed, then it gives up.
    TableProbe empty;
    EXPECT_FALSE(sibling_search(t.root() / "a.cbz", 1, true, false, no, Clock::time_point::max(), Clock::now,
                                empty.fn()));
    EXPECT_EQ(empty.probed.size(), kSiblingProbes);

    // Archives only: 70 folders between the two archives exceed the 64 candidates; none is probed.
    TableProbe none;
    EXPECT_FALSE(sibling_search(t.root() / "a.cbz", 1, true, true, no, Clock::time_point::max(), Clock::now,
                                none.fn()));
    EXPECT_TRUE(none.probed.empty());
    // Going back from z.cbz the same way; with the flag raised nothing is looked at.
    EXPECT_FALSE(sibling_search(t.root() / "z.cbz", -1, true, true, yes, Clock::time_point::max(), Clock::now,
                                none.fn()));
}

TEST(TreePool, RunsJobsOnAtMostFourThreadsAndNeverWaitsForAHungOne) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        TreePool pool;
        // Five jobs that hang (a listing on a dead mount) and one that would run after them.
        for (int i = 0; i < 5; ++i)
            pool.submit([release, ran] {
                ran->fetch_add(1);
                while (!release->load()) std::this_thread::yield();
            });
        pool.submit([ran] { ran->fetch_add(100); });
        EXPECT_LE(pool.threads(), TreePool::kMaxThreads);
        while (ran->load() < 4) std::this_thread::yield();
        // The destructor drops the queued jobs and leaves the hung threads behind.
    }
    EXPECT_EQ(ran->load() % 100, 4);
    EXPECT_LT(ran->load(), 100);
    release->store(true);
}

TEST(TreePool, ASecondSearchCancelsTheFirst) {
    kz::testing::TempTree t;
    for (const char* d : {"a", "b", "c"}) t.dir(d);
    TreePool pool;
    auto first_saw_cancel = std::make_shared<std::atomic<bool>>(false);
    auto first_started = std::make_shared<std::atomic<bool>>(false);
    DirProber blocking = [first_saw_cancel, first_started](const fs::path&, bool, const std::atomic<bool>& cancel,
                                                           Clock::time_point deadline) {
        first_started->store(true);
        while (!cancel.load() && Clock::now() < deadline) std::this_thread::yield();
        first_saw_cancel->store(cancel.load());
        return DirProbe::Interrupted;
    };
    std::optional<TreeIo> slot = spawn_sibling(pool, t.root() / "a", 1, false, false, blocking);
    while (!first_started->load()) std::this_thread::yield();
    DirProber finds = [](const fs::path&, bool, const std::atomic<bool>&, Clock::time_point) {
        return DirProbe::Found;
    };
    slot = spawn_sibling(pool, t.root() / "b", 1, false, false, finds);  // replaces, and so cancels, the first
    auto result = slot->receiver.recv();
    ASSERT_TRUE(result);
    const auto& sibling = std::get<TreeIoResult::Sibling>(result->what);
    EXPECT_EQ(sibling.origin, t.root() / "b");
    EXPECT_EQ(found_name(sibling.found), "c");
    slot.reset();
    while (!first_saw_cancel->load()) std::this_thread::yield();
}

TEST(TreePool, ListingsOfADroppedTreeAreSkipped) {
    kz::testing::TempTree t;
    t.dir("x");
    TreePool pool(1);
    auto gate = std::make_shared<std::atomic<bool>>(false);
    pool.submit([gate] {
        while (!gate->load()) std::this_thread::yield();
    });
    std::optional<fs_tree::FsTreeIo> io;
    io.emplace();
    spawn_listing(pool, t.root(), false, io->sender);
    fs_tree::FsTreeIo kept;
    spawn_listing(pool, t.root(), false, kept.sender);
    io.reset();  // the tree was rebuilt: its listing never runs
    gate->store(true);
    auto listing = kept.receiver.recv();
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->children.size(), 1u);
    EXPECT_EQ(listing->children[0].path, t.root() / "x");
}

}  // namespace
}  // namespace kz::engine::folder_tree
