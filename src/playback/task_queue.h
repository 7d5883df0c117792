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
//
// When the system refuses the thread (the process is at its limit), the queue still keeps its promise of
// order, one task at a time, on the posting threads instead: a post that finds no task running runs it and
// every task posted meanwhile (by those tasks too) before it returns. The player is slower, not lost.
class SerialQueue final : public TaskQueue {
public:
    SerialQueue();
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    void post(Task task) override;
    // False when no thread could be had and posted tasks run on the posting thread.
    [[nodiscard]] bool threaded() const { return threaded_; }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Task> tasks;  // guarded by mutex
        bool closing = false;    // guarded by mutex
        bool draining = false;   // guarded by mutex; without a thread: a poster is running the tasks
    };
    static void run(const std::shared_ptr<Shared>& shared);
    static void run_one(Task& task);
    static void drain(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    bool threaded_ = false;
};

}  // namespace kz::playback
