#pragma once
// OpenEXR through the library's C core: the first part's data window, R, G, B and A (or Y as gray), with
// values clamped to 0..1 and scaled to 8 bits, so everything above 1.0 shows as full intensity.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

ReadResult<RgbaPixels> read_exr(std::span<const std::uint8_t> file, std::uint64_t limit);

}  // namespace kz::decode::raster
