#pragma once
// Quarter turns of RGBA8 pixels.

#include <cstdint>
#include <vector>

#include "decode/pixel_buffer.h"

namespace kz::decode::common {

struct RotatedRgba {
    PixelBuffer pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Turns the image by `degrees` (callers pass multiples of 90; negative angles count backwards): 90 turns
// clockwise, 180 flips both ways, any other non-zero angle turns counter-clockwise. A zero angle or an
// empty image comes back untouched.
RotatedRgba rotate_rgba(PixelBuffer pixels, std::uint32_t width, std::uint32_t height, std::int32_t degrees);

}  // namespace kz::decode::common
