#pragma once
// Decodes off the engine's thread. Each time its targets change, the engine states the complete ordered
// list of decodes it wants (set_targets); the pool reconciles it with what is queued or running: unwanted
// work is cancelled, kept jobs are re-ranked, missing ones are queued. Workers take the most urgent
// eligible job, run the decode function given at construction and send an Outcome over a channel the
// engine drains each frame. A byte budget bounds the pixels that running decodes and unconsumed results
// hold together: a decode reserves the size it announces at its first pixel-buffer check (see
// decode/pixel_budget.h) and waits there until that fits, so several large decodes never run at once
// past the budget. Background work never takes every worker. While an urgent job (the picture the user
// is about to see) is queued or running, at most one other job runs beside it, so that on a busy machine
// it does not get only an equal share of the cores among decodes far down the list; the rest start as
// soon as it is done. Workers run at a lower scheduling priority than the thread that draws, so that busy
// decodes never starve it. Dropping the pool cancels every job.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/channel.h"
#include "common/file_stamp.h"
#include "core/slot_identity.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"
#include "source/item_source.h"

namespace kz {

// What a decode is for; part of every job's key.
enum class Purpose : std::uint8_t {
    Display = 0,    // an image to show or keep ready in the ring
    Thumbnail = 1,  // an image for the thumbnail strip (background work)
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The decode the pool runs: (source, item, fit, allow_preview, purpose, cancel flag to poll). Called from
// every worker at once. A decode that stops on the flag fails as cancelled (DecodeError::is_cancelled).
using DecodeFn = std::function<decode::DecodeResult<decode::DecodedImage>(
    const source::SharedSource& source, std::size_t item, std::optional<decode::FitBox> fit, bool allow_preview,
    Purpose purpose, const std::atomic<bool>& cancel)>;

namespace decode_pool {

// One wanted decode. Its rep is Fit when `fit` is present, Original otherwise.
struct Want {
    std::size_t item = 0;
    std::optional<decode::FitBox> fit;
    bool allow_preview = false;
    Purpose purpose = Purpose::Display;
    bool urgent = false;  // runs with at most one other job beside it while it is queued or running
};

struct Key {
    std::size_t item;
    Purpose purpose;
    RepKind rep;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        return std::hash<std::size_t>()(k.item * 4 + static_cast<std::size_t>(k.purpose) * 2 +
                                        static_cast<std::size_t>(k.rep));
    }
};

struct Job {
    std::size_t item = 0;
    std::uint64_t fit_gen = 0;
    std::uint64_t content_gen = 0;
    Purpose purpose = Purpose::Display;
    RepKind rep = RepKind::Fit;
    source::SharedSource source;
    CancelFlag cancel;
    std::optional<decode::FitBox> fit;
    std::uint32_t rank = 0;  // position of the key in the latest wanted list; lower is more urgent
    bool allow_preview = false;
    bool background = false;  // Thumbnail work
    bool urgent = false;

    Key key() const { return {item, purpose, rep}; }
};

// A key that is queued or running.
struct TrackedEntry {
    CancelFlag cancel;
    std::uint64_t content_gen = 0;
};

struct Shared;

}  // namespace decode_pool

// Holds an outcome's pixel bytes against the pool's budget, and its job's key as tracked, until it is
// destroyed (the engine took the image or dropped the outcome); may outlive the pool. While the key is
// tracked the pool does not queue the same decode again, however the engine's passes fall between the
// send and the receipt.
class BudgetGuard {
public:
    BudgetGuard() = default;
    BudgetGuard(std::shared_ptr<decode_pool::Shared> shared, std::uint64_t bytes,
                std::optional<decode_pool::Key> key = std::nullopt, CancelFlag cancel = nullptr)
        : shared_(std::move(shared)), bytes_(bytes), key_(key), cancel_(std::move(cancel)) {}
    BudgetGuard(BudgetGuard&& other) noexcept
        : shared_(std::move(other.shared_)),
          bytes_(std::exchange(other.bytes_, 0)),
          key_(std::exchange(other.key_, std::nullopt)),
          cancel_(std::move(other.cancel_)) {}
    BudgetGuard& operator=(BudgetGuard&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
            bytes_ = std::exchange(other.bytes_, 0);
            key_ = std::exchange(other.key_, std::nullopt);
            cancel_ = std::move(other.cancel_);
        }
        return *this;
    }
    BudgetGuard(const BudgetGuard&) = delete;
    BudgetGuard& operator=(const BudgetGuard&) = delete;
    ~BudgetGuard() { release(); }

    std::uint64_t bytes() const { return bytes_; }

private:
    void release();

    std::shared_ptr<decode_pool::Shared> shared_;
    std::uint64_t bytes_ = 0;
    std::optional<decode_pool::Key> key_;  // the job's key, untracked on release
    CancelFlag cancel_;
};

// The result of one job. The engine drops outcomes whose generations are stale.
struct Outcome {
    decode::DecodeResult<decode::DecodedImage> image;
    std::size_t item = 0;
    std::uint64_t fit_gen = 0;
    std::uint64_t content_gen = 0;
    Purpose purpose = Purpose::Display;
    RepKind rep = RepKind::Fit;
    BudgetGuard budget;
    std::optional<decode::FitBox> fit;
    bool allow_preview = false;
    // What the item's file was when the decode began to read it (Display work on files on disk only):
    // the picture is the file's for as long as the file keeps this state.
    std::optional<FileState> read_state;

    // The image of a successful outcome (none for a failure). The budget goes back to the pool as the
    // image is taken.
    std::optional<decode::DecodedImage> into_image() &&;
};

namespace decode_pool {

struct Inner {
    std::vector<Job> jobs;
    std::unordered_map<Key, TrackedEntry, KeyHash> tracked;
    std::uint64_t in_flight_bytes = 0;  // held by outcomes the engine has not consumed
    std::uint64_t running_bytes = 0;    // reserved by running decodes
    std::size_t admissions_waiting = 0;  // decodes waiting for their reservation to fit
    std::size_t background_running = 0;
    std::size_t running = 0;         // jobs taken by workers and not yet done
    std::size_t urgent_running = 0;  // of which urgent
    std::uint64_t fit_gen = 0;  // generations of the last set_targets
    std::uint64_t content_gen = 0;
    std::uint64_t heap_returns = 0;  // asked of the workers so far (return_free_heap)
    bool shutdown = false;
};

// Shared by the pool handle, its workers and every budget guard.
struct Shared {
    Shared(Sender<Outcome> tx, DecodeFn decode, std::uint64_t budget, std::size_t background_cap)
        : tx(std::move(tx)), decode(std::move(decode)), budget(budget), background_cap(background_cap) {}

    Sender<Outcome> tx;
    const DecodeFn decode;
    std::mutex mu;
    Inner inner;  // guarded by mu
    std::condition_variable wake;
    const std::uint64_t budget;  // at least 1
    const std::size_t background_cap;
    std::atomic<std::size_t> busy{0};  // outcomes that still hold budget guards
};

}  // namespace decode_pool

class DecodePool {
public:
    // Starts max(workers, 1) workers; the budget is at least 1 byte; background work may occupy at most
    // max(workers - 2, 1) of them.
    DecodePool(std::size_t workers, std::uint64_t budget, DecodeFn decode);
    // Discards queued jobs, raises every running job's cancel flag, waits for the decodes to stop and
    // joins every worker.
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Makes `wants` (most urgent first) the pool's work for these generations.
    void set_targets(std::uint64_t fit_gen, std::uint64_t content_gen, const source::SharedSource& source,
                     std::span<const decode_pool::Want> wants);
    // True while outcomes hold budget, jobs are queued or keys are tracked.
    bool has_work() const;
    // The pixel bytes running decodes have reserved and unconsumed outcomes hold now.
    std::uint64_t held_bytes() const;
    // The outcomes, drained by the engine without blocking.
    Receiver<Outcome>& outcomes() { return rx_; }

    // Asks every worker that has decoded since it last did so to give its own heap's free top back to
    // the system once it has nothing to do (see return_thread_heap_top): the heap a decode read its file
    // into and made its picture in is the worker's, and what it frees there stays with the process
    // otherwise. The next decode of each such worker gets fresh pages. Never blocks.
    void return_free_heap();

    std::size_t worker_count() const { return workers_.size(); }
    // The pixel bytes decodes may hold at once (one decode larger than it still runs alone).
    std::uint64_t budget() const { return shared_->budget; }
    std::size_t background_cap() const { return shared_->background_cap; }

private:
    std::vector<std::thread> workers_;
    std::shared_ptr<decode_pool::Shared> shared_;
    Receiver<Outcome> rx_;
};

// The host's worker count: clamp(available cores - 1, 2, 8), 4 when the cores cannot be counted.
std::size_t host_decode_workers();
// clamp(cores - 1, 2, 8), 4 for none.
std::size_t decode_workers_for(std::optional<std::size_t> cores);
// Puts the calling thread below the one that draws, as every decode thread runs.
void lower_worker_priority();
// The in-flight budget of the host configuration: 512 MiB.
inline constexpr std::uint64_t kHostDecodeBudget = 536'870'912;

}  // namespace kz
