// Decode pool overhead: 10,000 small jobs on the host's workers against a plain first-in-first-out thread
// pool doing the same work (the reference), and the cost of one set_targets call with 100 wants.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/channel.h"
#include "core/decode_pool.h"
#include "source/fs_source.h"

namespace {

using namespace kz;
using decode_pool::Want;

constexpr std::size_t kJobs = 10'000;

source::SharedSource empty_source() {
    return std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{});
}

// A small decode: a 16 x 16 RGBA image.
decode::DecodeResult<decode::DecodedImage> small_decode(std::size_t item) {
    decode::DecodedImage img;
    img.pixels.assign(16 * 16 * 4, static_cast<std::uint8_t>(item));
    img.width = img.height = 16;
    return img;
}

DecodeFn small_decode_fn() {
    return [](const source::SharedSource&, std::size_t item, std::optional<decode::FitBox>, bool, Purpose,
              const std::atomic<bool>&) { return small_decode(item); };
}

void BM_PoolThroughput(benchmark::State& state) {
    DecodePool pool(host_decode_workers(), kHostDecodeBudget, small_decode_fn());
    std::vector<Want> wants;
    for (std::size_t i = 0; i < kJobs; ++i) wants.push_back({i, std::nullopt, false, Purpose::Display});
    std::uint64_t gen = 0;
    for (auto _ : state) {
        pool.set_targets(1, ++gen, empty_source(), wants);
        for (std::size_t got = 0; got < kJobs; ++got) {
            auto out = pool.outcomes().recv();
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["workers"] = static_cast<double>(pool.worker_count());
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_PoolThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same jobs through one locked FIFO queue and the same channel.
void BM_FifoPoolReference(benchmark::State& state) {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::size_t> queue;
    bool stop = false;
    auto [tx, rx] = channel<decode::DecodeResult<decode::DecodedImage>>();
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < host_decode_workers(); ++w)
        workers.emplace_back([&, tx = tx]() mutable {
            while (true) {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return stop || !queue.empty(); });
                if (stop) return;
                const std::size_t item = queue.front();
                queue.pop_front();
                lock.unlock();
                (void)tx.send(small_decode(item));
            }
        });
    for (auto _ : state) {
        {
            std::lock_guard lock(mu);
            for (std::size_t i = 0; i < kJobs; ++i) queue.push_back(i);
        }
        cv.notify_all();
        for (std::size_t got = 0; got < kJobs; ++got) benchmark::DoNotOptimize(rx.recv());
    }
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    for (auto& w : workers) w.join();
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_FifoPoolReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// set_targets with 100 wants while nothing can start (the budget is held by one outcome), so the call
// reconciles against 100 queued jobs: range 0 repeats the same list, range 1 slides it by one item each
// call as the cursor moves.
void BM_SetTargets100(benchmark::State& state) {
    DecodePool pool(2, 1, small_decode_fn());
    pool.set_targets(1, 1, empty_source(), std::vector<Want>{{1'000'000, std::nullopt, false, Purpose::Display}});
    auto held = pool.outcomes().recv();  // keeps the budget used up
    const bool sliding = state.range(0) == 1;
    std::vector<Want> wants(100);
    std::size_t base = 0;
    auto source = empty_source();
    for (auto _ : state) {
        if (sliding) ++base;
        for (std::size_t i = 0; i < 100; ++i)
            wants[i] = {base + i, decode::FitBox{1920, 1080}, false, i % 4 == 3 ? Purpose::Thumbnail : Purpose::Display};
        pool.set_targets(1, 2, source, wants);
    }
}
BENCHMARK(BM_SetTargets100)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
