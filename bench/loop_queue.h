#pragma once
// A task queue the benchmark's own loop empties: what a player posts to its owner's thread runs when
// the loop calls run(), as the GUI thread's queue would run it in the real window.

#include <deque>
#include <mutex>

#include "shell/players/task_queue.h"

namespace kz::bench {

class LoopQueue final : public shell::TaskQueue {
public:
    void post(shell::Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    void run() {
        std::deque<shell::Task> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
        }
        for (auto& t : now) t();
    }

private:
    std::mutex mutex_;
    std::deque<shell::Task> tasks_;
};

}  // namespace kz::bench
