#pragma once
// Shrinking images to fit a box with a Lanczos-3 filter whose kernel widens with the reduction, so every
// output pixel averages its whole source footprint. Colour is filtered premultiplied by alpha and divided
// by it afterwards, so transparent pixels do not bleed their stored colour into opaque neighbours.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/cancel.h"
#include "decode/pixel_buffer.h"

namespace kz::decode::common {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The size an image of width x height takes inside the box, or none when it stays as it is: the image is
// never enlarged and a reduction of less than 0.1 % is skipped. One scale for both sides keeps the aspect
// ratio; each side is rounded half away from zero and is at least 1.
std::optional<Size> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                             std::uint32_t max_height);

struct ResizedRgba8 {
    PixelBuffer pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ResizedRgbaF32 {
    std::vector<float> pixels;  // R, G, B, A per pixel
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Fits straight-alpha RGBA8 pixels into the box (see fit_size); pixels that need no change come back
// untouched. Fails with a readable text when the buffer does not hold width x height x 4 bytes. The
// resamplers below read `cancel` every few output rows of each band and fail with "decode cancelled"
// once it is raised.
[[nodiscard]] std::expected<ResizedRgba8, std::string> downscale_to_fit(PixelBuffer pixels, std::uint32_t width,
                                                                        std::uint32_t height, std::uint32_t max_width,
                                                                        std::uint32_t max_height,
                                                                        CancelRef cancel = nullptr);

// The same for straight-alpha RGBA pixels of four 32-bit floats; values are not clamped (HDR survives).
[[nodiscard]] std::expected<ResizedRgbaF32, std::string> downscale_rgba_f32_to_fit(
    std::vector<float> pixels, std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
    std::uint32_t max_height, CancelRef cancel = nullptr);

// Resamples RGBA8 pixels to exactly dst_width x dst_height with the same filter (no size rules applied).
// Used when a decoder already reduced the image part of the way and must land on the size fit_size
// gave for the full image. Large jobs run in bands on up to `max_threads` threads (0: up to 8, by the
// machine's cores); small ones stay on the calling thread.
[[nodiscard]] std::expected<ResizedRgba8, std::string> resample_rgba8(std::span<const std::uint8_t> pixels,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      std::uint32_t dst_width, std::uint32_t dst_height,
                                                                      unsigned max_threads = 0,
                                                                      CancelRef cancel = nullptr);

}  // namespace kz::decode::common

namespace kz::decode {
// The library's public name for common::downscale_to_fit.
[[nodiscard]] inline std::expected<common::ResizedRgba8, std::string> downscale_rgba8(
    PixelBuffer pixels, std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height) {
    return common::downscale_to_fit(std::move(pixels), width, height, max_width, max_height);
}
}  // namespace kz::decode
