#pragma once
// OpenEXR through the library's C core: the first part's data window, R, G, B and A (or Y as gray), as
// linear light with values above 1.0 kept. `limit` bounds the decoded float planes.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<LinearPixels> read_exr(std::span<const std::uint8_t> file, std::uint64_t limit);

}  // namespace kz::decode::raster
