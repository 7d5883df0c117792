#pragma once
// Pictures for the recognition tests, made here: lines of text rendered with DejaVu Sans through
// FreeType, and QR codes made with zxing-cpp's writer. All are straight RGBA8, black on white.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::engine::image_text::testing {

struct Picture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Picture white_picture(std::uint32_t width, std::uint32_t height);
// Draws one line of text with its baseline at y, `pixels` high.
void draw_text(Picture& picture, const std::string& text, int x, int baseline, int pixels);
// How a QR code holds its payload: the writer's own choice, UTF-8 bytes (with their ECI), or each byte
// of the payload as one ISO-8859-1 character, so that the code holds exactly those bytes.
enum class Payload { Plain, Utf8, Latin1 };
// A QR code of about size_px x size_px with its top left at (x, y).
void draw_qr(Picture& picture, const std::string& payload, int x, int y, int size_px, Payload how = Payload::Plain);

}  // namespace kz::engine::image_text::testing
