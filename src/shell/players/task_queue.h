#pragma once
// Where the audio players run their work: a serial queue on a thread of its own for the decoder, and the
// GUI thread for everything else. Tests put a queue they drain by hand in place of either.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kz::shell {

using Task = std::function<void()>;

class TaskQueue {
public:
    virtual ~TaskQueue() = default;
    // Runs `task` later, after every task posted before it; from any thread.
    virtual void post(Task task) = 0;
};

// One worker thread that runs tasks in the order posted. The destructor lets the worker finish what was
// posted, then joins it; no exception leaves a task.
class SerialQueue final : public TaskQueue {
public:
    SerialQueue();
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    void post(Task task) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;  // guarded by mutex_
    bool closing_ = false;    // guarded by mutex_
    std::thread worker_;
};

// The GUI thread's event loop (a queued call on the application object); tasks posted once the
// application is gone are dropped.
TaskQueue& gui_queue();

}  // namespace kz::shell
