#pragma once
// The PNM family: plain (ASCII) bitmaps, graymaps and pixmaps (P1, P2, P3), packed bitmaps (P4), PAM (P7)
// with one to four channels, and the binary graymaps and pixmaps (P5, P6). Samples of any maxval up to
// 65535 are scaled to 8 bits.

#include <cstdint>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

[[nodiscard]] ReadResult<RgbaPixels> read_pnm(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              CancelRef cancel = nullptr);

}  // namespace kz::decode::raster
