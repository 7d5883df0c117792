#include "core/decode_pool.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "common/cpu_count.h"
#include "common/heap_return.h"
#include "common/spawn.h"
#include "common/thread_priority.h"
#include "decode/decoder_fault.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"

namespace kz {

namespace {

// Removes the key's tracked entry only when it still belongs to the job of this cancel flag: a newer job
// of the same key has a flag of its own and stays tracked.
void untrack_key(decode_pool::Inner& inner, const decode_pool::Key& key, const CancelFlag& cancel) {
    auto it = inner.tracked.find(key);
    if (it != inner.tracked.end() && it->second.cancel == cancel) inner.tracked.erase(it);
}

}  // namespace

using decode_pool::Inner;
using decode_pool::Job;
using decode_pool::Key;
using decode_pool::KeyHash;
using decode_pool::Shared;

void BudgetGuard::release() {
    if (!shared_) return;
    shared_->busy.fetch_sub(1, std::memory_order_release);
    if (bytes_ != 0 || key_) {
        bool wake;
        {
            std::lock_guard lock(shared_->mu);
            Inner& inner = shared_->inner;
            if (key_) untrack_key(inner, *key_, cancel_);
            const bool was_full = inner.in_flight_bytes + inner.running_bytes >= shared_->budget;
            inner.in_flight_bytes -= std::min(inner.in_flight_bytes, bytes_);
            const bool reopened = was_full && inner.in_flight_bytes + inner.running_bytes < shared_->budget;
            wake = reopened || inner.admissions_waiting > 0;
        }
        // Idle workers wait on the budget only while it is used up, and a waiting decode for room: wake
        // them then, not for every returned outcome.
        if (wake) shared_->wake.notify_all();
    }
    shared_.reset();
    bytes_ = 0;
    key_.reset();
    cancel_.reset();
}

std::optional<decode::DecodedImage> Outcome::into_image() && {
    // The pixels leave the pool's accounting with the image; the engine counts them from here.
    budget = BudgetGuard();
    if (!image) return std::nullopt;
    return std::move(*image);
}

namespace {

RepKind rep_of(const std::optional<decode::FitBox>& fit) { return fit ? RepKind::Fit : RepKind::Original; }

void untrack(Inner& inner, const Job& job) { untrack_key(inner, job.key(), job.cancel); }

void raise_count(Inner& inner, const Job& job) {
    if (job.background) ++inner.background_running;
    ++inner.running;
    if (job.urgent) ++inner.urgent_running;
}

void lower_count(Inner& inner, const Job& job) {
    if (job.background && inner.background_running > 0) --inner.background_running;
    if (inner.running > 0) --inner.running;
    if (job.urgent && inner.urgent_running > 0) --inner.urgent_running;
}

// How many other jobs may run while an urgent one is queued or running.
constexpr std::size_t kBesideUrgent = 1;

bool urgent_live(const Inner& inner) {
    if (inner.urgent_running > 0) return true;
    return std::any_of(inner.jobs.begin(), inner.jobs.end(), [](const Job& j) { return j.urgent; });
}

// The most urgent job a worker may start now: the lowest rank, background work only below the cap, and
// while urgent work is queued or running only urgent jobs once kBesideUrgent others run. The queue is kept
// sorted by falling rank (set_targets sorts it), so the most urgent job is at the back and the search
// stops at the first eligible one. Ranks are positions in one wanted list and each key is queued at most
// once, so no two queued jobs share a rank.
std::optional<std::size_t> pick_job(const Inner& inner, std::size_t background_cap) {
    const bool background_full = inner.background_running >= background_cap;
    const bool others_full = urgent_live(inner) && inner.running - inner.urgent_running >= kBesideUrgent;
    for (std::size_t i = inner.jobs.size(); i-- > 0;) {
        if (inner.jobs[i].background && background_full) continue;
        if (!inner.jobs[i].urgent && others_full) continue;
        return i;
    }
    return std::nullopt;
}

// Weighs one running decode against the budget. The first size it announces waits until it fits beside
// what the other decodes reserve and the outcomes hold (or until nothing else holds any, so a decode
// larger than the whole budget still runs alone); a later, larger size grows the reservation without
// waiting. A decode therefore waits only while it holds nothing, and no two decodes wait on each other.
class JobAdmission final : public decode::DecodeAdmission {
public:
    JobAdmission(Shared& shared, const Job& job) : shared_(shared), job_(job) {}

    bool admit(std::uint64_t bytes) override {
        std::unique_lock lock(shared_.mu);
        Inner& inner = shared_.inner;
        if (bytes <= reserved_) return true;
        if (reserved_ == 0) {
            const auto stopped = [&] { return inner.shutdown || job_.cancel->load(std::memory_order_acquire); };
            const auto fits = [&] {
                const std::uint64_t used = inner.in_flight_bytes + inner.running_bytes;
                return used == 0 || (used <= shared_.budget && bytes <= shared_.budget - used);
            };
            ++inner.admissions_waiting;
            shared_.wake.wait(lock, [&] { return stopped() || fits(); });
            --inner.admissions_waiting;
            if (stopped()) return false;
        }
        inner.running_bytes += bytes - reserved_;
        reserved_ = bytes;
        return true;
    }

    // Gives the reservation back; the caller holds the lock. True when there was one.
    bool release_locked(Inner& inner) {
        inner.running_bytes -= std::min(inner.running_bytes, reserved_);
        return std::exchange(reserved_, 0) != 0;
    }

private:
    Shared& shared_;
    const Job& job_;
    std::uint64_t reserved_ = 0;
};

void worker_loop(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    lower_worker_priority();
    std::uint64_t heap_returns = 0;  // the asks this worker has answered
    bool decoded = false;            // since it last gave its heap's top back
    while (true) {
        std::unique_lock lock(s.mu);
        Inner& inner = s.inner;
        if (inner.shutdown) return;
        std::optional<std::size_t> picked;
        if (inner.in_flight_bytes + inner.running_bytes < s.budget && !inner.jobs.empty())
            picked = pick_job(inner, s.background_cap);
        if (!picked) {
            if (heap_returns != inner.heap_returns) {
                heap_returns = inner.heap_returns;
                if (std::exchange(decoded, false)) {
                    lock.unlock();
                    (void)return_thread_heap_top();
                    continue;  // work may have come meanwhile
                }
            }
            s.wake.wait(lock);
            continue;
        }
        decoded = true;
        Job job = std::move(inner.jobs[*picked]);
        inner.jobs.erase(inner.jobs.begin() + static_cast<std::ptrdiff_t>(*picked));
        raise_count(inner, job);
        lock.unlock();

        if (job.cancel->load(std::memory_order_acquire)) {
            lock.lock();
            untrack(inner, job);
            lower_count(inner, job);
            lock.unlock();
            s.wake.notify_all();
            continue;
        }

        // Nothing may leave a worker: a fault or an exception fails this job alone.
        JobAdmission admission(s, job);
        std::optional<FileState> read_state;
        auto image = decode::contain_decode([&] {
            // The file as the decode finds it, looked at before its first byte is read: a change made
            // while it reads shows as a changed file at the next look, never the other way round.
            if (job.purpose == Purpose::Display)
                if (auto path = job.source->path(job.item)) read_state = stamp_file(*path);
            const decode::ScopedDecodeAdmission weighed(admission);
            return s.decode(job.source, job.item, job.fit, job.allow_preview, job.purpose, *job.cancel);
        });
        const std::uint64_t bytes = image ? image->pixels.size() : 0;

        lock.lock();
        lower_count(inner, job);
        const bool had_reservation = admission.release_locked(inner);
        if (job.cancel->load(std::memory_order_acquire)) {
            untrack(inner, job);
            lock.unlock();
            s.wake.notify_all();
            if (image) decode::give_back_pixel_buffer(std::move(image->pixels));  // outside the lock
            continue;
        }
        s.busy.fetch_add(1, std::memory_order_acq_rel);
        inner.in_flight_bytes += bytes;
        // The end of background or urgent work, or of the one job beside urgent work, may let a waiting
        // job start.
        const bool freed = job.background || job.urgent || (!inner.jobs.empty() && urgent_live(inner));
        lock.unlock();
        // The reservation became the outcome's bytes (usually fewer): idle workers may fit now.
        if (freed || had_reservation) s.wake.notify_all();

        // The key stays tracked until the engine has taken the outcome in or dropped it.
        Outcome outcome{std::move(image),
                        job.item,
                        job.fit_gen,
                        job.content_gen,
                        job.purpose,
                        job.rep,
                        BudgetGuard(shared, bytes, job.key(), job.cancel),
                        job.fit,
                        job.allow_preview,
                        std::move(read_state)};
        // A receiver that is gone hands the outcome back; dropping it returns its bytes.
        (void)s.tx.send(std::move(outcome));
    }
}

}  // namespace

// Decodes are background work beside the thread that draws and takes input: several busy workers must
// not starve it of the cores (a frame or an upload waiting on the scheduler behind them). A lower
// priority costs them nothing on cores the GUI thread leaves idle. Failure (a restricted system) is
// harmless.
constexpr int kWorkerNiceness = 5;

void lower_worker_priority() { (void)lower_this_thread_priority(kWorkerNiceness); }

void DecodePool::return_free_heap() {
    {
        std::lock_guard lock(shared_->mu);
        ++shared_->inner.heap_returns;
    }
    shared_->wake.notify_all();
}

DecodePool::DecodePool(std::size_t workers, std::uint64_t budget, DecodeFn decode) {
    workers = std::max<std::size_t>(workers, 1);
    auto [tx, rx] = channel<Outcome>();
    rx_ = std::move(rx);
    const std::size_t cap = std::max<std::size_t>(workers > 2 ? workers - 2 : 0, 1);
    shared_ = std::make_shared<Shared>(std::move(tx), std::move(decode), std::max<std::uint64_t>(budget, 1), cap);
    workers_.reserve(workers);
    // A system at its thread limit gives fewer workers, and the decodes queue for those there are.
    for (std::size_t i = 0; i < workers; ++i) {
        auto worker = spawn([shared = shared_] { worker_loop(shared); });
        if (!worker) {
            std::fprintf(stderr, "decode pool: %zu of %zu workers: %s\n", workers_.size(), workers,
                         worker.error().c_str());
            break;
        }
        workers_.push_back(std::move(*worker));
    }
}

DecodePool::~DecodePool() {
    {
        std::lock_guard lock(shared_->mu);
        shared_->inner.shutdown = true;
        shared_->inner.jobs.clear();
        // Running decodes stop at their next look at the flag instead of finishing work nobody takes.
        for (auto& [key, entry] : shared_->inner.tracked) entry.cancel->store(true, std::memory_order_release);
    }
    shared_->wake.notify_all();
    for (auto& w : workers_) w.join();
}

void DecodePool::set_targets(std::uint64_t fit_gen, std::uint64_t content_gen, const source::SharedSource& source,
                             std::span<const decode_pool::Want> wants) {
    Shared& s = *shared_;
    std::vector<Job> discarded;  // destroyed after the lock is released
    {
        std::lock_guard lock(s.mu);
        Inner& inner = s.inner;
        auto cancel = [](const CancelFlag& f) { f->store(true, std::memory_order_release); };

        // 1. A content change cancels everything; a geometry change only (Display, Fit) work.
        if (content_gen != inner.content_gen) {
            for (auto& [key, entry] : inner.tracked) cancel(entry.cancel);
            for (auto& j : inner.jobs) discarded.push_back(std::move(j));
            inner.jobs.clear();
            inner.tracked.clear();
            inner.content_gen = content_gen;
            inner.fit_gen = fit_gen;
        } else if (fit_gen != inner.fit_gen) {
            const auto geometry_bound = [](const Key& k) {
                return k.purpose == Purpose::Display && k.rep == RepKind::Fit;
            };
            for (auto it = inner.tracked.begin(); it != inner.tracked.end();) {
                if (geometry_bound(it->first)) {
                    cancel(it->second.cancel);
                    it = inner.tracked.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<Job> kept;
            kept.reserve(inner.jobs.size());
            for (auto& j : inner.jobs) (geometry_bound(j.key()) ? discarded : kept).push_back(std::move(j));
            inner.jobs = std::move(kept);
            inner.fit_gen = fit_gen;
        }

        // 2. The wanted map: a key listed more than once takes the rank of its last listing, and is
        // urgent when any listing is.
        std::unordered_map<Key, std::uint32_t, KeyHash> wanted;
        std::unordered_set<Key, KeyHash> urgent;
        wanted.reserve(wants.size());
        for (std::size_t i = 0; i < wants.size(); ++i) {
            const auto& w = wants[i];
            const Key key{w.item, w.purpose, rep_of(w.fit)};
            wanted[key] = static_cast<std::uint32_t>(i);
            if (w.urgent) urgent.insert(key);
        }

        // 3. Cancel what is no longer wanted.
        for (auto& [key, entry] : inner.tracked)
            if (!wanted.contains(key) || entry.content_gen != content_gen) cancel(entry.cancel);

        // 4. Keep the queued jobs that are still wanted, in their order.
        std::vector<Job> kept;
        kept.reserve(inner.jobs.size());
        for (auto& j : inner.jobs) {
            const bool keep = j.content_gen == content_gen && wanted.contains(j.key());
            (keep ? kept : discarded).push_back(std::move(j));
        }
        inner.jobs = std::move(kept);

        // 5. Forget tracked keys that are unwanted or whose running job was cancelled, so that a fresh job
        // may start for them.
        std::unordered_set<Key, KeyHash> queued;
        for (const auto& j : inner.jobs) queued.insert(j.key());
        for (auto it = inner.tracked.begin(); it != inner.tracked.end();) {
            const bool stays = wanted.contains(it->first) && it->second.content_gen == content_gen &&
                               (queued.contains(it->first) || !it->second.cancel->load(std::memory_order_acquire));
            it = stays ? std::next(it) : inner.tracked.erase(it);
        }

        // 6. Re-rank.
        for (auto& j : inner.jobs) {
            j.rank = wanted.at(j.key());
            j.urgent = urgent.contains(j.key());
        }

        // 7. Queue what is missing, each key once, built from its first listing.
        for (const auto& w : wants) {
            const Key key{w.item, w.purpose, rep_of(w.fit)};
            auto it = inner.tracked.find(key);
            if (it != inner.tracked.end() && it->second.content_gen == content_gen) continue;
            auto flag = std::make_shared<std::atomic<bool>>(false);
            inner.tracked[key] = decode_pool::TrackedEntry{flag, content_gen};
            inner.jobs.push_back(Job{
                .item = w.item,
                .fit_gen = fit_gen,
                .content_gen = content_gen,
                .purpose = w.purpose,
                .rep = key.rep,
                .source = source,
                .cancel = std::move(flag),
                .fit = w.fit,
                .rank = wanted.at(key),
                .allow_preview = w.allow_preview,
                .background = w.purpose == Purpose::Thumbnail,
                .urgent = urgent.contains(key),
            });
        }

        // Most urgent last, where the workers take from.
        std::sort(inner.jobs.begin(), inner.jobs.end(), [](const Job& a, const Job& b) { return a.rank > b.rank; });
    }
    s.wake.notify_all();
}

bool DecodePool::has_work() const {
    if (shared_->busy.load(std::memory_order_acquire) != 0) return true;
    std::lock_guard lock(shared_->mu);
    return !shared_->inner.jobs.empty() || !shared_->inner.tracked.empty();
}

std::uint64_t DecodePool::held_bytes() const {
    std::lock_guard lock(shared_->mu);
    return shared_->inner.in_flight_bytes + shared_->inner.running_bytes;
}

std::size_t decode_workers_for(std::optional<std::size_t> cores) {
    if (!cores) return 4;
    const std::size_t n = *cores > 0 ? *cores - 1 : 0;
    return std::clamp<std::size_t>(n, 2, 8);
}

std::size_t host_decode_workers() { return decode_workers_for(available_cores()); }

}  // namespace kz
