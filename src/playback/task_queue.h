#pragma once
// Where the players run their work: a serial queue on a thread of its own for the decoder, and the
// owner's thread (the shell's GUI thread) for everything else. Tests put a queue they drain by hand in
// place of either.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kz::playback {

using Task = std::function<void()>;

class TaskQueue {
public:
    virtual ~TaskQueue() = default;
    // Runs `task` later, after every task posted before it; from any thread.
    virtual void post(Task task) = 0;
};

// One worker thread that runs tasks in the order posted; no exception leaves a task. The destructor
// returns at once, whatever the worker is doing: the worker owns the tasks and their queue, runs what was
// posted (a decoder's free comes last) and then ends on its own. The GUI thread drops its players'
// queues, and it must never wait for a decoder's open or read to end.
class SerialQueue final : public TaskQueue {
public:
    SerialQueue();
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    void post(Task task) override;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;  // guarded by mutex
        bool closing = false;    // guarded by mutex
    };
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace kz::playback
