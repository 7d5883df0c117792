#pragma once
// One cap on the size of any pixel buffer a decoder allocates. Dimensions come from untrusted headers;
// every decoder checks them here before allocating, so a hostile file fails with a DecodeError instead of
// ending the process when the allocation fails.

#include <cstddef>
#include <cstdint>

#include "decode/decode_error.h"

namespace kz::decode {

// 2 GiB: room for a 16384 x 16384 RGBA8 image (1 GiB) or a 16384 x 8192 float image.
inline constexpr std::uint64_t kMaxPixelBufferBytes = std::uint64_t{1} << 31;

// width * height * bytes_per_pixel, or an error when the product overflows or exceeds the cap.
DecodeResult<std::size_t> checked_pixel_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// Fails when the buffers one decode holds at once (library surfaces, float copies, the output) add up to
// more than the cap, each of which may be under it.
DecodeResult<void> check_held_bytes(std::uint64_t bytes);

}  // namespace kz::decode
