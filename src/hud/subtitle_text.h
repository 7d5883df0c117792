#pragma once
// Private to the subtitle rasterizer: shaping and line layout of subtitle text. Fonts come from
// fontconfig (the family asked for, then whatever covers the characters it lacks), glyphs are shaped
// by HarfBuzz over FreeType, lines break where ICU's line rules allow (or between characters when a
// word alone is too wide), bidirectional text is reordered by ICU, and every line is centred in
// the wrap width. Glyph images are kept in a cache for the life of the text system.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz::hud::subtitle {

// One glyph placed in the text block: its pen x (line centring included), its layout box width and
// its baseline, in pixels from the block's top-left corner.
struct LaidGlyph {
    std::uint32_t font = 0;  // index into the text system's fonts
    std::uint32_t glyph = 0;
    float x = 0;
    float width = 0;
    float baseline = 0;
};

struct TextLayout {
    std::vector<LaidGlyph> glyphs;
    std::size_t lines = 0;
};

// A rasterized glyph: coverage bytes, rows top to bottom; left and top place it from its pen on the
// baseline (top is the height of the image's top edge above the baseline).
struct GlyphImage {
    int left = 0;
    int top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;
};

class TextSystem {
public:
    // Loads the system's font configuration; slow, so callers build it off the main thread.
    static std::unique_ptr<TextSystem> create();
    ~TextSystem();

    // Lays out the text (lines separated by line feeds) at font_px with the line height, wrapping
    // at wrap_width. Broken UTF-8 shows as U+FFFD.
    TextLayout layout(std::string_view text, const std::optional<std::string>& family, float font_px,
                      float line_height, float wrap_width);
    // The glyph's image at font_px, from the cache; none for an image it cannot give as coverage.
    const GlyphImage* glyph_image(std::uint32_t font, std::uint32_t glyph, float font_px);

private:
    struct Impl;
    explicit TextSystem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kz::hud::subtitle
