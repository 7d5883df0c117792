#pragma once
// EXIF orientation (values 1 to 8) applied to packed pixels.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/pixel_buffer.h"

namespace kz::decode::orientation {

struct Oriented {
    PixelBuffer pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// True for orientations 5 to 8, which swap width and height.
constexpr bool swaps_axes(std::uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

// Writes a new buffer with the pixels turned and mirrored as EXIF orientation 2 to 8 says; any other
// value gives a plain copy. `source` must hold at least width * height * bytes_per_pixel bytes (callers
// check first). Each destination pixel is written exactly once.
Oriented apply_orientation_bytes(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t orientation, std::size_t bytes_per_pixel);

}  // namespace kz::decode::orientation
