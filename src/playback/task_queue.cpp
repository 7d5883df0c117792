#include "playback/task_queue.h"

#include <thread>

namespace kz::playback {

SerialQueue::SerialQueue() : shared_(std::make_shared<Shared>()) {
    std::thread([shared = shared_] { run(shared); }).detach();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->wake.notify_one();
}

void SerialQueue::post(Task task) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tasks.push_back(std::move(task));
    }
    shared_->wake.notify_one();
}

void SerialQueue::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    for (;;) {
        Task task;
        {
            std::unique_lock lock(s.mutex);
            s.wake.wait(lock, [&s] { return s.closing || !s.tasks.empty(); });
            if (s.tasks.empty()) return;  // closing and nothing left
            task = std::move(s.tasks.front());
            s.tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task that throws (out of memory) is lost; the queue goes on.
        }
    }
}

}  // namespace kz::playback
