#pragma once
// The one image format the viewer writes: a baseline JFIF JPEG of RGBA8 pixels (alpha dropped).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kz::decode {

// Encodes width x height RGBA8 pixels at `quality` (clamped to 1..100) with full-resolution chroma and the
// standard tables. Alpha is dropped, not composited. Sides above 65,500 are refused by the encoder.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgba8(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::uint8_t quality);

}  // namespace kz::decode
