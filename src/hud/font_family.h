#pragma once
// Which installed family subtitles are drawn in for a family name. A name the machine lacks is
// substituted by fontconfig (a metric-compatible family where one is installed, else the default for
// its kind), so the style editor can say what a choice will really look like.

#include <string>
#include <string_view>

namespace kz::hud {

// The family fontconfig picks for `family` as the subtitle text asks for it (the family, then
// sans-serif); an empty `family` gives the default sans-serif family. Empty when fontconfig finds
// nothing at all.
std::string resolve_font_family(std::string_view family);

}  // namespace kz::hud
