// Lowering a worker's priority: by the levels asked, never past the lowest, never raised, and passed
// on to the threads it starts afterwards (the video producer relies on that for its decoder's threads).

#include "common/thread_priority.h"

#include <gtest/gtest.h>

#include <thread>

namespace kz {
namespace {

// Runs `body` on a thread of its own, so that the test runner's thread keeps its level.
template <class F>
void on_own_thread(F body) {
    std::thread t(body);
    t.join();
}

TEST(ThreadPriority, LowersByTheLevelsAskedAndNeverPastTheLowest) {
    const struct {
        const char* what;
        int levels;
        int expected_offset;  // from the starting level, before the cap at 19
    } cases[] = {
        {"ten levels", 10, 10},
        {"none", 0, 0},
        {"a negative count does not raise it", -5, 0},
        {"far more than there are", 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        on_own_thread([&] {
            const int before = this_thread_nice();
            ASSERT_TRUE(lower_this_thread_priority(c.levels));
            EXPECT_EQ(this_thread_nice(), std::min(before + c.expected_offset, 19));
        });
    }
}

TEST(ThreadPriority, OnlyTheCallingThreadIsLoweredAndWhatItStartsFollows) {
    const int runner = this_thread_nice();
    int worker = 0, started_by_worker = 0, sibling = 0;
    std::thread lowered([&] {
        EXPECT_TRUE(lower_this_thread_priority(7));
        worker = this_thread_nice();
        std::thread child([&] { started_by_worker = this_thread_nice(); });
        child.join();
    });
    lowered.join();
    std::thread other([&] { sibling = this_thread_nice(); });
    other.join();
    EXPECT_EQ(worker, std::min(runner + 7, 19));
    EXPECT_EQ(started_by_worker, worker) << "a thread started afterwards runs at the worker's level";
    EXPECT_EQ(sibling, runner) << "the rest of the process keeps its level";
    EXPECT_EQ(this_thread_nice(), runner);
}

}  // namespace
}  // namespace kz
