#pragma once
// Windows bitmaps: 1, 2, 4, 8, 16, 24 and 32 bits per pixel, palettes, bit fields, RLE4 and RLE8, bottom-up
// and top-down rows, and the headers from the OS/2 core header to version 5.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

// A whole .bmp file ("BM" file header first).
[[nodiscard]] ReadResult<RgbaPixels> read_bmp(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel = nullptr);

// A bitmap as an icon entry stores it: no file header, the header's height counting the colour rows and
// the AND mask rows together, the 1-bit AND mask after the colour rows. 32-bit entries carry their alpha
// in the fourth byte; entries with less colour (or a 32-bit entry whose alpha is all zero) take their
// transparency from the AND mask.
[[nodiscard]] ReadResult<RgbaPixels> read_icon_bitmap(std::span<const std::uint8_t> entry, std::uint64_t limit);

}  // namespace kz::decode::raster
