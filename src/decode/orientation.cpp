#include "decode/orientation.h"

#include <cassert>
#include <cstring>

#include "decode/pixel_recycler.h"

namespace kz::decode::orientation {
namespace {

// Copies pixels of a fixed size; the compiler turns each copy into one load and one store.
template <std::size_t Bpp>
void remap(const std::uint8_t* src, std::uint8_t* dst, std::size_t sw, std::size_t sh, std::uint32_t orientation) {
    const bool swap = swaps_axes(orientation);
    const std::size_t ow = swap ? sh : sw;
    const std::size_t oh = swap ? sw : sh;
    // Source position of output (i, j) = base + i * row_step + j * col_step, in pixels.
    std::ptrdiff_t base = 0, row_step = 0, col_step = 0;
    const auto W = static_cast<std::ptrdiff_t>(sw);
    const auto H = static_cast<std::ptrdiff_t>(sh);
    switch (orientation) {
        case 2:
            base = W - 1;
            row_step = W;
            col_step = -1;
            break;  // x = W-1-j, y = i
        case 3:
            base = (H - 1) * W + W - 1;
            row_step = -W;
            col_step = -1;
            break;  // x = W-1-j, y = H-1-i
        case 4:
            base = (H - 1) * W;
            row_step = -W;
            col_step = 1;
            break;  // x = j, y = H-1-i
        case 5:
            base = 0;
            row_step = 1;
            col_step = W;
            break;  // x = i, y = j
        case 6:
            base = (H - 1) * W;
            row_step = 1;
            col_step = -W;
            break;  // x = i, y = H-1-j
        case 7:
            base = (H - 1) * W + W - 1;
            row_step = -1;
            col_step = -W;
            break;  // x = W-1-i, y = H-1-j
        case 8:
            base = W - 1;
            row_step = -1;
            col_step = W;
            break;  // x = W-1-i, y = j
        default:
            assert(false);
            return;
    }
    for (std::size_t i = 0; i < oh; ++i) {
        std::uint8_t* out = dst + i * ow * Bpp;
        std::ptrdiff_t at = base + static_cast<std::ptrdiff_t>(i) * row_step;
        for (std::size_t j = 0; j < ow; ++j, at += col_step) std::memcpy(out + j * Bpp, src + at * Bpp, Bpp);
    }
}

}  // namespace

Oriented apply_orientation_bytes(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t orientation, std::size_t bytes_per_pixel) {
    const std::size_t bytes = std::size_t{width} * height * bytes_per_pixel;
    assert(source.size() >= bytes);
    if (orientation < 2 || orientation > 8) return {{source.begin(), source.begin() + bytes}, width, height};

    Oriented out;
    out.pixels = take_pixel_buffer(bytes, false);  // every pixel is written below
    out.width = swaps_axes(orientation) ? height : width;
    out.height = swaps_axes(orientation) ? width : height;
    const std::uint8_t* src = source.data();
    std::uint8_t* dst = out.pixels.data();
    switch (bytes_per_pixel) {
        case 4:
            remap<4>(src, dst, width, height, orientation);
            break;
        case 8:
            remap<8>(src, dst, width, height, orientation);
            break;
        case 16:
            remap<16>(src, dst, width, height, orientation);
            break;
        default:
            // Rare sizes: one byte at a time, treating each pixel as bytes_per_pixel one-byte pixels.
            for (std::size_t b = 0; b < bytes_per_pixel; ++b) {
                std::vector<std::uint8_t> plane(std::size_t{width} * height), turned(plane.size());
                for (std::size_t p = 0; p < plane.size(); ++p) plane[p] = src[p * bytes_per_pixel + b];
                remap<1>(plane.data(), turned.data(), width, height, orientation);
                for (std::size_t p = 0; p < plane.size(); ++p) dst[p * bytes_per_pixel + b] = turned[p];
            }
    }
    return out;
}

}  // namespace kz::decode::orientation
