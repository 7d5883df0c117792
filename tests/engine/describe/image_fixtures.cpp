#include "image_fixtures.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <stdexcept>

namespace kz::engine::image_text::testing {

Picture white_picture(std::uint32_t width, std::uint32_t height) {
    return {std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), width, height};
}

void draw_text(Picture& picture, const std::string& text, int x, int baseline, int pixels) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face))
        throw std::runtime_error("DejaVu Sans is missing");
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    int pen = x;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot g = face->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const int px = pen + g->bitmap_left + static_cast<int>(col);
                const int py = baseline - g->bitmap_top + static_cast<int>(row);
                if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) continue;
                const std::uint8_t cover = g->bitmap.buffer[row * g->bitmap.pitch + col];
                std::uint8_t* p = picture.rgba.data() + (std::size_t(py) * picture.width + px) * 4;
                for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(p[ch] * (255 - cover) / 255);
            }
        pen += static_cast<int>(g->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

void draw_qr(Picture& picture, const std::string& payload, int x, int y, int size_px, Payload how) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    ZXing::BitMatrix matrix;
    if (how == Payload::Utf8) writer.setEncoding(ZXing::CharacterSet::UTF8);
    if (how == Payload::Latin1) {
        writer.setEncoding(ZXing::CharacterSet::ISO8859_1);
        std::wstring wide;
        for (unsigned char c : payload) wide += static_cast<wchar_t>(c);
        matrix = writer.encode(wide, size_px, size_px);
    } else {
        matrix = writer.encode(payload, size_px, size_px);
    }
    for (int j = 0; j < matrix.height(); ++j)
        for (int i = 0; i < matrix.width(); ++i) {
            const int px = x + i, py = y + j;
            if (px < 0 || py < 0 || px >= int(picture.width) || py >= int(picture.height)) continue;
            const std::uint8_t v = matrix.get(i, j) ? 0 : 255;
            std::uint8_t* p = picture.rgba.data() + (std::size_t(py) * picture.width + px) * 4;
            p[0] = p[1] = p[2] = v;
        }
}

}  // namespace kz::engine::image_text::testing
