#pragma once
// Decoded images as the plain pixels that leave the renderer's colour path: straight 8-bit sRGB RGBA,
// rows top to bottom without gaps. The clipboard, text recognition and the description client read
// images this way; half-float HDR images are tone-mapped to SDR first.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "render/view_transform.h"

namespace kz::engine {

struct Rgba8Image {
    std::vector<std::uint8_t> pixels;  // width x height x 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The image's pixels as straight sRGB RGBA8 at its own size; fails for planar frames or a buffer that
// does not match the image's size.
[[nodiscard]] std::expected<Rgba8Image, std::string> to_clipboard_rgba8(decode::DecodedImage image);

// The pixels turned by the view rotation (quarter turns clockwise); width and height swap for an odd
// number of turns. No rotation gives the same picture.
Rgba8Image rotate_rgba8(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                        render::Rotation rotation);

// to_clipboard_rgba8, then rotate_rgba8: the picture as the viewer shows it.
[[nodiscard]] std::expected<Rgba8Image, std::string> upright_rgba8(decode::DecodedImage image,
                                                                   render::Rotation rotation);

// "unsupported format", or the decoder's message.
std::string decode_error_text(const decode::DecodeError& error);

}  // namespace kz::engine
