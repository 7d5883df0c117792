#include "decode/pixel_budget.h"

#include <string>

namespace kz::decode {

DecodeResult<std::size_t> checked_pixel_bytes(std::uint64_t width, std::uint64_t height,
                                              std::uint64_t bytes_per_pixel) {
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    const bool overflow =
        __builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, bytes_per_pixel, &bytes);
    if (overflow || bytes > kMaxPixelBufferBytes) {
        return fail("image " + std::to_string(width) + "x" + std::to_string(height) + " at " +
                    std::to_string(bytes_per_pixel) + " bytes per pixel exceeds the " +
                    std::to_string(kMaxPixelBufferBytes) + "-byte pixel buffer limit");
    }
    return static_cast<std::size_t>(bytes);
}

DecodeResult<void> check_held_bytes(std::uint64_t bytes) {
    if (bytes <= kMaxPixelBufferBytes) return {};
    return fail("the decode holds " + std::to_string(bytes) + " bytes at once, over the " +
                std::to_string(kMaxPixelBufferBytes) + "-byte pixel buffer limit");
}

}  // namespace kz::decode
