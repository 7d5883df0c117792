/*
 * Checks how the room left under a thread limit becomes a launch plan, how a refusal is worded,
 * and how the plan reaches the GL rasteriser. The plan and the message are computed from the
 * values passed in, while applying a plan changes the process environment, so the last test puts
 * back the variable it touches.
 */
#include "shell/thread_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kz::shell::launch {
namespace {

TEST(ThreadBudget, TheLibrariesAreAskedForFewerThreadsOnlyWhereRoomIsShort) {
    const struct {
        const char* what;
        // Limit first, then threads already running; what is left is the difference. So {8, 1}
        // leaves 7 and passes, {7, 1} leaves 6 and is refused, and {8, 40} must count as no room
        // at all.
        std::optional<ThreadRoom> room;
        bool enough;
        bool shrunk;
    } cases[] = {
        {"no limit binds", std::nullopt, true, false},
        {"ample room", ThreadRoom{4096, 200}, true, false},
        {"room just ample", ThreadRoom{200, 200 - kThreadsAmple}, true, false},
        {"room just short of ample", ThreadRoom{200, 200 - kThreadsAmple + 1}, true, true},
        {"prlimit --nproc 16, one process", ThreadRoom{16, 1}, true, true},
        {"prlimit --nproc 8, one process", ThreadRoom{8, 1}, true, true},
        {"prlimit --nproc 7, one process", ThreadRoom{7, 1}, false, false},
        {"just room for a window", ThreadRoom{10, 10 - kThreadsForAWindow}, true, true},
        {"one thread short of a window", ThreadRoom{10, 10 - kThreadsForAWindow + 1}, false, false},
        {"prlimit --nproc 3", ThreadRoom{3, 1}, false, false},
        {"more threads running than allowed", ThreadRoom{8, 40}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ThreadPlan plan = thread_plan(c.room);
        EXPECT_EQ(plan.enough, c.enough);
        // An empty value means no request to that library. A refused plan carries none either, so
        // the shrunk counts appear only between the two thresholds.
        EXPECT_EQ(plan.gl_threads, c.shrunk ? std::optional(0) : std::nullopt);
        EXPECT_EQ(plan.qt_pool, c.shrunk ? std::optional(1) : std::nullopt);
        EXPECT_EQ(plan.decode_workers, c.shrunk ? std::optional<std::size_t>(1) : std::nullopt);
    }
}

TEST(ThreadBudget, TheRefusalSaysHowManyThreadsAreLeftAndWhatToDo) {
    const std::string said = too_few_threads_message(ThreadRoom{3, 1});
    EXPECT_NE(said.find("only 2 more threads"), std::string::npos) << said;
    EXPECT_NE(said.find("the limit is 3"), std::string::npos) << said;
    EXPECT_NE(said.find("ulimit -u"), std::string::npos) << said;
}

// The rasteriser's count goes down to the plan's, never up from what the user asked.
TEST(ThreadBudget, TheRasteriserKeepsAnAskedCountOnlyWhenItIsSmaller) {
    const char* before = std::getenv("LP_NUM_THREADS");
    // Copied because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string kept = before ? before : "";
    const struct {
        const char* asked;  // none: unset
        const char* after;
    } cases[] = {{nullptr, "0"}, {"8", "0"}, {"0", "0"}, {"banana", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "unset");
        if (c.asked)
            ::setenv("LP_NUM_THREADS", c.asked, 1);
        else
            ::unsetenv("LP_NUM_THREADS");
        // With a plan of 0 no asked count can be smaller, so 8, unset and non-numeric text all end
        // as 0.
        apply_gl_threads(ThreadPlan{.gl_threads = 0, .qt_pool = 1});
        ASSERT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
        EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), c.after);
    }
    ::unsetenv("LP_NUM_THREADS");
    apply_gl_threads(ThreadPlan{});
    EXPECT_EQ(std::getenv("LP_NUM_THREADS"), nullptr) << "ample room leaves the rasteriser alone";
    if (before) ::setenv("LP_NUM_THREADS", kept.c_str(), 1);
}

}  // namespace
}  // namespace kz::shell::launch
