#pragma once
// Small pixel helpers shared by the platform codec, the frame converter and the thumbnail thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kz::decode::common {

// Tight RGBA8 rows from BGRA8 rows of `stride` bytes, the row padding dropped. None when a side is 0, the
// stride is shorter than a row, or the rows run past the end of `source` (all checked without overflow).
std::optional<std::vector<std::uint8_t>> bgra_to_rgba_tight(std::span<const std::uint8_t> source, std::uint32_t width,
                                                            std::uint32_t height, std::size_t stride);

// The quarter turn an affine transform's (a, b, c, d) describes, each component within 0.001: 0, 90, 180 or
// 270 degrees; none for a mirror or any other transform.
std::optional<int> transform_to_quadrant(double a, double b, double c, double d);

}  // namespace kz::decode::common
