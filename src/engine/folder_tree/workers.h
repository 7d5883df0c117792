#pragma once
// The folder tree's disk work, off the GUI thread: a small pool of threads with a queue runs the full
// tree walks, the sibling-folder searches and the listings of the disk tree. A job owns only values and
// shared state (its channel, its cancel flag); results come back over kz::channel and the engine's frame
// polls them without waiting. The pool lives with the engine: at its end it drops the queued jobs and
// joins its threads with a bounded wait, leaving one stuck on a hung mount to finish on its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "engine/folder_tree/fs_tree.h"
#include "engine/folder_tree/model.h"
#include "source/folder_scan.h"

namespace kz::engine::folder_tree {

class TreePool {
public:
    static constexpr std::size_t kMaxThreads = 4;
    static constexpr std::chrono::milliseconds kJoinWait{250};

    explicit TreePool(std::size_t max_threads = kMaxThreads);
    ~TreePool();
    TreePool(const TreePool&) = delete;
    TreePool& operator=(const TreePool&) = delete;

    // Queues a job; a thread is started for it while fewer than the maximum run and all are busy.
    void submit(std::function<void()> job);
    std::size_t threads() const { return threads_.size(); }
    // Jobs queued and not started.
    std::size_t queued() const;

private:
    struct Shared {
        mutable std::mutex mu;
        std::condition_variable work;
        std::condition_variable ended;
        std::deque<std::function<void()>> queue;  // guarded by mu
        std::size_t idle = 0;                     // guarded by mu: threads waiting for work
        std::size_t live = 0;                     // guarded by mu: threads not yet ended
        bool stop = false;                        // guarded by mu
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    static void run(std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> done);

    std::shared_ptr<Shared> shared_;
    std::vector<Worker> threads_;
    std::size_t max_threads_;
};

// Sets the flag when it goes: dropping a job's handle cancels the job.
class CancelOnDrop {
public:
    CancelOnDrop() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    CancelOnDrop(CancelOnDrop&&) noexcept = default;
    CancelOnDrop& operator=(CancelOnDrop&& other) noexcept {
        if (this != &other) {
            raise();
            flag_ = std::move(other.flag_);
        }
        return *this;
    }
    ~CancelOnDrop() { raise(); }
    const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

private:
    void raise() {
        if (flag_) flag_->store(true, std::memory_order_relaxed);
    }
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct TreeIoResult {
    struct Tree {
        std::string key;
        FolderTreeModel model;
    };
    struct Sibling {
        std::optional<DiskTarget> found;
        std::filesystem::path origin;
    };
    std::variant<Tree, Sibling> what;
};

// The one full-tree or sibling job of the engine.
struct TreeIo {
    Receiver<TreeIoResult> receiver;
    std::optional<std::string> key;  // the signature a full tree was started for
    CancelOnDrop cancel;
    std::chrono::steady_clock::time_point asked_at{};  // engine time of the request, for the poll rate
};

using Clock = std::chrono::steady_clock;
using DirProber = std::function<source::DirProbe(const std::filesystem::path& folder, bool include_archives,
                                                 const std::atomic<bool>& cancel, Clock::time_point deadline)>;

inline constexpr std::chrono::seconds kSiblingDeadline{3};
inline constexpr std::size_t kSiblingProbes = 64;

// The neighbouring folder holding something to show (or, archives only, the neighbouring archive file)
// `step` places away from `folder` among its parent's children. None at the end, when cancelled, past
// the deadline, or after 64 empty folders (64 candidates, archives only).
std::optional<DiskTarget> sibling_search(const std::filesystem::path& folder, std::int32_t step, bool include_archives,
                                         bool archives_only, const std::atomic<bool>& cancel,
                                         Clock::time_point deadline, const std::function<Clock::time_point()>& now,
                                         const DirProber& probe);

// Starts a full tree walk; the job stops between levels once its TreeIo is dropped.
TreeIo spawn_full_tree(TreePool& pool, std::filesystem::path root, std::filesystem::path current,
                       SharedCounts counts, std::string key);
// Starts a sibling search; it always answers once, unless nobody listens any more.
TreeIo spawn_sibling(TreePool& pool, std::filesystem::path folder, std::int32_t step, bool include_archives,
                     bool archives_only, DirProber probe = {});
// Lists one folder of the disk tree; skipped when the tree's listing channel is gone by then.
void spawn_listing(TreePool& pool, std::filesystem::path folder, bool include_archives,
                   Sender<fs_tree::Listing> sender);

}  // namespace kz::engine::folder_tree
