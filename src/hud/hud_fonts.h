#pragma once
// Private to the HUD: the FreeType library and faces behind a `Hud`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "hud/hud.h"

namespace kz::hud {

struct FtLibraryFree {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FtFaceFree {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryFree>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceFree>;

// A parsed font and its synthetic emboldening factor (0: none).
struct Face {
    FtFacePtr face;
    float factor = 0;
};

// A glyph as layout() places it: the face, its size in 26.6 points, the emboldening in pixels and
// the character decide it whole.
struct GlyphKey {
    FT_Face face = nullptr;
    FT_F26Dot6 size26 = 0;
    std::uint32_t embolden = 0;
    char32_t ch = 0;
    bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const {
        std::size_t h = std::hash<const void*>{}(k.face);
        for (std::uint64_t v : {std::uint64_t(k.size26), std::uint64_t{k.embolden}, std::uint64_t{k.ch}})
            h = (h ^ std::hash<std::uint64_t>{}(v)) * 0x9E3779B97F4A7C15ull;
        return h;
    }
};

// Table lines drawn before on a plain stretch of background, as the pixels of the rectangle they
// touch, keyed by everything that decides those pixels (see render_table). Emptied whole when it grows
// past its bounds.
struct DrawnLines {
    std::unordered_map<std::string, std::vector<std::uint8_t>> lines;
    std::size_t bytes = 0;
};

// Faces are declared after the library so that they are freed first.
struct Hud::Fonts {
    FtLibraryPtr library;
    Face regular;
    std::optional<Face> semibold;
    std::optional<Face> bold;
    // The only state kept between panel renders, neither of which changes a pixel. Glyphs
    // rasterized before (pen at 0): a panel drawn again, or another with the same letters, reuses
    // them instead of asking FreeType again. Emptied whole when it grows past its bounds.
    std::unordered_map<GlyphKey, PlacedGlyph, GlyphKeyHash> glyphs;
    std::size_t glyph_bytes = 0;
    DrawnLines drawn;
};

}  // namespace kz::hud
