#include "decode/rotate.h"

#include <cassert>
#include <cstring>

#include "decode/orientation.h"

namespace kz::decode::common {

RotatedRgba rotate_rgba(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                        std::int32_t degrees) {
    int angle = degrees % 360;
    if (angle < 0) angle += 360;
    if (width == 0 || height == 0 || angle == 0) return {std::move(pixels), width, height};
    assert(pixels.size() >= std::size_t{width} * height * 4);

    if (angle == 180) {
        // Reversing the order of all pixels: copy whole pixels as 32-bit words from the back.
        const std::size_t count = std::size_t{width} * height;
        PixelBuffer out(count * 4);  // every pixel is written below
        const std::uint8_t* src = pixels.data();
        std::uint8_t* dst = out.data();
        for (std::size_t p = 0; p < count; ++p) std::memcpy(dst + p * 4, src + (count - 1 - p) * 4, 4);
        return {std::move(out), width, height};
    }
    // Clockwise is EXIF orientation 6; every other angle turns counter-clockwise, orientation 8.
    auto turned = orientation::apply_orientation_bytes(pixels, width, height, angle == 90 ? 6 : 8, 4);
    return {std::move(turned.pixels), turned.width, turned.height};
}

}  // namespace kz::decode::common
