#pragma once
// Windows icons: the directory, the choice of one entry, and that entry as a bitmap (with its AND mask)
// or as an embedded PNG.

#include <cstdint>
#include <functional>
#include <span>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::raster {

struct IconEntry {
    std::uint32_t width = 0;  // the directory's byte, 0 meaning 256
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};

// The directory entries, in file order. Fails on a bad header or an empty directory.
[[nodiscard]] ReadResult<std::vector<IconEntry>> read_icon_directory(std::span<const std::uint8_t> file);

// The entry an icon is shown by: the largest area, then the most bits per pixel, then the first.
std::size_t choose_icon_entry(std::span<const IconEntry> entries);

// Decodes the chosen entry. PNG entries go to `read_png` (the PNG reader lives with the library code).
using PngReader = std::function<ReadResult<RgbaPixels>(std::span<const std::uint8_t>)>;
[[nodiscard]] ReadResult<RgbaPixels> read_ico(std::span<const std::uint8_t> file, std::uint64_t limit,
                                              const PngReader& read_png);

}  // namespace kz::decode::raster
