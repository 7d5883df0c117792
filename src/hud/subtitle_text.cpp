/*
 * Turns subtitle text into placed glyphs and renders the coverage image of a glyph on request.
 * Layout splits the text at line feeds, converts each paragraph to UTF-16, picks a font per code
 * unit, shapes the paragraph once to measure it, chooses the breaks, then shapes each line again
 * in visual order to place it. The glyphs carry font indices that the image lookup takes back, so
 * both must go through the same text system. Opened faces, sorted fallback lists, glyph images and
 * one HarfBuzz buffer are shared without locking, and a face holds one size at a time, so calls
 * must not overlap.
 */
#include "hud/subtitle_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "hud/hud_fonts.h"

namespace kz::hud::subtitle {

namespace {

// These deleters tie each C library handle to a unique_ptr, which skips the deleter for a null
// handle, so early returns below need no cleanup.
struct HbFontFree {
    void operator()(hb_font_t* f) const { hb_font_destroy(f); }
};
struct HbBufferFree {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};
struct FcFontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct BidiFree {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};
struct BreakFree {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
using HbFontPtr = std::unique_ptr<hb_font_t, HbFontFree>;
using HbBufferPtr = std::unique_ptr<hb_buffer_t, HbBufferFree>;
using FcFontSetPtr = std::unique_ptr<FcFontSet, FcFontSetFree>;
using BidiPtr = std::unique_ptr<UBiDi, BidiFree>;
using BreakPtr = std::unique_ptr<UBreakIterator, BreakFree>;

struct Font {
    FtFacePtr face;
    HbFontPtr hb;
    // Starts at 0, which size26_of never returns, so the first use of a face sets its size.
    FT_F26Dot6 size26 = 0;  // the size the face is set to now
};

// The fonts fontconfig sorts for a family: the family's own first, then those adding coverage.
struct Fallbacks {
    FcFontSetPtr set;
    std::vector<int> loaded;  // per entry of set: index into fonts_, -1 not yet, -2 failed
};

// The size is kept in 1/64 pixel steps, so float sizes that round to the same step share an entry:
// 32.0 and 32.005 both give 2048.
struct GlyphKey {
    std::uint32_t font;
    std::uint32_t glyph;
    FT_F26Dot6 size26;
    bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const {
        // Collisions only cost time, since the key's equality compares all three fields.
        return (std::size_t{k.font} * 0x9E3779B1u) ^ (std::size_t{k.glyph} << 20) ^ static_cast<std::size_t>(k.size26);
    }
};

// Counts entries of the glyph cache, including those that record a glyph without an image.
constexpr std::size_t kMaxCachedGlyphs = 4096;

// Pixels to FreeType's 26.6 fixed point: 24.5 becomes 1568. The clamp turns a size of 0 or less
// into one pixel, 64, so the result is at least 64.
FT_F26Dot6 size26_of(float px) { return static_cast<FT_F26Dot6>(std::lround(std::clamp(px, 1.0f, 16384.0f) * 64.0f)); }

// Follows Unicode's White_Space property, so a no-break space, a carriage return and U+2028 count,
// while the zero-width space U+200B does not.
bool is_white(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x09; }

}  // namespace

struct TextSystem::Impl {
    // Declared first so that it is destroyed last: faces have to be released before the FreeType
    // library they came from.
    FtLibraryPtr library;
    // Only ever appended to, so an index handed out in a laid glyph stays valid; a pointer or
    // reference to an element does not survive the next open_font.
    std::vector<Font> fonts;                       // every face opened so far
    std::map<std::pair<std::string, int>, int> by_file;  // (file, face index) -> fonts index
    // Map entries do not move when others are added, so a reference returned by fallbacks stays
    // good.
    std::map<std::string, Fallbacks> families;     // family asked for ("" = sans-serif) -> its fallbacks
    // An empty optional records a glyph that gave no image, so it is not tried again while the
    // entry lives.
    std::unordered_map<GlyphKey, std::optional<GlyphImage>, GlyphKeyHash> glyphs;
    HbBufferPtr buffer{hb_buffer_create()};

    // Makes the face ready at the size, doing work only when the size differs from the last one
    // set. The index is not checked here, so callers must pass one below fonts.size(). Null means
    // that neither the size nor a fixed strike could be selected.
    Font* set_size(std::uint32_t index, FT_F26Dot6 size26) {
        Font& f = fonts[index];
        if (f.size26 != size26) {
            // At 72 dpi a point is a pixel, so the 26.6 value is a pixel size; width 0 means the
            // same as the height.
            if (FT_Set_Char_Size(f.face.get(), 0, size26, 72, 72) != 0) {
                // A bitmap-only face (colour emoji): its first strike.
                if (f.face->num_fixed_sizes <= 0 || FT_Select_Size(f.face.get(), 0) != 0) return nullptr;
            }
            // HarfBuzz keeps its own scale taken from the face; without this call it would go on
            // shaping at the previous size.
            hb_ft_font_changed(f.hb.get());
            f.size26 = size26;
        }
        return &f;
    }

    // Opens each file and face index once, so families that share a fallback share the face too. A
    // failure is stored as -2 and answered from the map afterwards.
    int open_font(const std::string& file, int index) {
        const auto key = std::make_pair(file, index);
        if (auto it = by_file.find(key); it != by_file.end()) return it->second;
        FT_Face raw = nullptr;
        int out = -2;
        if (FT_New_Face(library.get(), file.c_str(), index, &raw) == 0 && raw != nullptr) {
            FtFacePtr face(raw);
            HbFontPtr hb(hb_ft_font_create_referenced(raw));
            if (hb) {
                // The same load flags as in glyph_image, so the advances used for layout belong to
                // the unhinted outlines that get drawn.
                hb_ft_font_set_load_flags(hb.get(), FT_LOAD_NO_HINTING | FT_LOAD_COLOR);
                fonts.push_back(Font{std::move(face), std::move(hb), 0});
                out = static_cast<int>(fonts.size() - 1);
            }
        }
        by_file.emplace(key, out);
        return out;
    }

    // Sorts the fonts once per family name. A failed sort is remembered as well: the entry stays
    // with a null set, which font_for answers with -1.
    Fallbacks& fallbacks(const std::optional<std::string>& family) {
        const std::string name = family.value_or("");
        auto [it, fresh] = families.try_emplace(name);
        if (!fresh) return it->second;
        FcPattern* pattern = FcPatternCreate();
        if (pattern != nullptr) {
            FcPatternAddString(pattern, FC_FAMILY,
                               reinterpret_cast<const FcChar8*>(name.empty() ? "sans-serif" : name.c_str()));
            // A second family name makes sans-serif the next preference when the one asked for is
            // not installed.
            if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
            FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
            FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
            FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
            // Fontconfig expects both substitutions, configuration rules then defaults, before a
            // pattern is matched or sorted.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            // FcTrue trims the list: a font that adds no characters to those before it is left
            // out, which shortens the walk in font_for.
            it->second.set.reset(FcFontSort(nullptr, pattern, FcTrue, nullptr, &result));
            FcPatternDestroy(pattern);
        }
        if (it->second.set) it->second.loaded.assign(static_cast<std::size_t>(it->second.set->nfont), -1);
        return it->second;
    }

    // The font of entry i of the fallbacks, opened on first use; -1 when it cannot be opened.
    int font_at(Fallbacks& fb, int i) {
        // The reference stays valid across open_font, which changes fonts and by_file but not this
        // vector.
        int& slot = fb.loaded[static_cast<std::size_t>(i)];
        if (slot == -1) {
            FcChar8* file = nullptr;
            int index = 0;
            FcPattern* p = fb.set->fonts[i];
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
                slot = -2;
            } else {
                FcPatternGetInteger(p, FC_INDEX, 0, &index);
                slot = open_font(reinterpret_cast<const char*>(file), index);
            }
        }
        return slot < 0 ? -1 : slot;
    }

    // The first font of the fallbacks that has the character; the first that opens when none has it.
    int font_for(Fallbacks& fb, UChar32 c) {
        // Coverage is read from the fontconfig pattern, so a font file is opened only when needed.
        // With fonts A, B, C and a character only C has, A is opened as the stand-by, B is skipped
        // and C is returned; if C fails to open, the walk goes on and A is the answer, showing its
        // missing-glyph shape.
        int first = -1;
        if (!fb.set) return -1;
        for (int i = 0; i < fb.set->nfont; ++i) {
            FcCharSet* cs = nullptr;
            const bool has = FcPatternGetCharSet(fb.set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && cs != nullptr &&
                             FcCharSetHasChar(cs, static_cast<FcChar32>(c));
            if (!has && first >= 0) continue;
            const int f = font_at(fb, i);
            if (f < 0) continue;
            if (has) return f;
            first = f;
        }
        return first;
    }
};

TextSystem::TextSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
TextSystem::~TextSystem() = default;

// Returns null when FreeType cannot start, so the caller has to check the result.
std::unique_ptr<TextSystem> TextSystem::create() {
    FcInit();
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->library.reset(raw);
    // Sorting the fonts for a family is the slow part of a first render: do it here, off the main
    // thread, for the default family.
    impl->fallbacks(std::nullopt);
    // The constructor is private, out of reach of make_unique, hence the plain new.
    return std::unique_ptr<TextSystem>(new TextSystem(std::move(impl)));
}

namespace {

// A paragraph in UTF-16 with the font chosen for each code unit and each unit's share of the advance.
struct Paragraph {
    std::u16string text;
    // Both halves of a surrogate pair hold the same value; -1 marks a character for which no font
    // opened.
    std::vector<int> font;      // per code unit
    // Holds one entry more than the text, so the advance of [a, b) is prefix[b] - prefix[a].
    // Advances 10, 0, 7 give 0, 10, 10, 17.
    std::vector<float> prefix;  // prefix[i]: advance of units [0, i)
};

}  // namespace

// Each paragraph yields at least one line, even when it is empty or ICU fails on it, so the line
// count and the baselines below it stay in step with the line feeds.
TextLayout TextSystem::layout(std::string_view text, const std::optional<std::string>& family, float font_px,
                              float line_height, float wrap_width) {
    Impl& s = *impl_;
    TextLayout out;
    Fallbacks& fb = s.fallbacks(family);
    const FT_F26Dot6 size26 = size26_of(font_px);
    hb_buffer_t* buf = s.buffer.get();

    // The block's vertical metrics come from the first font the family offers.
    const int primary = s.font_for(fb, U'A');
    // These shares of the font size stand when no font opens or the face has no design units, as
    // with bitmap-only faces.
    float ascent = font_px * 0.8f, descent = font_px * 0.2f;
    if (primary >= 0) {
        const FT_Face face = s.fonts[static_cast<std::size_t>(primary)].face.get();
        if (face->units_per_EM > 0) {
            ascent = static_cast<float>(face->ascender) * font_px / static_cast<float>(face->units_per_EM);
            // FreeType gives the descender as negative below the baseline; the sign is flipped so
            // that ascent + descent is the text height.
            descent = -static_cast<float>(face->descender) * font_px / static_cast<float>(face->units_per_EM);
        }
    }

    // Shapes units [start, start + length) of the paragraph in one font and direction, handing each
    // glyph with its advance and offsets to the sink.
    auto shape = [&](const Paragraph& p, std::int32_t start, std::int32_t length, int font, bool rtl, auto&& sink) {
        // Units without a font add no advance and no glyph; the rest of the line is still laid
        // out.
        if (font < 0 || length <= 0) return;
        Font* f = s.set_size(static_cast<std::uint32_t>(font), size26);
        if (f == nullptr) return;
        hb_buffer_clear_contents(buf);
        // The whole paragraph is passed with the piece marked inside it. HarfBuzz then sees the
        // neighbouring characters, which Arabic joining needs at a piece's edge, and reports
        // clusters as paragraph indices, which the measuring pass relies on.
        hb_buffer_add_utf16(buf, reinterpret_cast<const std::uint16_t*>(p.text.data()), static_cast<int>(p.text.size()),
                            static_cast<unsigned>(start), length);
        // Set before the guess, which fills in only what is still unset, here script and language.
        // Clearing the buffer drops these properties, so they are set anew for each piece.
        hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buf);
        hb_shape(f->hb.get(), buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
        // Glyphs come out left to right even for right-to-left text, so a sink can simply add up
        // advances. Positions are 26.6 values, hence the division by 64.
        for (unsigned i = 0; i < n; ++i)
            sink(info[i].cluster, info[i].codepoint, static_cast<float>(pos[i].x_advance) / 64.0f,
                 static_cast<float>(pos[i].x_offset) / 64.0f, static_cast<float>(pos[i].y_offset) / 64.0f);
    };

    std::size_t line_index = 0;
    auto place_line = [&](const Paragraph& p, UBiDi* para_bidi, std::int32_t a, std::int32_t b) {
        const float baseline = static_cast<float>(line_index) * line_height + (line_height - (ascent + descent)) / 2.0f + ascent;
        ++line_index;
        ++out.lines;
        // Placed after the counters so that an empty line still takes its height, and before any
        // use of para_bidi, which may be null for an empty range.
        if (b <= a) return;
        UErrorCode err = U_ZERO_ERROR;
        BidiPtr line(ubidi_openSized(b - a, 0, &err));
        if (U_FAILURE(err) || !line) return;
        // Reordering is done per line, after breaking: visual order taken from the whole paragraph
        // would mix words of different lines.
        ubidi_setLine(para_bidi, a, b, line.get(), &err);
        if (U_FAILURE(err)) return;
        const std::int32_t runs = ubidi_countRuns(line.get(), &err);
        if (U_FAILURE(err)) return;
        const std::size_t first = out.glyphs.size();
        float pen = 0;
        auto sink_for = [&](int font) {
            return [&, font](std::uint32_t, std::uint32_t glyph, float adv, float xoff, float yoff) {
                // The offsets move only this glyph, not the pen. HarfBuzz's y grows upwards and
                // the block's grows downwards, hence the minus.
                out.glyphs.push_back({static_cast<std::uint32_t>(font), glyph, pen + xoff, adv, baseline - yoff});
                pen += adv;
            };
        };
        for (std::int32_t r = 0; r < runs; ++r) {
            std::int32_t start = 0, length = 0;
            const bool rtl = ubidi_getVisualRun(line.get(), r, &start, &length) == UBIDI_RTL;
            // Runs of a line object count from the line's start; the fonts and the text are
            // indexed from the paragraph's.
            start += a;
            // Font runs inside the bidi run, in visual order.
            std::vector<std::pair<std::int32_t, std::int32_t>> pieces;
            for (std::int32_t i = start; i < start + length;) {
                std::int32_t j = i + 1;
                while (j < start + length && p.font[static_cast<std::size_t>(j)] == p.font[static_cast<std::size_t>(i)]) ++j;
                pieces.emplace_back(i, j - i);
                i = j;
            }
            // Pieces were gathered in text order, but in a right-to-left run the last one is
            // leftmost. If units 4 to 6 use one font and 7 to 9 another, the second piece is
            // placed first.
            if (rtl) std::reverse(pieces.begin(), pieces.end());
            for (const auto& [ps, pl] : pieces) {
                const int font = p.font[static_cast<std::size_t>(ps)];
                shape(p, ps, pl, font, rtl, sink_for(font));
            }
        }
        // Centre the line in the wrap width.
        const float shift = (wrap_width - pen) / 2.0f;
        // Uses the pen reached by the real shaping, not the measured width. In a wrap width of
        // 400, a 300 pixel line moves right by 50, while a 420 pixel one moves left by 10 and
        // overhangs both sides equally.
        for (std::size_t g = first; g < out.glyphs.size(); ++g) out.glyphs[g].x += shift;
    };

    std::size_t from = 0;
    // Runs once more than there are line feeds: "a\n\nb" gives three paragraphs, the middle one an
    // empty line.
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        const std::string_view piece = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        Paragraph p;
        {
            UErrorCode err = U_ZERO_ERROR;
            std::int32_t len16 = 0;
            // ICU lengths are 32-bit; UTF-16 never needs more units than the UTF-8 had bytes, so
            // the cap bounds both.
            const auto bytes = static_cast<std::int32_t>(std::min<std::size_t>(piece.size(), INT32_MAX / 2));
            // A first call without a buffer only yields the length. It reports an overflow error
            // by design, which must be reset because ICU functions do nothing when handed a failed
            // status.
            u_strFromUTF8WithSub(nullptr, 0, &len16, piece.data(), bytes, 0xFFFD, nullptr, &err);
            err = U_ZERO_ERROR;
            p.text.resize(static_cast<std::size_t>(len16));
            u_strFromUTF8WithSub(p.text.data(), len16, &len16, piece.data(), bytes, 0xFFFD, nullptr, &err);
            if (U_FAILURE(err)) p.text.clear();
        }
        const auto n = static_cast<std::int32_t>(p.text.size());
        const UChar* u = p.text.data();
        // Fonts: combining marks and white space stay in the font before them when it has them.
        p.font.assign(p.text.size(), -1);
        int prev = -1;
        for (std::int32_t i = 0; i < n;) {
            const std::int32_t at = i;
            UChar32 c = 0;
            U16_NEXT(u, i, n, c);
            // Shaping works one font at a time, so a mark, joiner or variation selector in another
            // font than its base could not combine with it. White space joins too, which avoids
            // needless pieces between words.
            const bool joins = prev >= 0 && (is_white(c) || u_getCombiningClass(c) > 0 || u_charType(c) == U_NON_SPACING_MARK ||
                                             u_charType(c) == U_ENCLOSING_MARK || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F));
            int f = -1;
            // Glyph index 0 means the face lacks the character; it then goes through the fallbacks
            // like any other.
            if (joins && FT_Get_Char_Index(s.fonts[static_cast<std::size_t>(prev)].face.get(), static_cast<FT_ULong>(c)) != 0)
                f = prev;
            if (f < 0) f = s.font_for(fb, c);
            for (std::int32_t k = at; k < i; ++k) p.font[static_cast<std::size_t>(k)] = f;
            prev = f;
        }
        UErrorCode err = U_ZERO_ERROR;
        BidiPtr bidi(ubidi_openSized(n, 0, &err));
        // The first strongly directional character sets the paragraph's direction, left to right
        // when there is none. ICU refers to the text without copying it, so p.text must not change
        // while bidi is in use.
        if (U_SUCCESS(err)) ubidi_setPara(bidi.get(), u, n, UBIDI_DEFAULT_LTR, nullptr, &err);
        if (U_FAILURE(err) || !bidi) {
            place_line(p, nullptr, 0, 0);
        } else {
            // Advances in logical order, for measuring candidate lines.
            std::vector<float> adv(p.text.size() + 1, 0.0f);
            const std::int32_t runs = ubidi_countRuns(bidi.get(), &err);
            for (std::int32_t r = 0; U_SUCCESS(err) && r < runs; ++r) {
                std::int32_t start = 0, length = 0;
                const bool rtl = ubidi_getVisualRun(bidi.get(), r, &start, &length) == UBIDI_RTL;
                for (std::int32_t i = start; i < start + length;) {
                    std::int32_t j = i + 1;
                    while (j < start + length && p.font[static_cast<std::size_t>(j)] == p.font[static_cast<std::size_t>(i)]) ++j;
                    shape(p, i, j - i, p.font[static_cast<std::size_t>(i)], rtl,
                          [&](std::uint32_t cluster, std::uint32_t, float a, float, float) {
                              // A cluster's whole advance lands on its first unit: a 12 pixel "fi"
                              // ligature gives 12 and 0.
                              adv[std::min<std::size_t>(cluster, p.text.size())] += a;
                          });
                    i = j;
                }
            }
            p.prefix.assign(p.text.size() + 1, 0.0f);
            for (std::size_t i = 0; i < p.text.size(); ++i) p.prefix[i + 1] = p.prefix[i] + adv[i];

            // The end of [a, b) without its trailing white space.
            auto trimmed = [&](std::int32_t a, std::int32_t b) {
                // Steps back by whole code points, never past a, so an all-white range ends up
                // empty. Spaces at a break thus count neither for fitting nor for centring.
                while (b > a) {
                    std::int32_t k = b;
                    UChar32 c = 0;
                    U16_PREV(u, a, k, c);
                    if (!is_white(c)) break;
                    b = k;
                }
                return b;
            };
            auto width = [&](std::int32_t a, std::int32_t b) {
                return p.prefix[static_cast<std::size_t>(trimmed(a, b))] - p.prefix[static_cast<std::size_t>(a)];
            };
            // A little slack, so that rounding in the summed floats does not wrap a line that fits
            // exactly.
            const float limit = wrap_width + 0.001f;

            BreakPtr lines(ubrk_open(UBRK_LINE, "", u, n, &err));
            BreakPtr chars(ubrk_open(UBRK_CHARACTER, "", u, n, &err));
            // The status also carries a failure from counting the bidi runs; in each such case the
            // paragraph becomes one unwrapped line.
            if (U_FAILURE(err) || n == 0) {
                place_line(p, bidi.get(), 0, trimmed(0, n));
            } else {
                std::int32_t start = 0, fit = 0;  // the line so far and its last break that fits
                // Greedy fill. With a limit of 100, words of 40 and spaces of 5, "aaa bbb ccc"
                // measures 85 up to the second break and 130 up to the end, so [0, 7) is placed
                // and the next line starts at 8.
                for (std::int32_t b = ubrk_following(lines.get(), 0); b != UBRK_DONE; b = ubrk_next(lines.get())) {
                    const bool hard = ubrk_getRuleStatus(lines.get()) >= UBRK_LINE_HARD;
                    if (width(start, b) > limit) {
                        if (fit > start) {
                            place_line(p, bidi.get(), start, trimmed(start, fit));
                            start = fit;
                        }
                        // A piece wider than a line on its own is cut between characters, at least
                        // one a line.
                        while (width(start, b) > limit) {
                            // Starts with one whole user-perceived character even if it is too
                            // wide, so each cut advances. Ten characters of 30 pixels under a
                            // limit of 100 are cut at 3, 6 and 9.
                            std::int32_t cut = ubrk_following(chars.get(), start);
                            for (std::int32_t next = ubrk_next(chars.get());
                                 next != UBRK_DONE && next <= b && width(start, next) <= limit; next = ubrk_next(chars.get()))
                                cut = next;
                            // What is left up to b cannot be divided further; it stays pending and
                            // is placed as a line later.
                            if (cut == UBRK_DONE || cut >= b) break;
                            place_line(p, bidi.get(), start, cut);
                            start = cut;
                        }
                    }
                    // The remainder of a cut word counts as fitting, so following words may share
                    // its line.
                    fit = b;
                    // Line feeds are already split off, so this serves other mandatory breaks such
                    // as U+2028. One at the very end, like the carriage return of a CR LF pair,
                    // adds no line, as the call after the loop places the last one.
                    if (hard && b < n) {
                        place_line(p, bidi.get(), start, trimmed(start, b));
                        start = b;
                    }
                }
                place_line(p, bidi.get(), start, trimmed(start, n));
            }
        }
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return out;
}

// The pointer stays valid until a later call empties the full cache, so callers should not hold it
// across calls. Null means no image; a space gives a valid image of zero size.
const GlyphImage* TextSystem::glyph_image(std::uint32_t font, std::uint32_t glyph, float font_px) {
    Impl& s = *impl_;
    const GlyphKey key{font, glyph, size26_of(font_px)};
    if (auto it = s.glyphs.find(key); it != s.glyphs.end()) return it->second ? &*it->second : nullptr;
    // Every window size is a new font size: start afresh rather than keep every size ever drawn.
    if (s.glyphs.size() >= kMaxCachedGlyphs) s.glyphs.clear();
    std::optional<GlyphImage> image;
    Font* f = font < s.fonts.size() ? s.set_size(font, key.size26) : nullptr;
    if (f != nullptr && FT_Load_Glyph(f->face.get(), glyph, FT_LOAD_NO_HINTING | FT_LOAD_COLOR) == 0 &&
        FT_Render_Glyph(f->face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        // The slot belongs to the face and is overwritten by the next glyph loaded, so the pixels
        // are copied out.
        const FT_GlyphSlot slot = f->face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        GlyphImage g;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = bm.width;
        g.height = bm.rows;
        g.coverage.resize(std::size_t{bm.width} * bm.rows);
        bool usable = true;
        for (unsigned y = 0; y < bm.rows && usable; ++y) {
            // Source rows lie pitch bytes apart, which may include padding; the copy is packed at
            // one byte a pixel.
            const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::uint8_t* o = g.coverage.data() + std::size_t{y} * bm.width;
            switch (bm.pixel_mode) {
            case FT_PIXEL_MODE_GRAY: std::memcpy(o, row, bm.width); break;
            case FT_PIXEL_MODE_BGRA:  // a colour image gives its alpha
                for (unsigned x = 0; x < bm.width; ++x) o[x] = row[x * 4 + 3];
                break;
            case FT_PIXEL_MODE_MONO:
                // Eight pixels a byte, the leftmost in the highest bit: pixel 10 is bit 5 of byte
                // 1.
                for (unsigned x = 0; x < bm.width; ++x) o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
                break;
            default: usable = false;  // sub-pixel images are skipped
            }
        }
        if (usable) image = std::move(g);
    }
    // The map keeps elements in place when it grows, so the address returned outlasts later
    // insertions.
    auto [it, _] = s.glyphs.emplace(key, std::move(image));
    return it->second ? &*it->second : nullptr;
}

}  // namespace kz::hud::subtitle
