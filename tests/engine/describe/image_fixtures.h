#pragma once
// Pictures for the recognition tests, made here: text rendered with DejaVu Sans or Serif through
// FreeType, photo-like grounds (plasma, noise, a JPEG round trip), pages turned by a few degrees, and QR
// codes made with zxing-cpp's writer. All are straight RGBA8.

#include <cstdint>
#include <string>
#include <vector>

namespace kz::engine::image_text::testing {

struct Picture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class Font { Sans, Serif, SansBold, Mono };

// An opaque colour, 0..255 a channel.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

Picture white_picture(std::uint32_t width, std::uint32_t height);
// Every pixel transparent black (0, 0, 0, 0), as a clear sheet is stored.
Picture clear_picture(std::uint32_t width, std::uint32_t height);
// Draws one line of text with its baseline at y, `pixels` high.
void draw_text(Picture& picture, const std::string& text, int x, int baseline, int pixels, Font font = Font::Sans);
// Draws one line of text in a colour over whatever is there, glyph edges blended.
void draw_text_in(Picture& picture, const std::string& text, int x, int baseline, int pixels, Font font, Rgb colour);
// The width the text takes when drawn at that size.
int text_width(const std::string& text, int pixels, Font font);
// A filled rectangle, clipped to the picture.
void fill_rect(Picture& picture, int x, int y, int width, int height, Rgb colour);
// Draws the text's words in lines no wider than `width`, the first line's top at `top`, lines 1.4 x
// `pixels` apart. Returns the lines as drawn.
std::vector<std::string> draw_paragraph(Picture& picture, const std::string& text, int x, int top, int pixels,
                                        int width, Font font);
// How a QR code holds its payload: the writer's own choice, UTF-8 bytes (with their ECI), or each byte
// of the payload as one ISO-8859-1 character, so that the code holds exactly those bytes.
enum class Payload { Plain, Utf8, Latin1 };
// A QR code of about size_px x size_px with its top left at (x, y), dark modules opaque black. Light
// modules (the margin too) are opaque white, or with `light_modules` false left as they were.
void draw_qr(Picture& picture, const std::string& payload, int x, int y, int size_px, Payload how = Payload::Plain,
             bool light_modules = true);

// A light, colourful ground like an out-of-focus photo: a few octaves of smooth value noise, fine grain
// on top. The same seed gives the same picture.
Picture photo_ground(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
// A brick wall as a photo shows it: rows of bricks of uneven reds, pale mortar joints, pits and
// grain, lit unevenly from one side. The same seed gives the same wall.
Picture brick_ground(std::uint32_t width, std::uint32_t height, std::uint32_t seed);
// A flat ground of one colour with grain, lit unevenly (a painted board, a dark screen).
Picture plain_ground(std::uint32_t width, std::uint32_t height, Rgb colour, std::uint32_t seed);
// `picture` laid onto `ground` with its top left at (x, y), clipped to the ground.
void place(Picture& ground, const Picture& picture, int x, int y);
// The picture turned by `degrees` (counter-clockwise as seen) about its centre, at the same size;
// corners brought in are white.
Picture turned(const Picture& picture, double degrees);
// Ink printed on paper: every channel of `paper` multiplied by the same channel of `ink` (same size).
void print_on(Picture& paper, const Picture& ink);
// The picture written as a 4:2:0 JPEG of the given quality and read back.
void jpeg_round_trip(Picture& picture, int quality);

// Edit distance between the two texts, each with runs of white space read as one space and trimmed,
// over the length of `truth`, in bytes.
double character_error_rate(const std::string& found, const std::string& truth);

}  // namespace kz::engine::image_text::testing
