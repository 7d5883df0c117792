#include "decode/finalize.h"

#include <utility>

#include "decode/downscale.h"
#include "decode/orientation.h"

namespace kz::decode::common {

DecodeResult<DecodedImage> finalize_reduced(std::vector<std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t full_width, std::uint32_t full_height,
                                            std::uint32_t orientation, std::string_view format,
                                            std::optional<FitBox> fit, bool preview) {
    if (width == 0 || height == 0 || full_width == 0 || full_height == 0) return fail("zero-size image");
    if (pixels.size() != std::uint64_t{width} * height * 4) {
        return fail("pixel buffer " + std::to_string(pixels.size()) + " != " + std::to_string(width) + "x" +
                    std::to_string(height) + "x4");
    }
    const bool swap = orientation::swaps_axes(orientation);
    const std::uint32_t source_width = swap ? full_height : full_width;
    const std::uint32_t source_height = swap ? full_width : full_height;

    // The target size follows from the full image after orientation; resampling happens before orienting
    // (on the stored axes), so the turn works on the smaller buffer. Mirroring and quarter turns commute
    // with the symmetric filter, so the result is the same as orienting first.
    std::uint32_t target_w = full_width, target_h = full_height;
    if (fit) {
        if (auto size = fit_size(source_width, source_height, fit->max_width, fit->max_height)) {
            target_w = swap ? size->height : size->width;
            target_h = swap ? size->width : size->height;
        }
    }
    if (target_w != width || target_h != height) {
        auto resized = resample_rgba8(pixels, width, height, target_w, target_h);
        if (!resized) return fail(std::move(resized).error());
        pixels = std::move(resized->pixels);
        width = target_w;
        height = target_h;
    }
    if (orientation >= 2 && orientation <= 8) {
        auto turned = orientation::apply_orientation_bytes(pixels, width, height, orientation, 4);
        pixels = std::move(turned.pixels);
        width = turned.width;
        height = turned.height;
    }

    DecodedImage image;
    image.pixels = std::move(pixels);
    image.format = format;
    image.width = width;
    image.height = height;
    image.source_width = source_width;
    image.source_height = source_height;
    image.preview = preview;
    return image;
}

DecodeResult<DecodedImage> finalize_oriented(std::vector<std::uint8_t> pixels, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t orientation, std::string_view format,
                                             std::optional<FitBox> fit, bool preview) {
    return finalize_reduced(std::move(pixels), width, height, width, height, orientation, format, fit, preview);
}

}  // namespace kz::decode::common
