#pragma once
// Recognition of the raster image formats by their leading bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kz::decode {

enum class RasterFormat : std::uint8_t {
    Png, Jpeg, Gif, WebP, Tiff, Dds, Bmp, Ico, Hdr, Avif, OpenExr, Qoi, Pnm, Farbfeld, Tga,
};

// The format whose signature the bytes start with, first match in a fixed order; TGA has no signature and
// is never named.
std::optional<RasterFormat> guess_raster_format(std::span<const std::uint8_t> bytes);

}  // namespace kz::decode
