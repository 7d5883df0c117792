#pragma once
// The last step of nearly every still-image decoder: size checks, EXIF orientation, the optional fit into a
// box, and the defaults of a DecodedImage.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "decode/cancel.h"
#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/fit_box.h"

namespace kz::decode::common {

// Takes ownership of straight-alpha RGBA8 pixels of width x height as stored in the file, applies EXIF
// orientation 2 to 8, and fits the result into `fit` when given. `format` must be a static string.
// Fails with "zero-size image", "pixel buffer {n} != {w}x{h}x4", or the resampler's text ("decode
// cancelled" when `cancel` is raised meanwhile; these functions read it before and while they resample).
[[nodiscard]] DecodeResult<DecodedImage> finalize_oriented(PixelBuffer pixels, std::uint32_t width,
                                                           std::uint32_t height, std::uint32_t orientation,
                                                           std::string_view format, std::optional<FitBox> fit,
                                                           bool preview, CancelRef cancel = nullptr);

// As finalize_oriented, for a decoder that already reduced the image (for example by decoding at a fraction
// of its size): `pixels` are width x height, while full_width x full_height is the image's stored size. The
// result has exactly the size and source size finalize_oriented would give for the full image.
[[nodiscard]] DecodeResult<DecodedImage> finalize_reduced(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t full_width, std::uint32_t full_height,
                                                          std::uint32_t orientation, std::string_view format,
                                                          std::optional<FitBox> fit, bool preview,
                                                          CancelRef cancel = nullptr);

// Scene-linear RGBA floats (1.0 = SDR white, straight alpha) to half floats with an identity (linear)
// colour transform and the brightest colour component as the peak, fitted into `fit` when given.
// `row(y, out)` writes row y's width * 4 floats. Without a fit the rows go straight into the half floats
// (8 bytes a pixel); with one the whole picture is held in floats first (16 bytes a pixel). Those
// buffers and `held_bytes` (what the caller keeps meanwhile: its own decoded copy) meet the cap together.
// `format` must be a static string.
[[nodiscard]] DecodeResult<DecodedImage> finalize_linear(std::uint32_t width, std::uint32_t height,
                                                         const std::function<void(std::uint32_t y, float* out)>& row,
                                                         std::string_view format, std::optional<FitBox> fit,
                                                         std::uint64_t held_bytes, CancelRef cancel = nullptr);

}  // namespace kz::decode::common
