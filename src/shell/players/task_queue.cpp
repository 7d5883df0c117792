/*
 * Two ways to run a task later: a worker thread that takes tasks from a mutex-guarded deque, and a
 * queued call on the application object's event loop. On destruction the worker empties the deque
 * before it is joined.
 */
#include "shell/players/task_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kz::shell {

// The thread starts at once and uses the other members, so worker_ must stay the last one
// declared.
SerialQueue::SerialQueue() : worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SerialQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // closing and nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs with the mutex released, so a task may post to its own queue without deadlock.
        try {
            task();
        } catch (...) {
            // A task that throws (out of memory) is lost; the queue goes on.
        }
    }
}

namespace {

class GuiQueue final : public TaskQueue {
public:
    void post(Task task) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
    }
};

}  // namespace

TaskQueue& gui_queue() {
    static GuiQueue queue;
    return queue;
}

}  // namespace kz::shell
