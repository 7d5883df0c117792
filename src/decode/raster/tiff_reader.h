#pragma once
// TIFF through libtiff's RGBA interface: the first directory as stored (its orientation is left to the
// caller, so it is applied exactly once), straight alpha, and the ICC profile of tag 34675.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

ReadResult<RgbaPixels> read_tiff(std::span<const std::uint8_t> file, std::uint64_t limit);

}  // namespace kz::decode::raster
