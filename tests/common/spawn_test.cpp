/*
 * Checks the spawn helpers in two situations. Where threads can start, the returned handle
 * requests a stop and joins when it leaves its scope. Where they cannot, the helpers return a
 * failure and destroy the body without running it; this part runs in a death-test child, so the
 * restriction stays out of the test process.
 */
#include "common/spawn.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "../refuse_threads.h"

namespace kz {
namespace {

TEST(SpawnStoppable, DroppingTheThreadAsksItsBodyToStopAndWaitsForIt) {
    // Declared outside the block because the thread uses them by reference until the join at its
    // end.
    std::atomic<bool> started = false, saw_stop = false;
    {
        auto thread = spawn_stoppable([&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested()) std::this_thread::yield();
            saw_stop = true;
        });
        ASSERT_TRUE(thread) << thread.error();
        while (!started) std::this_thread::yield();
        EXPECT_FALSE(saw_stop);
    }  // the jthread requests the stop, then joins
    EXPECT_TRUE(saw_stop);
}

TEST(SpawnStoppable, TakesABodyThatNeedsNoAsking) {
    // A plain bool is enough, as it is read only after the join.
    bool ran = false;
    {
        auto thread = spawn_stoppable([&] { ran = true; });
        ASSERT_TRUE(thread) << thread.error();
    }
    EXPECT_TRUE(ran);
}

// Exit code 1 makes the death test fail, and the message on standard error tells why.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    std::_Exit(1);
}

// Run in a child that cannot start threads: each form reports the refusal, and the body is destroyed
// unrun with whatever it holds.
[[noreturn]] void without_threads() {
    if (const std::string why = test_support::refuse_threads(); !why.empty()) fail(why);
    // Each body copies this pointer, so a count of 1 at the end proves that none of the three
    // bodies survived.
    auto held = std::make_shared<int>(0);
    bool ran = false;

    auto plain = spawn([held, &ran] { ran = true; });
    if (plain || plain.error().find("no thread could be started") == std::string::npos)
        fail("spawn: " + (plain ? std::string("started") : plain.error()));

    auto stoppable = spawn_stoppable([held, &ran](std::stop_token) { ran = true; });
    if (stoppable || stoppable.error().find("no thread could be started") == std::string::npos)
        fail("spawn_stoppable: " + (stoppable ? std::string("started") : stoppable.error()));

    if (spawn_detached([held, &ran] { ran = true; })) fail("spawn_detached claims a thread");

    if (ran) fail("a refused body ran");
    if (held.use_count() != 1) fail("a refused body was kept: " + std::to_string(held.use_count()) + " owners");
    std::_Exit(0);
}

TEST(SpawnDeathTest, ARefusedThreadIsAResultAndItsBodyIsDroppedUnrun) {
    // The threadsafe style runs the test binary afresh for the child instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kz
