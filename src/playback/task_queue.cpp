#include "playback/task_queue.h"

#include "common/spawn.h"
#include "common/trace.h"

namespace kz::playback {

SerialQueue::SerialQueue() : shared_(std::make_shared<Shared>()) {
    threaded_ = spawn_detached([shared = shared_] { run(shared); });
    if (!threaded_) trace("serial queue: no thread could be started; its tasks run on the posting thread");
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
    if (threaded_)
        shared_->wake.notify_one();
    else
        drain(shared_);  // a copy: a task may drop the queue's last owner
}

void SerialQueue::drain(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    {
        std::lock_guard lock(s.mutex);
        if (s.draining) return;  // the running poster (this thread, one task down, or another) takes it
        s.draining = true;
    }
    for (;;) {
        Task task;
        {
            std::lock_guard lock(s.mutex);
            if (s.tasks.empty()) {
                s.draining = false;
                return;
            }
            task = std::move(s.tasks.front());
            s.tasks.pop_front();
        }
        run_one(task);
    }
}

void SerialQueue::run_one(Task& task) {
    try {
        task();
    } catch (...) {
        // A task that throws (out of memory) is lost; the queue goes on.
    }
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
        run_one(task);
    }
}

}  // namespace kz::playback
