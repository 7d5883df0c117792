#pragma once
// PNG through libpng: every colour type and depth to 8-bit RGBA (16-bit samples rounded), the iCCP profile
// kept. Animated PNGs give their default image.

#include <cstdint>
#include <span>

#include "decode/cancel.h"
#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

// A raised `cancel` flag ends the read with "png: decode cancelled".
[[nodiscard]] ReadResult<RgbaPixels> read_png(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
