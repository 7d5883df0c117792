#include "decode/finalize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "common/try.h"
#include "decode/cancel.h"
#include "decode/downscale.h"
#include "decode/orientation.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::common {

DecodeResult<DecodedImage> finalize_reduced(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t full_width, std::uint32_t full_height,
                                            std::uint32_t orientation, std::string_view format,
                                            std::optional<FitBox> fit, bool preview, CancelRef cancel) {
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
    if (cancel_raised(cancel)) return cancelled();
    if (target_w != width || target_h != height) {
        auto resized = resample_rgba8(pixels, width, height, target_w, target_h, 0, cancel);
        if (!resized) {
            give_back_pixel_buffer(std::move(pixels));
            return fail_or_cancelled(std::move(resized).error(), cancel);
        }
        give_back_pixel_buffer(std::move(pixels));  // the full-size buffer serves the next decode
        pixels = std::move(resized->pixels);
        width = target_w;
        height = target_h;
    }
    if (orientation >= 2 && orientation <= 8) {
        auto turned = orientation::apply_orientation_bytes(pixels, width, height, orientation, 4);
        give_back_pixel_buffer(std::move(pixels));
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

DecodeResult<DecodedImage> finalize_oriented(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t orientation, std::string_view format,
                                             std::optional<FitBox> fit, bool preview, CancelRef cancel) {
    return finalize_reduced(std::move(pixels), width, height, width, height, orientation, format, fit, preview, cancel);
}

namespace {

// Rows converted between two looks at the cancel flag.
constexpr std::uint32_t kRowsPerLook = 64;

// Floats to half floats (round to nearest even), noting the brightest colour component; alpha does not
// count and NaN becomes 0.
void store_halves(const float* in, std::size_t values, std::uint8_t* out, float& peak) {
    for (std::size_t i = 0; i < values; ++i) {
        const float v = std::isnan(in[i]) ? 0.0f : in[i];
        if (i % 4 != 3) peak = std::max(peak, v);
        const _Float16 h = static_cast<_Float16>(v);
        std::memcpy(out + i * 2, &h, 2);
    }
}

}  // namespace

DecodeResult<DecodedImage> finalize_linear(std::uint32_t width, std::uint32_t height,
                                           const std::function<void(std::uint32_t y, float* out)>& row,
                                           std::string_view format, std::optional<FitBox> fit, std::uint64_t held_bytes,
                                           CancelRef cancel) {
    if (width == 0 || height == 0) return fail("zero-size image");
    DecodedImage out;
    out.source_width = width;
    out.source_height = height;
    float peak = 1.0f;
    const auto size = fit ? fit_size(width, height, fit->max_width, fit->max_height) : std::nullopt;
    if (size) {
        // The whole picture in floats, resampled, then stored: only the fitted image is kept at 8 bytes
        // a pixel.
        const std::uint64_t floats = KZ_TRY(checked_pixel_bytes(width, height, 16));
        KZ_TRY(check_held_bytes(floats + held_bytes + std::uint64_t{size->width} * size->height * 24));
        std::vector<float> linear(floats / sizeof(float));
        for (std::uint32_t y = 0; y < height; ++y) {
            if (y % kRowsPerLook == 0 && cancel_raised(cancel)) return cancelled();
            row(y, linear.data() + std::size_t{y} * width * 4);
        }
        auto fitted =
            downscale_rgba_f32_to_fit(std::move(linear), width, height, fit->max_width, fit->max_height, cancel);
        if (!fitted) return fail_or_cancelled(std::move(fitted).error(), cancel);
        width = fitted->width;
        height = fitted->height;
        out.pixels.resize(fitted->pixels.size() * 2);
        store_halves(fitted->pixels.data(), fitted->pixels.size(), out.pixels.data(), peak);
    } else {
        // Full size: row by row straight into half floats, without a full float copy of the picture.
        const std::uint64_t halves = KZ_TRY(checked_pixel_bytes(width, height, 8));
        KZ_TRY(check_held_bytes(halves + held_bytes));
        out.pixels.resize(halves);
        std::vector<float> line(std::size_t{width} * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (y % kRowsPerLook == 0 && cancel_raised(cancel)) return cancelled();
            row(y, line.data());
            store_halves(line.data(), line.size(), out.pixels.data() + std::size_t{y} * width * 8, peak);
        }
    }
    out.format = format;
    out.color = ColorTransform::identity();
    out.width = width;
    out.height = height;
    out.peak = peak;
    out.pixel_format = PixelFormat::Rgba16F;
    return out;
}

}  // namespace kz::decode::common
