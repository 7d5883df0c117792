#pragma once
// A seeded permutation of item indices. The draws are SplitMix64 bounded by Lemire's
// multiply-and-reject method, so one (count, seed) pair always gives the same order on every
// machine.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kz {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    // The next 64 raw bits; advances the state once.
    std::uint64_t next();

    // A uniform draw from 0 to bound - 1 (bound > 0). Each attempt, rejected or not, advances the
    // state once.
    std::uint64_t below(std::uint64_t bound);

private:
    std::uint64_t state_;
};

struct ShuffleOrder {
    // Item indices are 32-bit: an item list holds fewer than 2^32 items.
    std::vector<std::uint32_t> order;
    std::uint64_t seed = 0;

    ShuffleOrder() = default;
    // The permutation of 0 .. n - 1 for `seed`: Fisher-Yates from the end.
    ShuffleOrder(std::size_t n, std::uint64_t seed);

    // The seed of the order that follows this one when random moves have used it up.
    static std::uint64_t next_seed(std::uint64_t seed) { return seed * 0x2545F4914F6CDD1Dull + 0x9E3779B97F4A7C15ull; }

    // The order that follows this one: built from next_seed, with its first two entries swapped
    // when it would otherwise start with the item this one ends with.
    ShuffleOrder successor() const;
};

}  // namespace kz
