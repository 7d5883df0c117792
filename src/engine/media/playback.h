#pragma once
// An animation or Live Photo motion being played for the displayed item: its frame delays and the
// frame on screen. The playback code advances it from the tick; the engine only asks whether one is
// installed, its length and where it is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kz::engine {

struct Playback {
    std::size_t item = 0;
    std::vector<std::chrono::nanoseconds> delays;  // one per frame
    std::size_t frame = 0;                         // the frame on screen
    std::uint32_t loop_count = 0;                  // as the file stores it; 0: forever

    // The sum of the frame durations.
    std::chrono::nanoseconds total_duration() const {
        std::chrono::nanoseconds sum{};
        for (auto d : delays) sum += d;
        return sum;
    }
    std::size_t frame_count() const { return delays.size(); }
};

}  // namespace kz::engine
