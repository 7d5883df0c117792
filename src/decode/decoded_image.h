#pragma once
// One decoded still image, owned by value and moved from the producing thread to the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/anim_kind.h"
#include "decode/color_transform.h"
#include "decode/pixel_buffer.h"
#include "decode/pixel_format.h"

namespace kz::decode {

struct DecodedImage {
    // Rows top to bottom, no padding, laid out by `pixel_format`; exactly width * height * bytes-per-pixel.
    PixelBuffer pixels;
    // Why the image came from a second attempt (a fallback decoder or a lenient pass); none otherwise.
    std::optional<std::string> note;
    // A stand-in picture (a video's placeholder): why the real one could not be made; none otherwise.
    std::optional<std::string> failure;
    // Short label shown to the user ("JPEG", "PNG", ...). Always a static string.
    std::string_view format;
    ColorTransform color;
    std::uint32_t width = 0;          // after orientation and after the optional fit
    std::uint32_t height = 0;
    std::uint32_t source_width = 0;   // after orientation, before the fit: the image's own displayed size
    std::uint32_t source_height = 0;
    float peak = 1.0f;                // brightest value relative to SDR white; 1.0 for SDR images
    bool preview = false;             // pixels are an embedded preview or thumbnail, not the full image
    PixelFormat pixel_format = PixelFormat::Rgba8;
    // Set by the engine's decode entry from the file's bytes; decoders leave it none.
    std::optional<AnimKind> animation;
};

}  // namespace kz::decode
