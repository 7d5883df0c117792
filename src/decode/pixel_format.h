#pragma once
// The layout of a pixel buffer. Decoded still images are always Rgba8 or Rgba16F; the planar formats
// only occur in video frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::decode {

enum class PixelFormat : std::uint8_t {
    Rgba8 = 0,    // R, G, B, A, 8 bits each, encoded values, straight alpha
    Rgba16F = 1,  // R, G, B, A as IEEE half floats, scene-linear, 1.0 = SDR white
    Nv12 = 2,     // luma plane, then interleaved U/V at half width and half height, 8-bit samples
    P010 = 3,     // as Nv12 with 16-bit samples, 10 significant bits in the high bits
};

// "Rgba8", "Rgba16F", "Nv12", "P010".
std::string_view to_string(PixelFormat format);

// Bytes per pixel of the packed formats (4 and 8); 0 for the planar ones.
std::size_t bytes_per_pixel(PixelFormat format);

// Where the two planes of a planar frame lie inside one buffer.
struct PlaneSpans {
    std::uint64_t luma_bytes = 0;
    std::uint64_t chroma_offset = 0;
    std::uint64_t chroma_bytes = 0;
    bool operator==(const PlaneSpans&) const = default;
};

// The plane spans of an Nv12 or P010 frame of the given size; none for packed formats or when the
// luma size overflows 64 bits.
std::optional<PlaneSpans> planar_plane_spans(PixelFormat format, std::uint32_t width, std::uint32_t height);

}  // namespace kz::decode
