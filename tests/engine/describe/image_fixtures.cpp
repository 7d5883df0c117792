/*
 * Builds RGBA8 test pictures in memory and scores recognised text against the truth. A picture
 * starts as a blank sheet or a noise ground, takes text, boxes, QR codes or other pictures, and
 * can then be turned, multiplied onto paper or passed through JPEG. The functions share no state:
 * each works on the buffers it is given. Text goes through a Face built for that one call, and
 * grounds come from a hash of seed and position, so pixels can be computed in any order. Drawing
 * clips at the picture's edges, so callers may place things partly outside.
 */
#include "image_fixtures.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <cstdio>  // jpeglib.h needs size_t and FILE declared first
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace kz::engine::image_text::testing {
namespace {

const char* font_file(Font font) {
    switch (font) {
    case Font::Serif: return "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    case Font::SansBold: return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    case Font::Mono: return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    case Font::Sans: break;
    }
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

// One FreeType face at one pixel size, for one drawing call.
struct Face {
    // Both handles are owned here: the constructor opens them and the destructor releases them.
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    Face(Font font, int pixels) {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font_file(font), 0, &face))
            throw std::runtime_error("DejaVu fonts are missing");
        // A width of 0 means "same as the height". The number sets the em size, so capital letters
        // come out shorter than `pixels`.
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    }
    ~Face() {
        // The face goes first, because closing the library also frees the faces made from it.
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    // Adds up the same whole-pixel advances that draw_with moves its pen by, without kerning, so a
    // measured width matches the drawn one. FreeType gives advances in 1/64 pixel, hence the shift
    // by 6.
    int advance(const std::string& text) const {
        int pen = 0;
        for (unsigned char c : text)
            if (!FT_Load_Char(face, c, FT_LOAD_DEFAULT)) pen += static_cast<int>(face->glyph->advance.x >> 6);
        return pen;
    }
    // Ink multiplies what is there: black text that keeps the ground's texture under its edges.
    void draw(Picture& picture, const std::string& text, int x, int baseline) const {
        // Full cover gives 0 and no cover leaves the pixel alone; a ground of 200 under cover 128
        // becomes 200 * 127 / 255 = 99.
        draw_with(picture, text, x, baseline, [](std::uint8_t& p, std::uint8_t cover, int) {
            p = static_cast<std::uint8_t>(p * (255 - cover) / 255);
        });
    }
    void draw_in(Picture& picture, const std::string& text, int x, int baseline, Rgb colour) const {
        const std::uint8_t rgb[3] = {colour.r, colour.g, colour.b};
        // Weighted mean of ground and ink by cover: ground 200, ink 60 and cover 128 give (25400 +
        // 7680) / 255 = 129. The channel number picks the matching part of the colour.
        draw_with(picture, text, x, baseline, [&rgb](std::uint8_t& p, std::uint8_t cover, int ch) {
            p = static_cast<std::uint8_t>((p * (255 - cover) + rgb[ch] * cover) / 255);
        });
    }
    // Shared glyph loop: `blend` gets each colour channel, the glyph's cover there (0..255) and
    // the channel number.
    template <class Blend>
    void draw_with(Picture& picture, const std::string& text, int x, int baseline, Blend blend) const {
        int pen = x;
        // Each byte is looked up as one character code, so text is expected to hold one byte per
        // character, as ASCII does. The unsigned type keeps bytes above 127 from turning negative.
        for (unsigned char c : text) {
            // A glyph that fails to load neither draws nor moves the pen, just as advance() leaves
            // it out.
            if (FT_Load_Char(face, c, FT_LOAD_RENDER)) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int px = pen + g->bitmap_left + static_cast<int>(col);
                    // bitmap_top counts upwards from the baseline while picture rows count
                    // downwards: baseline 100 and bitmap_top 20 put the first glyph row at 80.
                    const int py = baseline - g->bitmap_top + static_cast<int>(row);
                    if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) continue;
                    // Rows are stepped by pitch, not width, since FreeType may pad them.
                    const std::uint8_t cover = g->bitmap.buffer[row * g->bitmap.pitch + col];
                    std::uint8_t* p = picture.rgba.data() + (std::size_t(py) * picture.width + px) * 4;
                    // Alpha is left as it was, so text drawn on a clear sheet keeps alpha 0 there.
                    for (int ch = 0; ch < 3; ++ch) blend(p[ch], cover, ch);
                }
            pen += static_cast<int>(g->advance.x >> 6);
        }
    }
};

// A small, fixed generator so that every platform draws the same grounds.
std::uint32_t mix(std::uint32_t v) {
    // Each step is reversible modulo 2^32 (a shifted xor, or an odd multiplier), so two different
    // inputs never give the same result. An input of 0 stays 0.
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Hashes y first and folds it into x before the last mix, so that (1, 2) and (2, 1) get unrelated
// values. Negative coordinates wrap to unsigned, which is well defined. The result lies in 0..1,
// both ends included.
double lattice(std::uint32_t seed, int x, int y) {
    return mix(seed ^ mix(static_cast<std::uint32_t>(x) * 0x9E3779B1U ^ mix(static_cast<std::uint32_t>(y)))) /
           4294967295.0;
}

// Value noise in 0..1: bilinear between lattice values with smoothstep, `octaves` halving in size.
double plasma(std::uint32_t seed, double x, double y, double cell, int octaves) {
    double sum = 0, weight = 0, amplitude = 1;
    // Each octave halves both cell and weight: a cell of 160 with 4 octaves uses 160, 80, 40 and
    // 20 with weights 1, 0.5, 0.25 and 0.125. `octaves` must be at least 1, or the final division
    // is 0 by 0.
    for (int o = 0; o < octaves; ++o, cell /= 2, amplitude /= 2) {
        const double fx = x / cell, fy = y / cell;
        const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
        // The curve is flat at 0 and 1, so neighbouring cells meet without a visible crease; a
        // quarter of the way along gives 0.15625 instead of 0.25.
        auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double tx = smooth(fx - ix), ty = smooth(fy - iy);
        // Another seed for each octave, so that the finer layers do not repeat the coarse one's
        // lattice values.
        const std::uint32_t s = seed + static_cast<std::uint32_t>(o) * 101U;
        const double top = lattice(s, ix, iy) * (1 - tx) + lattice(s, ix + 1, iy) * tx;
        const double bottom = lattice(s, ix, iy + 1) * (1 - tx) + lattice(s, ix + 1, iy + 1) * tx;
        sum += amplitude * (top * (1 - ty) + bottom * ty);
        weight += amplitude;
    }
    // Dividing by the summed weights (1.875 for 4 octaves) brings the result back to 0..1.
    return sum / weight;
}

// Extraction with >> skips any run of white space, at the ends too, so "a  b\n" becomes "a b" and
// blank text becomes empty.
std::string collapse_spaces(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

}  // namespace

Picture white_picture(std::uint32_t width, std::uint32_t height) {
    // Widening to size_t before multiplying keeps the byte count from wrapping at 32 bits. The
    // fill of 255 covers alpha as well, so the sheet is opaque.
    return {std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), width, height};
}

Picture clear_picture(std::uint32_t width, std::uint32_t height) {
    return {std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0), width, height};
}

void draw_text(Picture& picture, const std::string& text, int x, int baseline, int pixels, Font font) {
    Face(font, pixels).draw(picture, text, x, baseline);
}

void draw_text_in(Picture& picture, const std::string& text, int x, int baseline, int pixels, Font font, Rgb colour) {
    Face(font, pixels).draw_in(picture, text, x, baseline, colour);
}

// This is where the pen ends up, not the extent of the ink, which may reach slightly past it on
// either side.
int text_width(const std::string& text, int pixels, Font font) { return Face(font, pixels).advance(text); }

void fill_rect(Picture& picture, int x, int y, int width, int height, Rgb colour) {
    // Clamping the loop bounds does the clipping: x = -10 with width 30 paints columns 0 to 19. A
    // width or height of zero or less paints nothing.
    for (int py = std::max(0, y); py < std::min<int>(y + height, int(picture.height)); ++py)
        for (int px = std::max(0, x); px < std::min<int>(x + width, int(picture.width)); ++px) {
            std::uint8_t* p = picture.rgba.data() + (std::size_t(py) * picture.width + px) * 4;
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = 255;
        }
}

std::vector<std::string> draw_paragraph(Picture& picture, const std::string& text, int x, int top, int pixels,
                                        int width, Font font) {
    // One face both measures and draws, so the line breaks fit the glyphs that are actually drawn.
    const Face face(font, pixels);
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string word, line;
    while (in >> word) {
        const std::string longer = line.empty() ? word : line + " " + word;
        // The check for an empty line lets a word wider than `width` stand on a line of its own;
        // words are never split.
        if (!line.empty() && face.advance(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    // The loop stores a line only when the next word overflows it, so the last one is added here.
    // Blank text yields no lines.
    if (!line.empty()) lines.push_back(line);
    // Turns the caller's top edge into a baseline: the face's scaled ascender, in 1/64 pixel, is
    // the room above it.
    const int ascent = static_cast<int>(face.face->size->metrics.ascender >> 6);
    // Offsets are rounded from the total, not added up, so rounding errors do not build up: at 13
    // pixels the lines start 0, 18, 36 and 55 below the first.
    for (std::size_t i = 0; i < lines.size(); ++i)
        face.draw(picture, lines[i], x, top + ascent + static_cast<int>(std::lround(1.4 * pixels * double(i))));
    return lines;
}

void draw_qr(Picture& picture, const std::string& payload, int x, int y, int size_px, Payload how,
             bool light_modules) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    // Four modules of quiet zone, the margin the QR standard asks for around a code.
    writer.setMargin(4);
    ZXing::BitMatrix matrix;
    if (how == Payload::Utf8) writer.setEncoding(ZXing::CharacterSet::UTF8);
    if (how == Payload::Latin1) {
        writer.setEncoding(ZXing::CharacterSet::ISO8859_1);
        std::wstring wide;
        // Going through unsigned char maps byte 0xE9 to U+00E9; a signed char could turn it into a
        // negative value instead.
        for (unsigned char c : payload) wide += static_cast<wchar_t>(c);
        matrix = writer.encode(wide, size_px, size_px);
    } else {
        matrix = writer.encode(payload, size_px, size_px);
    }
    // Loops over the matrix's own size, because the writer may return one larger than size_px if
    // the code does not fit.
    for (int j = 0; j < matrix.height(); ++j)
        for (int i = 0; i < matrix.width(); ++i) {
            const int px = x + i, py = y + j;
            if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) continue;
            const bool dark = matrix.get(i, j);
            // Leaves the ground showing through light modules and margin, including its alpha.
            if (!dark && !light_modules) continue;
            std::uint8_t* p = picture.rgba.data() + (std::size_t(py) * picture.width + px) * 4;
            p[0] = p[1] = p[2] = dark ? 0 : 255;
            p[3] = 255;
        }
}

Picture photo_ground(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture out = white_picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out.rgba.data() + (std::size_t{y} * width + x) * 4;
            // Grain: the sum of three uniform values is close enough to a normal spread (sd about 9).
            double grain = 0;
            // One grain value serves all three channels, so the grain changes brightness and not
            // hue.
            for (std::uint32_t k = 0; k < 3; ++k) grain += lattice(seed * 7 + k, int(x), int(y)) - 0.5;
            for (int c = 0; c < 3; ++c) {
                // Each channel has its own noise seed, which is what makes the ground colourful
                // instead of grey.
                const double v = plasma(seed * 3 + static_cast<std::uint32_t>(c), x, y, 160, 4);
                // Stretched so each channel spans most of 110..250 across the picture.
                const double level = 110 + 140 * std::clamp((v - 0.5) * 1.8 + 0.5, 0.0, 1.0) + grain * 18;
                p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
            }
        }
    return out;
}

namespace {

// Light falling off from the left edge towards the right: 1.0 down to about 0.7.
double light_at(std::uint32_t x, std::uint32_t width) { return 1.0 - 0.3 * double(x) / std::max(1u, width); }

// Grain of about +-9 levels, the same for the same seed and place.
double grain_at(std::uint32_t seed, std::uint32_t x, std::uint32_t y) {
    double grain = 0;
    for (std::uint32_t k = 0; k < 3; ++k) grain += lattice(seed * 7 + k, int(x), int(y)) - 0.5;
    // The sum lies within -1.5..1.5, so a single pixel can move by up to 27 levels while the
    // standard deviation is 9.
    return grain * 18;
}

// Clamps before narrowing; otherwise 260 would wrap to 4 and leave a dark speck in a bright area.
std::uint8_t level(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Picture brick_ground(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    constexpr int kBrickW = 96, kBrickH = 34, kJoint = 6;
    Picture out = white_picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // A course is 40 rows high, 34 of brick and then 6 of joint: y = 75 is row 35 of course 1,
        // so it lies in a joint.
        const int row = int(y) / (kBrickH + kJoint);
        const int in_row = int(y) % (kBrickH + kJoint);
        // Every other course is laid half a brick along.
        const int shift = (row % 2) * (kBrickW + kJoint) / 2;
        for (std::uint32_t x = 0; x < width; ++x) {
            // In an odd course the shift is 51, so x = 50 gives 101, which falls in the upright
            // joint after column 0, and x = 51 starts column 1.
            const int along = int(x) + shift;
            const int column = along / (kBrickW + kJoint);
            const bool joint = in_row >= kBrickH || along % (kBrickW + kJoint) >= kBrickW;
            std::uint8_t* p = out.rgba.data() + (std::size_t{y} * width + x) * 4;
            const double light = light_at(x, width), grain = grain_at(seed, x, y);
            if (joint) {
                // Mortar runs from 178 to 208 before grain and light; taking 6 off green and 16
                // off blue warms the grey.
                const double m = 178 + 30 * plasma(seed + 5, x, y, 40, 2);
                p[0] = level((m + grain) * light);
                p[1] = level((m - 6 + grain) * light);
                p[2] = level((m - 16 + grain) * light);
                continue;
            }
            // Each brick its own red, mottled across its face, with dark pits here and there.
            const double tone = lattice(seed + 11, column, row) - 0.5;
            // `tone` is constant over a brick because it hangs on column and course, while the
            // mottle follows the pixel position and so varies within it.
            const double mottle = plasma(seed + 17, x, y, 24, 3) - 0.5;
            // Dividing by 3 makes pits blocks of 3 x 3 pixels; about 1.5 % of the blocks are 45
            // levels darker.
            const double pit = lattice(seed + 23, int(x) / 3, int(y) / 3) > 0.985 ? -45 : 0;
            // Tone and mottle weigh most on red and less on green and blue, so bricks differ in
            // shade but stay red.
            p[0] = level((150 + 50 * tone + 40 * mottle + pit + grain) * light);
            p[1] = level((70 + 25 * tone + 20 * mottle + pit + grain) * light);
            p[2] = level((52 + 15 * tone + 15 * mottle + pit + grain) * light);
        }
    }
    return out;
}

Picture plain_ground(std::uint32_t width, std::uint32_t height, Rgb colour, std::uint32_t seed) {
    Picture out = white_picture(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out.rgba.data() + (std::size_t{y} * width + x) * 4;
            // Milder than the brick wall: light falls only from 1.0 to about 0.955 and grain is
            // halved. A level of 238 ends near 227 at the right edge.
            const double light = 0.85 + 0.15 * light_at(x, width), grain = grain_at(seed, x, y) / 2;
            p[0] = level((colour.r + grain) * light);
            p[1] = level((colour.g + grain) * light);
            p[2] = level((colour.b + grain) * light);
        }
    return out;
}

void place(Picture& ground, const Picture& picture, int x, int y) {
    for (std::uint32_t j = 0; j < picture.height; ++j)
        for (std::uint32_t i = 0; i < picture.width; ++i) {
            const int px = x + int(i), py = y + int(j);
            if (px < 0 || py < 0 || px >= int(ground.width) || py >= int(ground.height)) continue;
            // Copies alpha too and replaces what was there, with no blending.
            std::copy_n(picture.rgba.data() + (std::size_t{j} * picture.width + i) * 4, 4,
                        ground.rgba.data() + (std::size_t(py) * ground.width + px) * 4);
        }
}

Picture turned(const Picture& picture, double degrees) {
    Picture out = white_picture(picture.width, picture.height);
    const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    // The centre of the pixel grid, not of its outer edge: a width of 5 gives 2.0, the middle
    // pixel, which the turn leaves in place.
    const double cx = (picture.width - 1) / 2.0, cy = (picture.height - 1) / 2.0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            // y grows downwards, so a counter-clockwise turn on screen maps the output back by +a.
            const double dx = x - cx, dy = y - cy;
            // Each output pixel asks where it came from, so the result has no holes. At 90 degrees
            // the pixel one left of the centre reads the one above it: the top moves to the left.
            const double sx = c * dx - s * dy + cx, sy = s * dx + c * dy + cy;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            std::uint8_t* q = out.rgba.data() + (std::size_t{y} * picture.width + x) * 4;
            // Only colour is read from the source; alpha stays at the 255 set by white_picture.
            for (int ch = 0; ch < 3; ++ch) {
                auto at = [&](int px, int py) -> double {
                    // Outside counts as white, so the turned picture's edges blend into the white
                    // corners.
                    if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) return 255;
                    return picture.rgba[(std::size_t(py) * picture.width + px) * 4 + ch];
                };
                // The four weights sum to 1, so the value stays within 0..255 and needs no clamp.
                const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                 (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                q[ch] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
    return out;
}

void print_on(Picture& paper, const Picture& ink) {
    // Pixels are paired by position in the buffer, so both pictures need the same width and
    // height. White ink leaves paper as it was, black gives 0, and 200 under 128 gives 100. Alpha
    // is skipped.
    for (std::size_t i = 0; i < paper.rgba.size() && i < ink.rgba.size(); ++i)
        if (i % 4 != 3) paper.rgba[i] = static_cast<std::uint8_t>(paper.rgba[i] * ink.rgba[i] / 255);
}

void jpeg_round_trip(Picture& picture, int quality) {
    // JPEG has no alpha, so colour is packed three bytes a pixel; the same buffer later takes the
    // decoded rows.
    std::vector<std::uint8_t> rgb(std::size_t{picture.width} * picture.height * 3);
    for (std::size_t i = 0; i < std::size_t{picture.width} * picture.height; ++i)
        std::copy_n(picture.rgba.data() + i * 4, 3, rgb.data() + i * 3);

    // One error manager serves both halves in turn. The standard one ends the process on a fatal
    // error, so there is no return code to check.
    jpeg_error_mgr err{};
    jpeg_compress_struct enc{};
    enc.err = jpeg_std_error(&err);
    jpeg_create_compress(&enc);
    unsigned char* file = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0, libjpeg allocates the output itself and leaves it to the
    // caller to free.
    jpeg_mem_dest(&enc, &file, &size);
    enc.image_width = picture.width;
    enc.image_height = picture.height;
    enc.input_components = 3;
    enc.in_color_space = JCS_RGB;
    // Needs the colour space and component count set above, and resets the quality, so
    // jpeg_set_quality has to follow. The defaults also choose the halved colour resolution.
    jpeg_set_defaults(&enc);
    jpeg_set_quality(&enc, quality, TRUE);
    jpeg_start_compress(&enc, TRUE);
    while (enc.next_scanline < enc.image_height) {
        JSAMPROW row = rgb.data() + std::size_t{enc.next_scanline} * picture.width * 3;
        jpeg_write_scanlines(&enc, &row, 1);
    }
    jpeg_finish_compress(&enc);
    jpeg_destroy_compress(&enc);

    jpeg_decompress_struct dec{};
    dec.err = jpeg_std_error(&err);
    jpeg_create_decompress(&dec);
    jpeg_mem_src(&dec, file, size);
    jpeg_read_header(&dec, TRUE);
    // Reading the header sets a default output colour space, so this belongs after it and before
    // decompression starts.
    dec.out_color_space = JCS_RGB;
    jpeg_start_decompress(&dec);
    while (dec.output_scanline < dec.output_height) {
        JSAMPROW row = rgb.data() + std::size_t{dec.output_scanline} * picture.width * 3;
        jpeg_read_scanlines(&dec, &row, 1);
    }
    jpeg_finish_decompress(&dec);
    jpeg_destroy_decompress(&dec);
    // Freed only now, since the decompressor reads straight from this buffer.
    std::free(file);
    // Only colour is written back; the picture keeps its alpha.
    for (std::size_t i = 0; i < std::size_t{picture.width} * picture.height; ++i)
        std::copy_n(rgb.data() + i * 3, 3, picture.rgba.data() + i * 4);
}

double character_error_rate(const std::string& found, const std::string& truth) {
    const std::string a = collapse_spaces(found), b = collapse_spaces(truth);
    // Avoids dividing by zero: against an empty truth, nothing found is perfect and anything else
    // counts as 1.
    if (b.empty()) return a.empty() ? 0 : 1;
    // Edit distance with a single row: row[j] is the cost of turning the part of `a` read so far
    // into the first j bytes of `b`. "cat" against "cart" costs 1, a rate of 0.25.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saves the old value before it is overwritten; it becomes the diagonal of the next
            // column.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    // Divides by the truth's length, so a long run of extra text can push the rate above 1.
    return static_cast<double>(row[b.size()]) / static_cast<double>(b.size());
}

}  // namespace kz::engine::image_text::testing
