#pragma once
// What the engine tells about a playing video's place: the time texts of the progress row and the
// seek feedback, and where the picture lies on the surface.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/contract.h"

namespace kz::engine {

// A whole number of seconds as "m:ss" below an hour and "h:mm:ss" from there on.
std::string video_time_text(std::uint64_t seconds);
// A position's seconds to the nearest whole (halves away from zero); above 0 is at least 1 second, so
// that 0.3 s reads 0:01 and only 0 reads 0:00.
std::uint64_t video_whole_seconds(Duration d);

struct VideoProgressRow {
    std::string position;
    std::optional<std::string> duration;
    float fraction = 0;  // of the duration played, at most 1; 0 without a known duration
};

// The rectangle the picture takes on the surface, in pixels, and its quarter turns.
struct VideoPlacement {
    bool valid = false;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::uint8_t rotation = 0;
};

}  // namespace kz::engine
