#include "core/decode_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/heap_thresholds.h"
#include "decode/cancel.h"
#include "decode/pixel_budget.h"
#include "source/fs_source.h"

namespace kz {
namespace {

using namespace std::chrono_literals;
using decode_pool::Want;

// A decode function the test steers: every call records itself and then blocks until the test releases it
// (or releases everything), or until its cancel flag is raised (unless the fake is told to ignore flags).
class FakeDecoder {
public:
    struct Call {
        std::size_t item;
        Purpose purpose;
        bool allow_preview;
        const std::atomic<bool>* cancel;  // alive only while the call runs: ask cancelled(i)
        bool released = false;
        bool finished = false;
        bool ended_cancelled = false;
    };

    std::uint64_t image_bytes = 16;
    bool ignore_cancel = false;  // set before the pool starts

    DecodeFn fn() {
        return [this](const source::SharedSource&, std::size_t item, std::optional<decode::FitBox>, bool allow_preview,
                      Purpose purpose, const std::atomic<bool>& cancel) -> decode::DecodeResult<decode::DecodedImage> {
            std::unique_lock lock(mu_);
            const std::size_t me = calls_.size();
            calls_.push_back({item, purpose, allow_preview, &cancel});
            if (purpose == Purpose::Thumbnail) max_background_ = std::max(max_background_, ++background_);
            cv_.notify_all();
            // Poll the flag the way real decoders do, between units of work.
            while (!release_all_ && !calls_[me].released && (ignore_cancel || !cancel.load(std::memory_order_acquire)))
                cv_.wait_for(lock, 1ms);
            if (purpose == Purpose::Thumbnail) --background_;
            ++finished_;
            calls_[me].finished = true;
            calls_[me].ended_cancelled = cancel.load(std::memory_order_acquire);
            cv_.notify_all();
            if (cancel.load(std::memory_order_acquire)) return decode::cancelled();
            decode::DecodedImage img;
            img.pixels.assign(image_bytes, 0);
            return img;
        };
    }

    // Lets every call of the item that has started finish.
    void release(std::size_t item) {
        std::lock_guard lock(mu_);
        for (auto& c : calls_)
            if (c.item == item) c.released = true;
        cv_.notify_all();
    }
    void release_call(std::size_t index) {
        std::lock_guard lock(mu_);
        calls_.at(index).released = true;
        cv_.notify_all();
    }
    void release_all() {
        std::lock_guard lock(mu_);
        release_all_ = true;
        cv_.notify_all();
    }
    // Waits until `n` calls have started; fails the test after 10 s.
    void wait_calls(std::size_t n) {
        std::unique_lock lock(mu_);
        ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; })) << "only " << calls_.size();
    }
    void wait_finished(std::size_t n) {
        std::unique_lock lock(mu_);
        ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return finished_ >= n; })) << "only " << finished_;
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Whether call i's flag is raised (or was, when the call ended).
    bool cancelled(std::size_t i) {
        std::lock_guard lock(mu_);
        const Call& c = calls_.at(i);
        return c.finished ? c.ended_cancelled : c.cancel->load();
    }
    std::size_t max_background() {
        std::lock_guard lock(mu_);
        return max_background_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    bool release_all_ = false;
    std::size_t background_ = 0, max_background_ = 0, finished_ = 0;
};

source::SharedSource empty_source() {
    return std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{});
}

Want fit(std::size_t item) { return {item, decode::FitBox{100, 100}, false, Purpose::Display}; }
Want original(std::size_t item) { return {item, std::nullopt, false, Purpose::Display}; }
Want thumb(std::size_t item) { return {item, decode::FitBox{64, 64}, false, Purpose::Thumbnail}; }

std::optional<Outcome> next_outcome(DecodePool& pool) {
    auto r = pool.outcomes().recv_for(10s);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Waits until the pool has nothing left: no tracked keys, no queued jobs, no outcome holding budget.
void wait_idle(DecodePool& pool) {
    for (int i = 0; i < 10000 && pool.has_work(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(pool.has_work());
}

TEST(DecodePool, SizesItsWorkersAndBackgroundCap) {
    EXPECT_EQ(decode_workers_for(std::nullopt), 4u);
    EXPECT_EQ(decode_workers_for(1u), 2u);
    EXPECT_EQ(decode_workers_for(4u), 3u);
    EXPECT_EQ(decode_workers_for(64u), 8u);
    const std::size_t host = host_decode_workers();
    EXPECT_TRUE(host >= 2 && host <= 8);

    FakeDecoder fake;
    const struct {
        std::size_t workers, started, cap;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {6, 6, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        DecodePool pool(c.workers, 0, fake.fn());
        EXPECT_EQ(pool.worker_count(), c.started);
        EXPECT_EQ(pool.background_cap(), c.cap);
    }
}

// Decodes run below the priority of the thread that drives the pool (the GUI thread), so that busy
// workers leave it its share of the cores.
TEST(DecodePool, WorkersRunBelowTheCallersPriority) {
    errno = 0;
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    if (mine >= 19) GTEST_SKIP() << "already at the lowest priority";
    std::atomic<int> seen{-100};
    DecodePool pool(1, 1 << 20,
                    [&](const source::SharedSource&, std::size_t, auto, bool, Purpose,
                        const std::atomic<bool>&) -> decode::DecodeResult<decode::DecodedImage> {
                        seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                        return decode::DecodedImage{};
                    });
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{original(0)});
    ASSERT_TRUE(next_outcome(pool));
    EXPECT_GT(seen.load(), mine);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mine);  // the caller keeps its own
}

// While an urgent job is queued or running, one other job at most runs beside it; the rest wait
// until it is done, then start.
TEST(DecodePool, AnUrgentJobRunsWithOneOtherBesideIt) {
    FakeDecoder fake;
    DecodePool pool(4, 1 << 20, fake.fn());
    auto urgent = [](Want w) {
        w.urgent = true;
        return w;
    };
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{original(0), urgent(fit(1)), fit(2), fit(3)});
    fake.wait_calls(2);
    std::this_thread::sleep_for(50ms);  // a wrong pool would start the others now
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].item + calls[1].item, 0u + 1u);

    // More urgent work starts at once, beside whatever runs.
    pool.set_targets(1, 1, empty_source(),
                     std::vector<Want>{original(0), urgent(fit(1)), urgent(fit(5)), fit(2), fit(3)});
    fake.wait_calls(3);
    EXPECT_EQ(fake.calls()[2].item, 5u);
    fake.release(1);
    fake.release(0);
    fake.wait_calls(4);
    std::this_thread::sleep_for(50ms);  // a wrong pool would start a fifth now
    EXPECT_EQ(fake.calls().size(), 4u) << "the urgent item 5 still runs: one other beside it";

    // With no urgent job left, the rest run side by side.
    fake.release(5);
    fake.wait_calls(5);
    fake.release_all();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(next_outcome(pool));
    wait_idle(pool);
}

TEST(DecodePool, SameListTwiceChangesNothingAndAnEmptyListCancelsEverything) {
    FakeDecoder fake;
    DecodePool pool(1, 1 << 20, fake.fn());
    const std::vector<Want> wants = {fit(0), fit(1), fit(2)};
    pool.set_targets(1, 1, empty_source(), wants);
    fake.wait_calls(1);
    pool.set_targets(1, 1, empty_source(), wants);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].item, 0u);
    EXPECT_FALSE(fake.cancelled(0)) << "a job still wanted must not be cancelled";

    pool.set_targets(1, 1, empty_source(), {});
    fake.wait_finished(1);
    wait_idle(pool);
    EXPECT_EQ(fake.calls().size(), 1u) << "queued jobs are discarded, never started";
    EXPECT_EQ(pool.outcomes().try_recv().error(), TryRecvError::Empty) << "a cancelled result is not sent";
}

TEST(DecodePool, GeometryChangeCancelsOnlyDisplayFitWork) {
    FakeDecoder fake;
    DecodePool pool(3, 1 << 20, fake.fn());
    const std::vector<Want> wants = {fit(0), original(1), thumb(2)};
    pool.set_targets(1, 1, empty_source(), wants);
    fake.wait_calls(3);
    pool.set_targets(2, 1, empty_source(), wants);
    fake.wait_calls(4);  // the fit decode starts again under the new geometry
    auto calls = fake.calls();
    std::map<std::size_t, bool> cancelled;  // item -> whether its first call was cancelled
    for (std::size_t i = 0; i < 3; ++i) cancelled[calls[i].item] = fake.cancelled(i);
    EXPECT_TRUE(cancelled[0]);
    EXPECT_FALSE(cancelled[1]);
    EXPECT_FALSE(cancelled[2]);
    EXPECT_EQ(calls[3].item, 0u);

    // A content change cancels everything that runs.
    pool.set_targets(2, 2, empty_source(), {});
    fake.wait_finished(4);
    wait_idle(pool);
    EXPECT_EQ(pool.outcomes().try_recv().error(), TryRecvError::Empty);
}

TEST(DecodePool, BackgroundWorkLeavesAWorkerForDisplay) {
    FakeDecoder fake;
    DecodePool pool(2, 1 << 20, fake.fn());  // background cap 1
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{thumb(0), thumb(1), fit(2)});
    fake.wait_calls(2);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].item + calls[1].item, 0u + 2u) << "the second thumbnail waits; the display job starts";
    fake.release(0);
    fake.wait_calls(3);
    EXPECT_EQ(fake.calls()[2].item, 1u);
    fake.release_all();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_outcome(pool));
    EXPECT_EQ(fake.max_background(), 1u);
}

TEST(DecodePool, ARelistedKeyGetsAFreshJobThatItsCancelledPredecessorCannotUntrack) {
    FakeDecoder fake;
    fake.ignore_cancel = true;  // the cancelled decode keeps running until the test lets it end
    DecodePool pool(2, 1 << 20, fake.fn());
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{fit(7)});
    fake.wait_calls(1);
    pool.set_targets(1, 1, empty_source(), {});
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{fit(7)});
    fake.wait_calls(2);
    auto calls = fake.calls();
    EXPECT_NE(calls[0].cancel, calls[1].cancel) << "a new job has a new cancel flag";
    EXPECT_TRUE(fake.cancelled(0));
    EXPECT_FALSE(fake.cancelled(1));

    fake.release_call(0);
    fake.wait_finished(1);  // the predecessor ends; its result is discarded and its untracking must spare the new job
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{fit(7)});
    EXPECT_EQ(fake.calls().size(), 2u) << "the key is still tracked by the new job";
    fake.release_call(1);
    auto out = next_outcome(pool);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->item, 7u);
    EXPECT_EQ(out->rep, RepKind::Fit);
    EXPECT_EQ(out->fit, (decode::FitBox{100, 100}));
    EXPECT_EQ(pool.outcomes().try_recv().error(), TryRecvError::Empty) << "only one outcome";
}

TEST(DecodePool, AWantListedTwiceRunsOnceFromItsFirstListingAtItsLastRank) {
    FakeDecoder fake;
    fake.release_all();
    DecodePool pool(1, 1 << 20, fake.fn());
    Want first = original(5);
    first.allow_preview = true;
    Want last = original(5);
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{first, original(6), last});
    auto a = next_outcome(pool);
    auto b = next_outcome(pool);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->item, 6u) << "item 5 is ranked by its last listing";
    EXPECT_EQ(b->item, 5u);
    EXPECT_TRUE(b->allow_preview);
    a.reset();
    b.reset();
    wait_idle(pool);
    EXPECT_EQ(fake.calls().size(), 2u);
}

TEST(DecodePool, BudgetHoldsBackNewJobsUntilOutcomesAreConsumed) {
    FakeDecoder fake;
    fake.release_all();
    fake.image_bytes = 1000;  // larger than the whole budget
    DecodePool pool(1, 100, fake.fn());
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{fit(0), fit(1)});
    auto first = next_outcome(pool);
    ASSERT_TRUE(first) << "one decode larger than the budget still runs when nothing is in flight";
    EXPECT_EQ(first->budget.bytes(), 1000u);
    // A wrong pool would start the second job now; give it the chance.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fake.calls().size(), 1u);
    EXPECT_TRUE(pool.has_work());

    // Taking the image returns its bytes to the pool, though the emptied outcome is still alive.
    auto image = std::move(*first).into_image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.size(), 1000u);
    EXPECT_EQ(first->budget.bytes(), 0u);
    auto second = next_outcome(pool);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->item, 1u);
    first.reset();
    EXPECT_TRUE(pool.has_work()) << "an outcome not yet dropped still holds budget";
    second.reset();
    wait_idle(pool);
}

TEST(DecodePool, FailuresTravelInTheOutcome) {
    DecodePool pool(1, 1 << 20,
                    [](const source::SharedSource& src, std::size_t item, auto, bool, Purpose,
                       const std::atomic<bool>&) -> decode::DecodeResult<decode::DecodedImage> {
                        auto bytes = src->bytes(item);
                        if (!bytes) return decode::fail(bytes.error().message);
                        return decode::DecodedImage{};
                    });
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{original(3)});
    auto out = next_outcome(pool);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->image);
    EXPECT_EQ(out->image.error().message, "item index out of range");
    EXPECT_EQ(out->budget.bytes(), 0u);
    EXPECT_FALSE(std::move(*out).into_image());
}

// An exception thrown inside a decode (an allocation, a library) fails that job alone; the worker
// goes on with the next one.
TEST(DecodePool, ExceptionsFromADecodeFailOnlyThatJob) {
    DecodePool pool(1, 1 << 20,
                    [](const source::SharedSource&, std::size_t item, auto, bool, Purpose,
                       const std::atomic<bool>&) -> decode::DecodeResult<decode::DecodedImage> {
                        if (item == 0) throw std::runtime_error("out of something");
                        if (item == 1) throw 42;
                        return decode::DecodedImage{};
                    });
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{original(0), original(1), original(2)});
    std::map<std::size_t, std::string> results;
    for (int i = 0; i < 3; ++i) {
        auto out = next_outcome(pool);
        ASSERT_TRUE(out);
        results[out->item] = out->image ? "ok" : out->image.error().message;
    }
    EXPECT_EQ(results[0], "decoder panicked: out of something");
    EXPECT_EQ(results[1], "decoder panicked: unknown panic");
    EXPECT_EQ(results[2], "ok");
}

// Quitting must not wait for decodes nobody will take: dropping the pool raises every running job's
// flag. A decode that never looks at its flag is still waited for, and guards outlive the pool.
TEST(DecodePool, DroppingThePoolCancelsRunningDecodesAndGuardsOutliveIt) {
    FakeDecoder fake;
    auto pool = std::make_unique<DecodePool>(2, 1 << 20, fake.fn());
    pool->set_targets(1, 1, empty_source(), std::vector<Want>{fit(0), fit(1), fit(2), fit(3)});
    fake.wait_calls(2);
    fake.release(0);
    auto kept = next_outcome(*pool);
    ASSERT_TRUE(kept);
    fake.wait_calls(3);

    pool.reset();  // returns once the running calls saw their flags; the fake never releases them
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u) << "the fourth, queued job never starts";
    // The two workers may start items 0 and 1 in either order: every call but item 0's was cancelled.
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].item != 0) EXPECT_TRUE(fake.cancelled(i)) << "call " << i << ", item " << calls[i].item;
    kept.reset();  // its guard returns bytes to a pool that no longer exists

    FakeDecoder stubborn;
    stubborn.ignore_cancel = true;
    auto second = std::make_unique<DecodePool>(1, 1 << 20, stubborn.fn());
    second->set_targets(1, 1, empty_source(), std::vector<Want>{fit(0)});
    stubborn.wait_calls(1);
    std::atomic<bool> dropped{false};
    std::thread dropper([&] {
        second.reset();
        dropped = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(dropped) << "a decode that ignores its flag still ends before the pool is gone";
    EXPECT_TRUE(stubborn.cancelled(0));
    stubborn.release_all();
    dropper.join();
}

// A decode announces its pixel buffers before it allocates them (decode/pixel_budget.h). This one
// announces `bytes`, then blocks until the test lets it finish or its flag is raised.
class AnnouncingDecoder {
public:
    explicit AnnouncingDecoder(std::uint64_t bytes) : bytes_(bytes) {}

    DecodeFn fn() {
        return [this](const source::SharedSource&, std::size_t item, std::optional<decode::FitBox>, bool, Purpose,
                      const std::atomic<bool>& cancel) -> decode::DecodeResult<decode::DecodedImage> {
            auto checked = decode::checked_pixel_bytes(bytes_, 1, 1);
            std::unique_lock lock(mu_);
            if (!checked) {
                refused_.push_back(item);
                cv_.notify_all();
                return std::unexpected(checked.error());
            }
            admitted_.push_back(item);
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_.contains(item) || cancel.load(); });
            if (cancel.load()) return decode::cancelled();
            decode::DecodedImage img;
            img.pixels.assign(bytes_, 0);
            return img;
        };
    }
    void release(std::size_t item) {
        std::lock_guard lock(mu_);
        released_.insert(item);
        cv_.notify_all();
    }
    std::vector<std::size_t> admitted() {
        std::lock_guard lock(mu_);
        return admitted_;
    }
    // Waits until `n` decodes got past their announcement, or were refused there.
    void wait_admitted(std::size_t n) {
        std::unique_lock lock(mu_);
        ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return admitted_.size() >= n; })) << "only " << admitted_.size();
    }
    void wait_refused(std::size_t n) {
        std::unique_lock lock(mu_);
        ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return refused_.size() >= n; })) << "only " << refused_.size();
    }

private:
    const std::uint64_t bytes_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::size_t> admitted_, refused_;
    std::set<std::size_t> released_;
};

// Several large decodes at once must not pass the budget before any of them has finished: a running
// decode counts for what it announced, and the next one waits at its announcement until the bytes fit.
TEST(DecodePool, RunningDecodesCountAgainstTheBudget) {
    AnnouncingDecoder dec(600);
    DecodePool pool(3, 1000, dec.fn());
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{original(0), original(1), original(2)});
    dec.wait_admitted(1);
    std::this_thread::sleep_for(50ms);  // a wrong pool would admit a second 600 now
    ASSERT_EQ(dec.admitted().size(), 1u);  // the three workers may reach their decodes in any order
    const std::size_t head = dec.admitted()[0];

    dec.release(head);
    auto first = next_outcome(pool);
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dec.admitted().size(), 1u) << "the unconsumed outcome still holds its 600 bytes";
    first.reset();
    dec.wait_admitted(2);

    // A decode waiting for room is refused as soon as it is no longer wanted, not after the room comes.
    const std::size_t waiting = 3 - head - dec.admitted()[1];  // items 0, 1 and 2
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{original(dec.admitted()[1])});
    dec.wait_refused(1);
    EXPECT_EQ(dec.admitted().size(), 2u);
    dec.release(dec.admitted()[1]);
    auto second = next_outcome(pool);
    ASSERT_TRUE(second);
    EXPECT_NE(second->item, waiting);
    second.reset();
    wait_idle(pool);
}

TEST(DecodePool, StaysConsistentUnderChurn) {
    FakeDecoder fake;
    fake.release_all();
    DecodePool pool(4, 4096, fake.fn());
    std::mt19937 rng(42);
    std::uint64_t content_gen = 1, fit_gen = 1;
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        while (!stop) {
            // Holding an outcome a moment keeps the budget in play.
            if (auto out = pool.outcomes().recv_for(1ms); out && out->item % 3 == 0) std::this_thread::yield();
        }
    });
    for (int round = 0; round < 2000; ++round) {
        if (rng() % 50 == 0) ++content_gen;
        if (rng() % 20 == 0) ++fit_gen;
        std::vector<Want> wants;
        const std::size_t n = rng() % 12;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t item = rng() % 16;
            switch (rng() % 3) {
                case 0:
                    wants.push_back(fit(item));
                    break;
                case 1:
                    wants.push_back(original(item));
                    break;
                default:
                    wants.push_back(thumb(item));
                    break;
            }
        }
        pool.set_targets(fit_gen, content_gen, empty_source(), wants);
    }
    pool.set_targets(fit_gen, content_gen + 1, empty_source(), {});
    wait_idle(pool);
    stop = true;
    consumer.join();
    EXPECT_LE(fake.max_background(), pool.background_cap());
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// A decode reads its file and makes its picture in blocks of a few MiB from its worker's own heap and
// frees them there; the C library keeps a thread's heap's free top (up to the trim threshold) however
// the heaps are trimmed, so every worker that ever decoded held some 20 to 30 MiB for good. Asked to,
// each idle worker that decoded gives those pages back, and decodes on.
TEST(DecodePool, IdleWorkersGiveTheirHeapsFreeTopBackWhenAsked) {
    // The viewer's thresholds: blocks of a few MiB come from the heap.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold)), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTrimThreshold)), 1);
    constexpr std::size_t kWorkers = 4, kBlocks = 3, kBlock = std::size_t{8} << 20;  // 24 MiB a decode
    std::mutex mu;
    std::condition_variable all_in;
    std::size_t started = 0;
    DecodePool pool(kWorkers, std::uint64_t{1} << 30,
                    [&](const source::SharedSource&, std::size_t, auto, bool, Purpose,
                        const std::atomic<bool>&) -> decode::DecodeResult<decode::DecodedImage> {
                        {  // one decode on each worker: they all run at once
                            std::unique_lock lock(mu);
                            ++started;
                            all_in.notify_all();
                            all_in.wait_for(lock, 10s, [&] { return started >= kWorkers; });
                        }
                        // Freed from the last, the blocks join the heap's free top (nothing is allocated
                        // above them meanwhile).
                        std::array<void*, kBlocks> blocks{};
                        for (void*& block : blocks) {
                            block = std::malloc(kBlock);
                            if (block) std::memset(block, 1, kBlock);
                        }
                        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
                        return decode::DecodedImage{};
                    });
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{fit(0), fit(1), fit(2), fit(3)});
    for (std::size_t i = 0; i < kWorkers; ++i) ASSERT_TRUE(next_outcome(pool));
    wait_idle(pool);
    ASSERT_EQ(started, kWorkers);
    (void)malloc_trim(0);  // what a trim of every heap gives back: not these pages
    const long held = resident_kib();

    pool.return_free_heap();
    const long wanted_drop = static_cast<long>(kWorkers * kBlocks * kBlock / 2 / 1024);
    long now = held;
    for (int i = 0; i < 200 && held - now < wanted_drop; ++i) {
        std::this_thread::sleep_for(50ms);
        now = resident_kib();
    }
    EXPECT_GE(held - now, wanted_drop) << "resident " << held << " KiB before, " << now << " KiB after";

    pool.set_targets(1, 2, empty_source(), std::vector<Want>{fit(0), fit(1), fit(2), fit(3)});
    for (std::size_t i = 0; i < kWorkers; ++i) {
        auto outcome = next_outcome(pool);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->image.has_value());
    }
}

}  // namespace
}  // namespace kz
