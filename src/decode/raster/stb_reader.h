#pragma once
// The formats read through stb_image: TGA and Radiance HDR.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<RgbaPixels> read_tga(std::span<const std::uint8_t> file, std::uint64_t limit);

// Radiance RGBE: linear light, values above 1.0 kept. `limit` bounds the decoded float buffer.
[[nodiscard]] ReadResult<LinearPixels> read_radiance_hdr(std::span<const std::uint8_t> file, std::uint64_t limit);

}  // namespace kz::decode::raster
