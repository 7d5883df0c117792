#pragma once
// A task queue the benchmark's own loop empties: what a player posts to its owner's thread runs when
// the loop calls run(), as the GUI thread's queue would run it in the real window.

#include <deque>
#include <mutex>

#include "playback/task_queue.h"

namespace kz::bench {

class LoopQueue final : public playback::TaskQueue {
public:
    void post(playback::Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    void run() {
        std::deque<playback::Task> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(tasks_);
        }
        for (auto& t : now) t();
    }

private:
    std::mutex mutex_;
    std::deque<playback::Task> tasks_;
};

}  // namespace kz::bench
