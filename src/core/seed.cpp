/*
 * Makes seeds from the clock and a counter shared by all threads.
 */
#include "core/seed.h"

#include <atomic>
#include <chrono>

namespace kz {

std::uint64_t mix_seed(std::uint64_t clock_ns, std::uint64_t counter) {
    // The multiplier is odd, so different counters give different products modulo 2^64.
    return clock_ns ^ (counter * 0x9E3779B97F4A7C15ull);
}

std::uint64_t draw_seed() {
    static std::atomic<std::uint64_t> counter{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const std::uint64_t clock_ns = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
    return mix_seed(clock_ns, counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace kz
