#include "playback/task_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../refuse_threads.h"

namespace kz::playback {
namespace {

using namespace std::chrono_literals;

// What the tasks did, in order, readable from the test's thread.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(std::string line) {
        {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        }
        changed.notify_all();
    }
    bool wait_for_size(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return lines.size() >= n; });
    }
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Posts the same script to a queue: order, a task that throws, tasks that post others (each logs after
// its post, so a task run inside the post that asked for it would log first), and a task that drops the
// queue's last owner while a task is still owed.
void post_script(std::unique_ptr<SerialQueue> queue, const std::shared_ptr<Log>& log) {
    auto owner = std::make_shared<std::shared_ptr<SerialQueue>>(std::move(queue));
    SerialQueue* q = owner->get();
    q->post([log] { log->add("a"); });
    q->post([] { throw std::runtime_error("lost"); });
    q->post([log, q, owner] {
        q->post([log, q, owner] {
            q->post([log, q, owner] {
                q->post([log] { log->add("e, after the queue was dropped"); });
                owner->reset();
                log->add("d");
            });
            log->add("c, posted by b");
        });
        log->add("b");
    });
}

const std::vector<std::string> kScript = {"a", "b", "c, posted by b", "d", "e, after the queue was dropped"};

TEST(SerialQueue, RunsTasksInOrderOnItsThreadPastAThrowingOne) {
    auto log = std::make_shared<Log>();
    auto queue = std::make_unique<SerialQueue>();
    ASSERT_TRUE(queue->threaded());
    // The first task holds the worker until the script is all posted: nothing runs on the caller.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    queue->post([gate] {
        while (!gate->load()) std::this_thread::sleep_for(1ms);
    });
    post_script(std::move(queue), log);
    EXPECT_TRUE(log->copy().empty());
    gate->store(true);
    ASSERT_TRUE(log->wait_for_size(kScript.size()));
    EXPECT_EQ(log->copy(), kScript);
}

// Run in a child with threads refused. Exits 0 when every check holds; otherwise names the first that
// failed.
[[noreturn]] void without_threads() {
    const auto fail = [](const std::string& what) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        std::_Exit(1);
    };
    if (const std::string why = test_support::refuse_threads(); !why.empty()) fail(why);

    auto log = std::make_shared<Log>();
    auto queue = std::make_unique<SerialQueue>();
    if (queue->threaded()) fail("the queue says it has a thread");
    post_script(std::move(queue), log);
    // Every task ran on this thread before its post returned, one at a time and in order.
    if (log->copy() != kScript) {
        for (const auto& line : log->copy()) std::fprintf(stderr, "ran: %s\n", line.c_str());
        fail("the tasks did not run in the order posted");
    }
    std::_Exit(0);
}

TEST(SerialQueueDeathTest, WithoutAThreadRunsTasksOnThePosterInOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(without_threads(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kz::playback
