#pragma once
// Farbfeld: "farbfeld", big-endian 32-bit width and height, then 16-bit big-endian RGBA samples.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<RgbaPixels> read_farbfeld(std::span<const std::uint8_t> file, std::uint64_t limit,
                                                   CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
