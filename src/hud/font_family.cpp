/*
 * Asks fontconfig which installed family stands in for a requested name. A pattern is built from
 * the name and a fixed upright regular style, expanded, matched, and the winning font's family is
 * returned; failures along the way give an empty string.
 */
#include "hud/font_family.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace kz::hud {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

}  // namespace

std::string resolve_font_family(std::string_view family) {
    // The same request the subtitle text system makes (subtitle_text.cpp), so the answer is the face it uses
    // for Latin text.
    const std::string name(family);
    PatternPtr pattern(FcPatternCreate());
    if (!pattern) return {};
    const auto add = [&](const char* f) {
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(f));
    };
    add(name.empty() ? "sans-serif" : name.c_str());
    if (!name.empty()) add("sans-serif");
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    // Matching needs a pattern already expanded, first by the configured rules and then by
    // defaults for whatever is still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* found = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &found) != FcResultMatch || !found) return {};
    // The text belongs to the match pattern, so it is copied into the result before match is
    // released.
    return reinterpret_cast<const char*>(found);
}

}  // namespace kz::hud
