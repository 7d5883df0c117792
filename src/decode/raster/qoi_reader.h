#pragma once
// QOI through the reference decoder.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<RgbaPixels> read_qoi(std::span<const std::uint8_t> file, std::uint64_t limit);

}  // namespace kz::decode::raster
