#pragma once
// GIF through giflib: the first image, placed on the logical screen (transparent where it does not
// reach), with its transparent colour.

#include <cstdint>
#include <span>

#include "decode/cancel.h"
#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

// A raised `cancel` flag ends the read with "gif: decode cancelled".
[[nodiscard]] ReadResult<RgbaPixels> read_gif(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
