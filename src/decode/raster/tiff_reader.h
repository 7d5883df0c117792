#pragma once
// TIFF through libtiff's RGBA interface: the first directory as stored (its orientation is left to the
// caller, so it is applied exactly once), straight alpha, and the ICC profile of tag 34675.

#include <cstdint>
#include <span>

#include "decode/cancel.h"
#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

// A raised `cancel` flag ends the read with "tiff: decode cancelled".
[[nodiscard]] ReadResult<RgbaPixels> read_tiff(std::span<const std::uint8_t> file, std::uint64_t limit,
                                               CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
