/*
 * Turns UTF-8 text into positioned coverage bitmaps and blends them, with a halo, into a canvas.
 * Loading takes font files from fontconfig and opens them with FreeType. Layout, measuring and
 * fitting then pick a face and an emboldening through one shared function, so they work from the
 * same choice. Layout reuses rasterized glyphs from a cache stored beside the faces, while
 * measuring loads each glyph again. A FreeType face holds one current size, so a size must be set
 * before glyphs are loaded from it.
 */
#include "hud/hud.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <unicode/utf8.h>

#include "hud/hud_fonts.h"
#include FT_TRUETYPE_TABLES_H

namespace kz::hud {

namespace {

std::optional<Face> open_face(FT_Library lib, const std::string& path, float factor) {
    FT_Face raw = nullptr;
    // Index 0 takes the first face in the file, also when the file is a collection of several.
    if (FT_New_Face(lib, path.c_str(), 0, &raw) != 0 || raw == nullptr) return std::nullopt;
    FtFacePtr face(raw);
    // Callers ask for arbitrary pixel sizes and glyphs are loaded with bitmaps disabled, so a font
    // holding only fixed bitmap strikes is of no use here.
    if (!FT_IS_SCALABLE(raw)) return std::nullopt;
    return Face{std::move(face), factor};
}

template <typename Candidates, typename PathOf, typename FactorOf>
std::optional<Face> first_face(FT_Library lib, const Candidates& list, PathOf path_of, FactorOf factor_of) {
    // The list order is the preference order: a file that fails to open is passed over, and
    // nothing after the first success is opened.
    for (const auto& c : list)
        if (auto face = open_face(lib, path_of(c), factor_of(c))) return face;
    return std::nullopt;
}

// The file fontconfig matches for sans-serif at a weight, with the weight it actually has.
struct Match {
    std::string file;
    int weight = FC_WEIGHT_REGULAR;
};

std::optional<Match> match_sans(int weight) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return std::nullopt;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (found == nullptr) return std::nullopt;
    std::optional<Match> out;
    FcChar8* file = nullptr;
    if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
        // The path is copied because it belongs to the found pattern, which is destroyed below.
        // The weight stays regular if the pattern does not state one.
        out = Match{reinterpret_cast<const char*>(file), FC_WEIGHT_REGULAR};
        FcPatternGetInteger(found, FC_WEIGHT, 0, &out->weight);
    }
    FcPatternDestroy(found);
    return out;
}

// Decodes UTF-8 into code points; each broken sequence becomes U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // The ICU macro steps with a 32-bit index, so longer text is cut at INT32_MAX bytes.
    // char_starts() uses the same limit and the same stepping, which keeps both results aligned
    // character by character.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
    }
    return out;
}

// Byte offsets at which each code point of the text starts, and the text's end.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        out.push_back(static_cast<std::size_t>(i));
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
    }
    // The end offset makes the list one longer than the number of characters: "aé" gives 0, 1, 3.
    out.push_back(static_cast<std::size_t>(n));
    return out;
}

// Widens a coverage bitmap by c columns: each output pixel is the maximum of the c + 1 source pixels
// ending at its column.
std::vector<std::uint8_t> widen(const std::vector<std::uint8_t>& src, std::uint32_t w, std::uint32_t h,
                                std::uint32_t c) {
    const std::uint32_t ow = w + c;
    std::vector<std::uint8_t> out(std::size_t{ow} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = src.data() + std::size_t{y} * w;
        std::uint8_t* o = out.data() + std::size_t{y} * ow;
        for (std::uint32_t x = 0; x < ow; ++x) {
            // With c = 1 a row of 10, 200, 0 becomes 10, 200, 200, 0: strokes grow to the right
            // and keep their peak coverage. The width must be at least 1, since w - 1 is unsigned;
            // the caller checks this.
            const std::uint32_t lo = x >= c ? x - c : 0;
            const std::uint32_t hi = std::min(x, w - 1);
            std::uint8_t m = 0;
            for (std::uint32_t k = lo; k <= hi; ++k) m = std::max(m, row[k]);
            o[x] = m;
        }
    }
    return out;
}

}  // namespace

Hud::Hud(std::unique_ptr<Fonts> fonts) : fonts_(std::move(fonts)) {}
// Fonts is only declared in hud.h, and destroying its unique_ptr needs the full definition, so
// these members are defaulted here. A moved-from Hud has no fonts and must not be asked for text.
Hud::Hud(Hud&&) noexcept = default;
Hud& Hud::operator=(Hud&&) noexcept = default;
Hud::~Hud() = default;

FontFiles Hud::system_font_files() {
    FontFiles files;
    if (!FcInit()) return files;
    auto regular = match_sans(FC_WEIGHT_REGULAR);
    if (!regular) return files;
    files.regular.push_back(regular->file);
    // fontconfig answers its closest face for any weight; only a real semibold or bold counts, else
    // the regular face is widened.
    if (auto semi = match_sans(FC_WEIGHT_SEMIBOLD); semi && semi->weight >= FC_WEIGHT_SEMIBOLD &&
                                                    semi->weight < FC_WEIGHT_BOLD)
        files.semibold.push_back({semi->file, 0.0f});
    // Added even after a real semibold was found, so the weight still has a candidate if that file
    // cannot be opened.
    files.semibold.push_back({regular->file, 0.03f});
    if (auto bold = match_sans(FC_WEIGHT_BOLD); bold && bold->weight >= FC_WEIGHT_BOLD)
        files.bold.push_back({bold->file, 0.0f});
    files.bold.push_back({regular->file, 0.06f});
    return files;
}

std::optional<Hud> Hud::load() { return load_from(system_font_files()); }

std::optional<Hud> Hud::load_from(const FontFiles& files) {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0) return std::nullopt;
    auto fonts = std::make_unique<Fonts>();
    // Handing the library over at once lets the early return below release it.
    fonts->library.reset(raw);
    auto regular = first_face(
        raw, files.regular, [](const std::string& p) { return p; }, [](const std::string&) { return 0.0f; });
    if (!regular) return std::nullopt;
    fonts->regular = std::move(*regular);
    auto path = [](const FontCandidate& c) { return c.path; };
    auto factor = [](const FontCandidate& c) { return c.factor; };
    // These two may stay empty without failing the load; choose() then falls back to another face.
    fonts->semibold = first_face(raw, files.semibold, path, factor);
    fonts->bold = first_face(raw, files.bold, path, factor);
    return Hud(std::move(fonts));
}

bool Hud::has_semibold_face() const { return fonts_->semibold.has_value(); }
bool Hud::has_bold_face() const { return fonts_->bold.has_value(); }

std::optional<LineMetrics> Hud::line_metrics(float size_px) const {
    FT_Face face = fonts_->regular.face.get();
    // The table holds unscaled font units, so the result does not depend on the size currently set
    // on the face.
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (hhea == nullptr || face->units_per_EM == 0) return std::nullopt;
    const float scale = size_px / static_cast<float>(face->units_per_EM);
    const float ascent = static_cast<float>(hhea->Ascender) * scale;
    // The descender is normally negative, so subtracting it adds height. With 2048 units per em,
    // ascender 1900, descender -500, no gap and size 16, the sum is 14.84 + 3.91 = 18.75, rounded
    // up to 19.
    const float height = std::ceil(ascent - static_cast<float>(hhea->Descender) * scale +
                                   static_cast<float>(hhea->Line_Gap) * scale);
    return LineMetrics{ascent, static_cast<std::uint32_t>(std::max(height, 1.0f))};
}

namespace {

// The face and emboldening (in pixels) a weight is drawn with.
struct Chosen {
    FT_Face face;
    std::uint32_t embolden;
};

Chosen choose(const Face& regular, const std::optional<Face>& semibold, const std::optional<Face>& bold,
              Weight weight, float size_px) {
    const Face* first = nullptr;
    const Face* second = nullptr;
    float last_factor = 0;
    switch (weight) {
    case Weight::Regular: return {regular.face.get(), 0};
    case Weight::Semibold:
        first = semibold ? &*semibold : nullptr;
        second = bold ? &*bold : nullptr;
        last_factor = 0.03f;
        break;
    case Weight::Bold:
        first = bold ? &*bold : nullptr;
        second = semibold ? &*semibold : nullptr;
        last_factor = 0.06f;
        break;
    }
    FT_Face face = regular.face.get();
    float factor = last_factor;
    if (first != nullptr) {
        face = first->face.get();
        factor = first->factor;
    } else if (second != nullptr) {
        face = second->face.get();
        factor = second->factor;
    }
    // A positive factor widens by at least one pixel: 10 px at 0.03 rounds to 0 but gives 1, and
    // 40 px at 0.06 gives 2.
    const std::uint32_t c =
        factor > 0.0f ? static_cast<std::uint32_t>(std::max(std::round(size_px * factor), 1.0f)) : 0;
    return {face, c};
}

// FreeType sizes count 64ths of a pixel, so 18.5 becomes 1184. The cache key uses this same value,
// so sizes that round alike share entries if their emboldening also matches.
FT_F26Dot6 size26_of(float size_px) {
    return static_cast<FT_F26Dot6>(std::lround(std::clamp(size_px, 1.0f, 4096.0f) * 64.0f));
}

// At 72 dots per inch one point is one pixel, so the size can be passed in pixels.
bool set_size(FT_Face face, float size_px) { return FT_Set_Char_Size(face, 0, size26_of(size_px), 72, 72) == 0; }

// Rasterizing and measuring must load with the same flags, or their advances could differ.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// One character in the sized face, its pen at 0; nothing drawn and no advance when it fails.
PlacedGlyph rasterize(const Chosen& chosen, char32_t ch) {
    PlacedGlyph g;
    // A character the face lacks gets index 0, the font's missing-glyph shape, and is handled like
    // the others.
    const FT_UInt index = FT_Get_Char_Index(chosen.face, ch);
    if (FT_Load_Glyph(chosen.face, index, kLoadFlags) != 0 ||
        FT_Render_Glyph(chosen.face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return g;
    const FT_GlyphSlot slot = chosen.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // The linear advance is 16.16 fixed point, so 655360 means 10 pixels; the fraction is kept.
    g.metrics.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
        g.metrics.left = slot->bitmap_left;
        g.metrics.width = bm.width;
        g.metrics.height = bm.rows;
        // bitmap_top is the height of the top edge above the baseline: a top of 10 with 14 rows
        // puts the bottom at -4.
        g.metrics.bottom = slot->bitmap_top - static_cast<int>(bm.rows);
        g.coverage.resize(std::size_t{bm.width} * bm.rows);
        // Rows are copied one at a time because the pitch may include padding beyond the width.
        for (unsigned y = 0; y < bm.rows; ++y)
            std::memcpy(g.coverage.data() + std::size_t{y} * bm.width,
                        bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, bm.width);
        if (chosen.embolden > 0) {
            // The left bearing stays as it is, so the added columns lie on the right, and the
            // advance grows by the same amount to keep the next glyph clear.
            g.coverage = widen(g.coverage, bm.width, bm.rows, chosen.embolden);
            g.metrics.width += chosen.embolden;
            g.metrics.advance += static_cast<float>(chosen.embolden);
        }
    }
    return g;
}

}  // namespace

LaidOutLine Hud::layout(std::string_view text, Weight weight, float size_px) const {
    // Bounds of the glyph cache: entries, coverage bytes in all, and the largest glyph kept.
    constexpr std::size_t kMaxGlyphs = 4096, kMaxGlyphBytes = std::size_t{8} << 20, kMaxOneGlyph = 64 * 1024;
    LaidOutLine line;
    const Chosen chosen = choose(fonts_->regular, fonts_->semibold, fonts_->bold, weight, size_px);
    // The face is sized on the first glyph not in the cache; one that cannot be sized draws nothing.
    bool sized = false;
    GlyphKey key{chosen.face, size26_of(size_px), chosen.embolden, 0};
    const auto chars = code_points(text);
    line.glyphs.reserve(chars.size());
    float pen = 0;
    for (char32_t ch : chars) {
        key.ch = ch;
        auto& cache = fonts_->glyphs;
        auto hit = cache.find(key);
        if (hit == cache.end()) {
            // Another call may have left the face at a different size, so each call sets it again
            // before its first rasterization. A line served wholly from the cache never touches
            // the size.
            if (!sized && !set_size(chosen.face, size_px)) return LaidOutLine{};
            sized = true;
            PlacedGlyph g = rasterize(chosen, ch);
            const std::size_t bytes = g.coverage.size();
            // An oversized glyph goes straight into the line, so it cannot push out the cached
            // ones. A 256 x 256 bitmap is exactly at the limit and is still cached.
            if (bytes > kMaxOneGlyph) {
                g.pen_x = pen;
                pen += g.metrics.advance;
                line.glyphs.push_back(std::move(g));
                continue;
            }
            // The cache is emptied as a whole, and its byte count with it, before the new glyph is
            // counted. That invalidates iterators, so hit is taken afresh from emplace.
            if (cache.size() >= kMaxGlyphs || fonts_->glyph_bytes + bytes > kMaxGlyphBytes) {
                cache.clear();
                fonts_->glyph_bytes = 0;
            }
            fonts_->glyph_bytes += bytes;
            hit = cache.emplace(key, std::move(g)).first;
        }
        // A copy, because the pen position belongs to this line alone, and because a later clear
        // must not affect glyphs already placed.
        PlacedGlyph g = hit->second;
        g.pen_x = pen;
        pen += g.metrics.advance;
        line.glyphs.push_back(std::move(g));
    }
    line.width = pen;
    return line;
}

namespace {

// The advance of each character as layout() places it, emboldening included.
std::vector<float> advances_of(const Chosen& chosen, float size_px, std::string_view text) {
    std::vector<float> out;
    // An empty result means the face could not be sized; measure() then returns 0.
    if (!set_size(chosen.face, size_px)) return out;
    const auto chars = code_points(text);
    out.reserve(chars.size());
    for (char32_t ch : chars) {
        const FT_UInt index = FT_Get_Char_Index(chosen.face, ch);
        float advance = 0;
        if (FT_Load_Glyph(chosen.face, index, kLoadFlags) == 0) {
            advance = static_cast<float>(chosen.face->glyph->linearHoriAdvance) / 65536.0f;
            // Emboldening widens only glyphs that draw something, as layout() does.
            if (chosen.embolden > 0 && FT_Render_Glyph(chosen.face->glyph, FT_RENDER_MODE_NORMAL) == 0 &&
                chosen.face->glyph->bitmap.width > 0 && chosen.face->glyph->bitmap.rows > 0)
                advance += static_cast<float>(chosen.embolden);
        }
        // A glyph that fails to load still adds a 0, keeping one entry per character, as
        // fit_text() needs to match these with byte offsets.
        out.push_back(advance);
    }
    return out;
}

}  // namespace

std::vector<float> Hud::advances(std::string_view text, Weight weight, float size_px) const {
    return advances_of(choose(fonts_->regular, fonts_->semibold, fonts_->bold, weight, size_px), size_px, text);
}

float Hud::measure(std::string_view text, Weight weight, float size_px) const {
    const Chosen chosen = choose(fonts_->regular, fonts_->semibold, fonts_->bold, weight, size_px);
    float pen = 0;
    for (float a : advances_of(chosen, size_px, text)) pen += a;
    return pen;
}

std::string Hud::fit_text(std::string_view text, Weight weight, float size_px, float max_width) const {
    // Glyphs are placed one after another with no kerning, so the width of any prefix followed by
    // the ellipsis is the running sum of advances plus the ellipsis' own: one pass over the text,
    // however long it is, instead of a layout per candidate.
    const Chosen chosen = choose(fonts_->regular, fonts_->semibold, fonts_->bold, weight, size_px);
    const std::vector<float> adv = advances_of(chosen, size_px, text);
    // prefix[i] is the width of the first i characters, so the last entry is that of the whole
    // text.
    std::vector<float> prefix(adv.size() + 1, 0.0f);
    for (std::size_t i = 0; i < adv.size(); ++i) prefix[i + 1] = prefix[i] + adv[i];
    if (prefix.back() <= max_width) return std::string(text);
    const std::vector<float> ellipsis = advances_of(chosen, size_px, "…");
    const float ellipsis_w = ellipsis.empty() ? 0.0f : ellipsis.front();
    const auto starts = char_starts(text);
    // Starts one short of the full text, which is already known not to fit. With four advances of
    // 10, an ellipsis of 8 and a limit of 30, k = 3 needs 38 and k = 2 needs 28, so two characters
    // are kept.
    for (std::size_t k = adv.size(); k-- > 1;) {
        if (prefix[k] + ellipsis_w > max_width) continue;
        // k counts characters, and starts turns it into a byte offset, so a multi-byte character
        // is never split.
        std::string candidate(text.substr(0, starts[k]));
        candidate += "…";
        return candidate;
    }
    // Returned even when the ellipsis itself is wider than the limit.
    return "…";
}

void Hud::draw_line(Rgb halo, Canvas& canvas, const LaidOutLine& line, Rgb colour, float x, float baseline,
                    float size_px) {
    const int o = static_cast<int>(std::max(std::round(size_px * 0.06f), 1.0f));
    const int offsets[4][2] = {{o, 0}, {-o, 0}, {0, o}, {0, -o}};
    // The halo of the whole line is drawn before any glyph in its own colour, otherwise one
    // glyph's halo would darken or tint its neighbour.
    for (const auto& d : offsets)
        for (const auto& g : line.glyphs)
            canvas.blit_glyph(g.metrics, g.coverage, d[0], d[1], halo, x + g.pen_x, baseline, 0.65f);
    for (const auto& g : line.glyphs) canvas.blit_glyph(g.metrics, g.coverage, 0, 0, colour, x + g.pen_x, baseline, 1.0f);
}

void Hud::draw_icon(Rgb halo, Canvas& canvas, const Icon& icon, int x, int y, float size_px) {
    // Guards the pixel reads below against a buffer shorter than the icon's dimensions claim.
    if (icon.rgba.size() < std::size_t{icon.width} * icon.height * 4) return;
    // The same offset as draw_line(), so an icon and text drawn at one size get halos of equal
    // width: 30 px gives 1.8, rounded to 2.
    const int o = static_cast<int>(std::max(std::round(size_px * 0.06f), 1.0f));
    const int offsets[4][2] = {{o, 0}, {-o, 0}, {0, o}, {0, -o}};
    auto each_pixel = [&](auto&& fn) {
        for (std::uint32_t j = 0; j < icon.height; ++j)
            for (std::uint32_t i = 0; i < icon.width; ++i) {
                const std::uint8_t* p = icon.rgba.data() + (std::size_t{j} * icon.width + i) * 4;
                if (p[3] != 0) fn(static_cast<int>(i), static_cast<int>(j), p);
            }
    };
    // The halo follows the icon's own alpha, so soft edges stay soft: a pixel at alpha 128 is
    // blended at about 0.33 in each pass.
    for (const auto& d : offsets)
        each_pixel([&](int i, int j, const std::uint8_t* p) {
            canvas.blend(x + i + d[0], y + j + d[1], halo, static_cast<float>(p[3]) / 255.0f * 0.65f);
        });
    each_pixel([&](int i, int j, const std::uint8_t* p) {
        canvas.blend(x + i, y + j, Rgb{p[0], p[1], p[2]}, static_cast<float>(p[3]) / 255.0f);
    });
}

}  // namespace kz::hud
