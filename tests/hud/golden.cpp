/*
 * Flattens an RGBA bitmap to an opaque picture, then either writes it as a PNG or compares it with
 * the stored one. The flattening comes first on both paths, so the stored files hold flattened
 * pixels too. An empty string means success, and other results are messages for the test log.
 */
#include "golden.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kz::hud::testing {

std::vector<std::uint8_t> flatten(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                  Alpha alpha) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t i = (std::size_t{y} * width + x) * 4;
            // Squares are 8 pixels wide: (8, 0) sums to 1 and gets 160, (8, 8) sums to 2 and gets
            // 96.
            const std::uint32_t bg = ((x / 8 + y / 8) % 2 == 0) ? 96 : 160;
            const std::uint32_t a = rgba[i + 3];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t src = rgba[i + c];
                // Both branches give colour times alpha on a scale of 255 x 255; a premultiplied
                // channel already holds its alpha.
                const std::uint32_t fg = alpha == Alpha::Straight ? src * a : src * 255;
                // Adding 127 rounds to nearest: straight 255 at alpha 128 over 96 gives 44959 /
                // 255 = 176.
                out[i + c] = static_cast<std::uint8_t>((fg + bg * (255 - a) + 127) / 255);
            }
            out[i + 3] = 255;
        }
    }
    return out;
}

std::string compare_golden(const std::string& name, const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                           std::uint32_t height, Alpha alpha) {
    const std::string path = std::string(KZ_TEST_DATA) + "/hud/" + name + ".png";
    const auto flat = flatten(rgba, width, height, alpha);
    const char* update = std::getenv("KZ_UPDATE_GOLDEN");
    if (update != nullptr && std::string_view(update) == "1") {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_write_to_file(&image, path.c_str(), 0, flat.data(), 0, nullptr))
            return "cannot write " + path + ": " + image.message;
        return {};
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return "cannot read " + path + " (KZ_UPDATE_GOLDEN=1 writes it): " + image.message;
    // Must precede PNG_IMAGE_SIZE, which depends on the format; libpng converts the file to it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> stored(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, stored.data(), 0, nullptr)) return "cannot decode " + path;
    // The loop below indexes stored by the size of flat, so unequal sizes must return here.
    if (image.width != width || image.height != height)
        return name + ": size " + std::to_string(width) + "x" + std::to_string(height) + ", golden " +
               std::to_string(image.width) + "x" + std::to_string(image.height);
    std::size_t off = 0;
    int worst = 0;
    for (std::size_t i = 0; i < flat.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{flat[i + c]} - int{stored[i + c]}));
        worst = std::max(worst, d);
        if (d > 3) ++off;
    }
    // In integers, off x 200 > pixels means more than 0.5 %: of 20000 pixels, 100 may differ and
    // 101 fail.
    const std::size_t pixels = std::size_t{width} * height;
    // At most 0.5 % of the pixels off by more than 3 steps, and none by more than 64.
    if (off * 200 > pixels || worst > 64)
        return name + ": " + std::to_string(off) + " of " + std::to_string(pixels) +
               " pixels differ by more than 3, the worst by " + std::to_string(worst);
    return {};
}

}  // namespace kz::hud::testing
