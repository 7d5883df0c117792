/*
 * Describes each pixel format by name and size, with packed formats measured per pixel and planar
 * ones per plane. The returns after the switches catch values outside the enum.
 */
#include "decode/pixel_format.h"

namespace kz::decode {

std::string_view to_string(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgba8: return "Rgba8";
        case PixelFormat::Rgba16F: return "Rgba16F";
        case PixelFormat::Nv12: return "Nv12";
        case PixelFormat::P010: return "P010";
    }
    return "PixelFormat(?)";
}

std::size_t bytes_per_pixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgba8: return 4;
        case PixelFormat::Rgba16F: return 8;
        case PixelFormat::Nv12:
        case PixelFormat::P010: return 0;
    }
    return 0;
}

std::optional<PlaneSpans> planar_plane_spans(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    std::uint64_t sample = 0;
    if (format == PixelFormat::Nv12) sample = 1;
    else if (format == PixelFormat::P010) sample = 2;
    else return std::nullopt;
    // Two u32 factors and a factor of at most 2 cannot overflow 64 bits; the check stays for clarity of intent.
    std::uint64_t luma = 0;
    if (__builtin_mul_overflow(std::uint64_t{width} * height, sample, &luma)) return std::nullopt;
    // Each chroma row holds one U/V pair per two luma columns, and odd sides round down: a 5x3
    // Nv12 frame has 15 luma bytes, then 4 * 1 = 4 chroma bytes at offset 15.
    const std::uint64_t chroma = std::uint64_t{width & ~1u} * (height / 2) * sample;
    return PlaneSpans{luma, luma, chroma};
}

}  // namespace kz::decode
