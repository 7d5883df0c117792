#pragma once
// DirectDraw surfaces: the top mip level of the first surface, block-compressed (BC1 to BC3, also named
// DXT1, DXT3 and DXT5, as a four-character code or a DX10 format) or uncompressed with bit masks.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<RgbaPixels> read_dds(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
