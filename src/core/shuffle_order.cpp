/*
 * Builds repeatable permutations: a seeded generator feeds bounded draws to a swap loop, and each
 * order's seed leads to the next order.
 */
#include "core/shuffle_order.h"

#include <utility>

namespace kz {

std::uint64_t SplitMix64::next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t SplitMix64::below(std::uint64_t bound) {
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * bound;
    auto lo = static_cast<std::uint64_t>(m);
    if (lo < bound) {
        // Redrawing low values below 2^64 mod bound removes the bias; for bound 3 that is 1, so
        // only 0 is redrawn. The outer test skips the division when it cannot matter.
        const std::uint64_t threshold = (0 - bound) % bound;  // (2^64 - bound) mod bound
        while (lo < threshold) {
            m = static_cast<unsigned __int128>(next()) * bound;
            lo = static_cast<std::uint64_t>(m);
        }
    }
    return static_cast<std::uint64_t>(m >> 64);
}

ShuffleOrder::ShuffleOrder(std::size_t n, std::uint64_t seed_value) : order(n), seed(seed_value) {
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    SplitMix64 rng(seed_value);
    // Each round settles position i - 1, drawing from the entries not yet settled, itself
    // included.
    for (std::size_t i = n; i >= 2; --i) {
        const auto j = static_cast<std::size_t>(rng.below(i));
        std::swap(order[i - 1], order[j]);
    }
}

ShuffleOrder ShuffleOrder::successor() const {
    ShuffleOrder next(order.size(), next_seed(seed));
    // The item just shown must not come again at once.
    if (next.order.size() >= 2 && next.order.front() == order.back()) std::swap(next.order[0], next.order[1]);
    return next;
}

}  // namespace kz
