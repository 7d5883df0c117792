// Navigation-core costs that the engine pays once per frame (prefetch targets, ring reservation) or
// once per new item list (a shuffle order). The shuffle is compared with std::shuffle over a
// 64-bit Mersenne Twister doing the same work.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "core/playlist.h"
#include "core/prefetch.h"
#include "core/resident_ring.h"
#include "core/shuffle_order.h"

namespace {

using namespace kz;

void BM_ShuffleOrder(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::uint64_t seed = 1;
    for (auto _ : state) {
        ShuffleOrder order(n, seed++);
        benchmark::DoNotOptimize(order.order.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShuffleOrder)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_StdShuffleReference(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        std::vector<std::uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::shuffle(order.begin(), order.end(), rng);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdShuffleReference)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The engine's window for a 64-slot ring: 63 items, four fifths ahead.
constexpr std::size_t kAhead = 63 * 4 / 5;
constexpr std::size_t kBehind = 63 - kAhead;
constexpr std::size_t kItems = 100'000;

enum Where { kLinear, kRandomMid, kRandomNearEnd, kScanning };

void BM_PrefetchTargets(benchmark::State& state) {
    Playlist p = Playlist(kItems, 7).with_cursor(kItems / 2);
    const auto where = static_cast<Where>(state.range(0));
    if (where == kRandomMid || where == kRandomNearEnd) {
        const std::size_t moves = where == kRandomMid ? kItems / 2 : kItems - 10;
        for (std::size_t i = 0; i < moves; ++i) p.random_next();
    } else {
        p.next();
    }
    for (auto _ : state) {
        auto targets = where == kScanning ? prefetch::prefetch_targets_scanning(p, kAhead, kBehind)
                                          : prefetch::prefetch_targets(p, kAhead, kBehind);
        benchmark::DoNotOptimize(targets.data());
    }
}
BENCHMARK(BM_PrefetchTargets)
    ->ArgName("linear0_randmid1_randend2_scan3")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond);

// A full 64-slot ring while the cursor walks forward: every reservation evicts the item that just
// left the target list, as it does on each step of navigation.
void BM_RingReserve(benchmark::State& state) {
    constexpr std::size_t kSlots = 64;
    auto ring = ResidentRing::new_with_budget(kSlots, 1'500'000'000);
    std::vector<std::size_t> targets(kSlots);
    std::iota(targets.begin(), targets.end(), 0u);
    for (std::size_t item = 0; item < kSlots; ++item) {
        auto r = ring.reserve_bytes(item, 1, RepKind::Fit, 1, 8'000'000, targets);
        if (!r || !ring.mark_resident(item, r->slot, 1, RepKind::Fit, 1)) state.SkipWithError("fill refused");
    }
    std::size_t first = 0;
    for (auto _ : state) {
        ++first;
        std::iota(targets.begin(), targets.end(), first);
        ring.set_displayed(ring.slot_for_rep(first, RepKind::Fit));
        const std::size_t item = first + kSlots - 1;
        const bool admit = ring.admittable(item, RepKind::Fit, 8'000'000, targets);
        auto r = ring.reserve_bytes(item, 1, RepKind::Fit, 1, 8'000'000, targets);
        if (!admit || !r) {
            state.SkipWithError("reservation refused");
            break;
        }
        if (!ring.mark_resident(item, r->slot, 1, RepKind::Fit, 1)) state.SkipWithError("mark refused");
    }
}
BENCHMARK(BM_RingReserve)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
