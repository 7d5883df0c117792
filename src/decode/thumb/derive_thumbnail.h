#pragma once
// The 8-bit sRGB thumbnail of any decoded image, for the thumbnail strip, which is drawn without the
// renderer's colour path: HDR half-float images are tone-mapped, parametric colour is converted on the CPU.

#include <cstdint>
#include <optional>

#include "decode/decoded_image.h"

namespace kz::decode::thumb {

// Fits the image into max_edge x max_edge (at least 1) and returns Rgba8 pixels with the identity colour
// transform, peak 1 and no note; format, source size, preview flag and animation kind are kept. None for
// planar formats, a half-float buffer of the wrong size, or a failed resample. Consumes the image.
std::optional<DecodedImage> derive_thumbnail(DecodedImage image, std::uint32_t max_edge);

// The sRGB transfer curve applied to a linear value, clamped to [0, 1], as a byte (rounded half up).
std::uint8_t srgb_encode_byte(double linear);

}  // namespace kz::decode::thumb
