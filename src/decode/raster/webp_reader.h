#pragma once
// WebP through libwebp: still images straight into RGBA, animations by their first composed frame, and the
// ICCP chunk through the demuxer.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

ReadResult<RgbaPixels> read_webp(std::span<const std::uint8_t> file, std::uint64_t limit);

}  // namespace kz::decode::raster
