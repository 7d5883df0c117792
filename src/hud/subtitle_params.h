#pragma once
// What the subtitle rasterizer is asked to draw: the subtitle style resolved to pixels for one
// surface. Built by the subtitle style; the rasterizer keys its one-bitmap cache on it.

#include <cstdint>
#include <optional>
#include <string>

#include "hud/color.h"

namespace kz::hud {

struct SubtitleShadowParams {
    float dx = 0;    // offset in pixels, either sign
    float dy = 0;    // offset in pixels, either sign
    float blur = 0;  // blur radius in pixels, at least 0
    Rgba color;
};

struct SubtitleParams {
    std::optional<std::string> font_family;  // absent: the default sans-serif family
    std::optional<SubtitleShadowParams> shadow;
    float font_px = 1;  // at least 1
    Rgba color;
    float outline_px = 0;  // 0: no outline
    Rgba outline_color;
    Rgba background;  // alpha 0: no box
    float background_radius = 0;
    float background_pad = 0;
    float max_width = 1;     // lines wrap at this width, at least 1
    float line_spacing = 1;  // line height as a multiple of font_px
    float opacity = 1;       // 0 to 1
};

// Equal field by field, numbers compared as floats: a NaN never matches, so a request carrying one
// is always drawn afresh.
bool operator==(const SubtitleShadowParams& a, const SubtitleShadowParams& b);
bool operator==(const SubtitleParams& a, const SubtitleParams& b);

}  // namespace kz::hud
