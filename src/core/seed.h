#pragma once
// Seeds for every pseudo-random choice of the viewer (shuffle orders, the random start item): the
// wall clock mixed with a process-wide counter, so two seeds drawn in the same nanosecond differ.

#include <cstdint>

namespace kz {

// clock_ns XOR (counter x 0x9E3779B97F4A7C15), wrapping.
std::uint64_t mix_seed(std::uint64_t clock_ns, std::uint64_t counter);

// A fresh seed: nanoseconds since 1970 (0 when the clock is earlier) mixed with the process-wide
// counter, which starts at 0 and is incremented atomically by every seed drawn. Any thread.
std::uint64_t draw_seed();

}  // namespace kz
