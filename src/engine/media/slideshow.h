#pragma once
// The slideshow's interval and the rule that makes it faster or slower one notch at a time: fine
// 0.1 s notches up to 0.5 s, 0.5 s notches above, always a multiple of 0.1 s within 0.1 s to 60 s.

#include <chrono>
#include <cstdint>

namespace kz::engine {

struct Slideshow {
    static constexpr std::chrono::nanoseconds kMin = std::chrono::milliseconds(100);
    static constexpr std::chrono::nanoseconds kMax = std::chrono::seconds(60);

    std::chrono::nanoseconds interval = std::chrono::seconds(4);

    // Moves the interval by `steps` notches (negative: shorter, that is faster), stores and returns it.
    std::chrono::nanoseconds adjust(std::int32_t steps);
};

}  // namespace kz::engine
