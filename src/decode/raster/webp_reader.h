#pragma once
// WebP through libwebp: still images straight into RGBA, animations by their first composed frame, and the
// ICCP chunk through the demuxer.

#include <cstdint>
#include <span>

#include "decode/cancel.h"
#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

// A raised `cancel` flag ends the read with "webp: decode cancelled".
[[nodiscard]] ReadResult<RgbaPixels> read_webp(std::span<const std::uint8_t> file, std::uint64_t limit,
                                               CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
