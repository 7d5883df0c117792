/*
 * Brings a decoded image into tightly packed RGBA8 in stages, each handing its buffer to the next.
 * The size check comes first, then either a straight copy or a colour conversion, and last an
 * optional quarter-turn rotation. Failures travel back as text in the expected, so rotation runs
 * only on pixels that passed the check.
 */
#include "engine/clipboard_pixels.h"

#include <algorithm>

#include "decode/rotate.h"
#include "decode/thumb/derive_thumbnail.h"

namespace kz::engine {

std::expected<Rgba8Image, std::string> to_clipboard_rgba8(decode::DecodedImage image) {
    const std::uint32_t w = image.width, h = image.height;
    const std::size_t bpp = decode::bytes_per_pixel(image.pixel_format);
    // The product is taken in 64 bits: 70000 x 70000 pixels would already wrap in 32.
    if (w == 0 || h == 0 || bpp == 0 || image.pixels.size() != std::uint64_t{w} * h * bpp)
        return std::unexpected("the image has no " + std::to_string(w) + "x" + std::to_string(h) + " " +
                               std::string(decode::to_string(image.pixel_format)) + " pixels");
    // RGBA8 layout alone is not enough: with a parametric transfer the bytes still need colour
    // conversion.
    const bool plain =
        image.pixel_format == decode::PixelFormat::Rgba8 && image.color.mode != decode::TransferMode::Parametric;
    // Clipboard and description images are plain byte vectors: one copy, made when the user asks.
    const auto plain_bytes = [](const decode::PixelBuffer& pixels) {
        return std::vector<std::uint8_t>(pixels.begin(), pixels.end());
    };
    if (plain) return Rgba8Image{plain_bytes(image.pixels), w, h};
    // The thumbnail path converts colour and tone-maps; at the image's own size it resamples nothing.
    auto converted = decode::thumb::derive_thumbnail(std::move(image), std::max(w, h));
    // The result is labelled with the w and h saved before the move, so a converted image of
    // another size must be refused.
    if (!converted || converted->width != w || converted->height != h)
        return std::unexpected(std::string("the image's colours could not be converted"));
    return Rgba8Image{plain_bytes(converted->pixels), w, h};
}

Rgba8Image rotate_rgba8(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                        render::Rotation rotation) {
    // The enumerator's value counts quarter turns, so 3 gives 270 degrees.
    const int degrees = 90 * static_cast<int>(rotation);
    if (degrees % 360 == 0 || width == 0 || height == 0) return Rgba8Image{std::move(pixels), width, height};
    auto turned = decode::common::rotate_rgba(decode::PixelBuffer(pixels.begin(), pixels.end()), width, height, degrees);
    // Size comes from the turned image: 4x2 turned by 90 degrees is 2x4.
    return Rgba8Image{std::vector<std::uint8_t>(turned.pixels.begin(), turned.pixels.end()), turned.width,
                      turned.height};
}

std::expected<Rgba8Image, std::string> upright_rgba8(decode::DecodedImage image, render::Rotation rotation) {
    auto rgba = to_clipboard_rgba8(std::move(image));
    if (!rgba) return std::unexpected(std::move(rgba.error()));
    return rotate_rgba8(std::move(rgba->pixels), rgba->width, rgba->height, rotation);
}

std::string decode_error_text(const decode::DecodeError& error) {
    if (error.kind == decode::DecodeError::Kind::Unsupported) return "unsupported format";
    return error.message;
}

}  // namespace kz::engine
