#pragma once
// Private to the HUD: the FreeType library and faces behind a `Hud`.

#include <memory>
#include <optional>
#include <string>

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

// Faces are declared after the library so that they are freed first.
struct Hud::Fonts {
    FtLibraryPtr library;
    Face regular;
    std::optional<Face> semibold;
    std::optional<Face> bold;
};

}  // namespace kz::hud
