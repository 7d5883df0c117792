#pragma once
// The parts of a layered image-editor document that the viewer reads itself: the merged composite the
// editor stores after the layers (grayscale or RGB, 8 or 16 bits, raw or PackBits), the flag that marks
// that composite as a placeholder, and the embedded JPEG thumbnail.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/raster/rgba_pixels.h"

namespace kz::decode::psd {

using Bytes = std::span<const std::uint8_t>;

// True when the version-information resource says the file holds no real merged image (its
// has-real-merged-data byte is 0).
bool composite_is_placeholder(Bytes file);

// The merged composite as straight-alpha RGBA8, or why it cannot be read. `limit` caps every buffer the
// header's sizes ask for.
[[nodiscard]] raster::ReadResult<raster::RgbaPixels> read_composite(Bytes file, std::uint64_t limit);

// PackBits rows: a table of channels * height big-endian 16-bit byte counts, then the rows. The output
// is channels * height rows of row_bytes bytes, plane after plane.
[[nodiscard]] raster::ReadResult<PixelBuffer> rle_planar(Bytes data, std::uint32_t channels, std::uint32_t height,
                                                         std::uint64_t row_bytes, std::uint64_t limit);

// Planes (each pixel_count samples of bytes_per_sample bytes, big-endian) to RGBA8, by channel count:
// 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA. 16-bit samples keep their high byte.
PixelBuffer planar_to_rgba8(Bytes planes, std::size_t pixel_count, std::uint32_t channels,
                                          std::uint32_t bytes_per_sample);

// The JPEG bytes of the first thumbnail resource (id 1036 or 1033, format 1), if any.
std::optional<Bytes> find_jpeg_thumbnail(Bytes file);

}  // namespace kz::decode::psd
