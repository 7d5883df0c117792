/*
 * Disk work for the folder tree runs here on a small thread pool whose queue, counters and stop
 * flag sit in one shared block under a mutex. The spawn functions make a job that owns its inputs
 * and the sending end of a channel, hand it to the pool, and the reply comes back on the receiving
 * end. Pool threads hold the shared block and never the pool, so a thread left behind at shutdown
 * can still finish. Dropping a TreeIo raises the cancel flag its job holds, which is read before
 * the work starts and during it.
 */
#include "engine/folder_tree/workers.h"

#include "common/path_parts.h"
#include "common/spawn.h"
#include "source/dir_walk.h"

namespace kz::engine::folder_tree {

// A maximum of 0 is raised to 1, as a pool without threads would queue jobs and never run them.
TreePool::TreePool(std::size_t max_threads)
    : shared_(std::make_shared<Shared>()), max_threads_(std::max<std::size_t>(max_threads, 1)) {}

TreePool::~TreePool() {
    std::deque<std::function<void()>> orphans;  // dropped outside the lock: they hold channel ends
    {
        std::lock_guard lock(shared_->mu);
        shared_->stop = true;
        orphans.swap(shared_->queue);
    }
    shared_->work.notify_all();
    orphans.clear();
    {
        std::unique_lock lock(shared_->mu);
        // Blocks for at most kJoinWait, and returns at once when no thread is live.
        shared_->ended.wait_for(lock, kJoinWait, [&] { return shared_->live == 0; });
    }
    // A thread still in a job (a listing on a hung mount) owns only shared state: it ends on its own.
    for (Worker& w : threads_) {
        // A set flag means the thread is past its last job, so the join is brief. The others are
        // detached, because destroying a std::thread that is still joinable ends the process.
        if (w.done->load(std::memory_order_acquire))
            w.thread.join();
        else
            w.thread.detach();
    }
}

// threads_ is read and grown without its own lock, so calls must not overlap each other or the
// destructor.
void TreePool::submit(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->stop) return;
        shared_->queue.push_back(std::move(job));
        // Compares waiting jobs with waiting threads: with one idle thread the first job gives 1 >
        // 1 and starts nothing, but a second job queued before that thread wakes gives 2 > 1 and
        // starts one.
        start = shared_->queue.size() > shared_->idle && threads_.size() < max_threads_;
        // Counted before the thread exists, so the destructor's wait also covers a thread that has
        // not begun to run; a failed start takes it back.
        if (start) ++shared_->live;
    }
    if (start) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        if (auto thread = spawn([s = shared_, done] { run(s, done); })) {
            threads_.push_back({std::move(*thread), done});
        } else {
            // The job waits for a thread there is, or for one a later job starts.
            std::lock_guard lock(shared_->mu);
            --shared_->live;
        }
    }
    shared_->work.notify_one();
}

std::size_t TreePool::queued() const {
    std::lock_guard lock(shared_->mu);
    return shared_->queue.size();
}

void TreePool::run(std::shared_ptr<Shared> s, std::shared_ptr<std::atomic<bool>> done) {
    std::unique_lock lock(s->mu);
    while (true) {
        ++s->idle;
        // Stop is tested before the queue after waking, so jobs still queued at shutdown are not
        // run.
        s->work.wait(lock, [&] { return s->stop || !s->queue.empty(); });
        --s->idle;
        if (s->stop) break;
        std::function<void()> job = std::move(s->queue.front());
        s->queue.pop_front();
        // The job runs unlocked, so a slow disk holds up neither submit nor the other threads.
        lock.unlock();
        job();
        job = nullptr;  // what the job held goes before the lock is taken again
        lock.lock();
    }
    --s->live;
    // Set under the same lock as the count, so a destructor that sees live at 0 also finds every
    // counted thread's flag set and joins it.
    done->store(true, std::memory_order_release);
    lock.unlock();
    s->ended.notify_all();
}

std::optional<DiskTarget> sibling_search(const std::filesystem::path& folder, std::int32_t step, bool include_archives,
                                         bool archives_only, const std::atomic<bool>& cancel,
                                         Clock::time_point deadline, const std::function<Clock::time_point()>& now,
                                         const DirProber& probe) {
    const auto parent = path_parent(folder);
    const auto name = path_file_name(folder);
    if (!parent || parent->empty() || !name || step == 0) return std::nullopt;
    const auto siblings = dir_children(*parent, include_archives);
    // The list's size stands for "not found".
    std::size_t at = siblings.size();
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        const std::string_view s = siblings[i].path.native();
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is
        // compared.
        if (s.substr(s.rfind('/') + 1) == *name) {
            at = i;
            break;
        }
    }
    if (at == siblings.size()) return std::nullopt;
    std::size_t candidates = 0, probes = 0;
    // The position is signed so that a negative step can pass the start: from index 2 with step -1
    // it visits 1 and 0, then ends at -1.
    for (auto pos = static_cast<std::int64_t>(at) + step;
         pos >= 0 && pos < static_cast<std::int64_t>(siblings.size()); pos += step) {
        // Folders count here too, although they are skipped unprobed below; the 65th candidate
        // ends the search.
        if (archives_only && ++candidates > kSiblingProbes) return std::nullopt;
        if (cancel.load(std::memory_order_acquire) || now() > deadline) return std::nullopt;
        const DiskTarget& c = siblings[static_cast<std::size_t>(pos)];
        if (c.kind == DiskTarget::Kind::Archive) return c;
        if (archives_only) continue;
        // A folder of the kernel's (/proc, /sys) holds nothing to show and may never end.
        const source::DirProbe found =
            source::is_pseudo_fs(c.path) ? source::DirProbe::Missing : probe(c.path, include_archives, cancel, deadline);
        if (found == source::DirProbe::Found) return c;
        if (found == source::DirProbe::Interrupted) return std::nullopt;
        // Pseudo file systems count as empty folders here, and the 64th empty one ends the search.
        if (++probes >= kSiblingProbes) return std::nullopt;
    }
    return std::nullopt;
}

TreeIo spawn_full_tree(TreePool& pool, std::filesystem::path root, std::filesystem::path current,
                       SharedCounts counts, std::string key) {
    auto [tx, rx] = channel<TreeIoResult>();
    TreeIo io;
    io.receiver = std::move(rx);
    // Copied, because the job takes the original by move; the handle and the result then carry
    // equal keys.
    io.key = key;
    pool.submit([tx = std::move(tx), cancel = io.cancel.flag(), root = std::move(root), current = std::move(current),
                 counts = std::move(counts), key = std::move(key)]() mutable {
        // A job cancelled while it was still queued ends before any disk access.
        if (cancel->load(std::memory_order_acquire)) return;
        auto model = rows_from_disk(root, current, counts.get(), cancel.get());
        if (!model) return;
        (void)tx.send(TreeIoResult{TreeIoResult::Tree{std::move(key), std::move(*model)}});
    });
    return io;
}

TreeIo spawn_sibling(TreePool& pool, std::filesystem::path folder, std::int32_t step, bool include_archives,
                     bool archives_only, DirProber probe) {
    auto [tx, rx] = channel<TreeIoResult>();
    TreeIo io;
    io.receiver = std::move(rx);
    if (!probe) probe = source::scan::dir_has_image;
    // Fixed at the request, not at the job's start, so time spent in the queue uses up part of the
    // three seconds.
    const auto deadline = Clock::now() + kSiblingDeadline;
    pool.submit([tx = std::move(tx), cancel = io.cancel.flag(), folder = std::move(folder), step, include_archives,
                 archives_only, deadline, probe = std::move(probe)]() mutable {
        // The folder is lent to the search first and moved into the reply afterwards as its
        // origin. An empty result is sent as well, so the receiver learns that the search is over.
        auto found = sibling_search(folder, step, include_archives, archives_only, *cancel, deadline, Clock::now, probe);
        (void)tx.send(TreeIoResult{TreeIoResult::Sibling{std::move(found), std::move(folder)}});
    });
    return io;
}

void spawn_listing(TreePool& pool, std::filesystem::path folder, bool include_archives,
                   Sender<fs_tree::Listing> sender) {
    pool.submit([folder = std::move(folder), include_archives, tx = std::move(sender)]() mutable {
        if (tx.is_disconnected()) return;  // the tree that asked is gone
        // Listed in a statement of its own, since the reply then moves the folder path away.
        auto children = dir_children(folder, include_archives);
        (void)tx.send(fs_tree::Listing{std::move(folder), std::move(children)});
    });
}

}  // namespace kz::engine::folder_tree
