/*
 * Two independent, stateless helpers: one checks a strided layout before allocating and swaps its
 * channels into tight rows, the other matches a matrix against four quarter turns.
 */
#include "decode/pixel_repack.h"

#include <cmath>
#include <cstring>

namespace kz::decode::common {

std::optional<std::vector<std::uint8_t>> bgra_to_rgba_tight(std::span<const std::uint8_t> source, std::uint32_t width,
                                                            std::uint32_t height, std::size_t stride) {
    if (width == 0 || height == 0) return std::nullopt;
    std::size_t row = 0, last = 0, end = 0;
    if (__builtin_mul_overflow(std::size_t{width}, 4, &row) || stride < row) return std::nullopt;
    // The last row needs only its pixels, not a full stride: width 2, height 3, stride 12 takes 2
    // * 12 + 8 = 32 bytes.
    if (__builtin_mul_overflow(stride, std::size_t{height} - 1, &last) || __builtin_add_overflow(last, row, &end) ||
        end > source.size())
        return std::nullopt;
    // Cannot overflow: row <= stride, so row * height is at most end.
    std::vector<std::uint8_t> out(row * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* s = source.data() + y * stride;
        std::uint8_t* d = out.data() + y * row;
        // Per 32-bit pixel: swap bytes 0 and 2. Written as whole words so the compiler vectorises it.
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, s + x * 4, 4);
            // On a little-endian machine 0xFF102030 becomes 0xFF302010; alpha and green stay put.
            p = (p & 0xFF00FF00u) | (p & 0x000000FFu) << 16 | (p & 0x00FF0000u) >> 16;
            std::memcpy(d + x * 4, &p, 4);
        }
    }
    return out;
}

std::optional<int> transform_to_quadrant(double a, double b, double c, double d) {
    const struct { double a, b, c, d; int degrees; } candidates[] = {
        {1, 0, 0, 1, 0}, {0, 1, -1, 0, 90}, {-1, 0, 0, -1, 180}, {0, -1, 1, 0, 270}};
    // A NaN component compares false and so matches no candidate.
    const auto near = [](double x, double y) { return std::abs(x - y) <= 0.001; };
    for (const auto& q : candidates)
        if (near(a, q.a) && near(b, q.b) && near(c, q.c) && near(d, q.d)) return q.degrees;
    return std::nullopt;
}

}  // namespace kz::decode::common
