/*
 * Brings subtitle style numbers into range and resolves them to pixel lengths for one surface.
 * Both `clamped` methods start from a copy and overwrite only the numbers, taking fallbacks from a
 * default-constructed object. `to_params` does not repeat the upper bounds, so clamping has to
 * come first; it resolves the font size from the height, then scales outline, shadow and box from
 * that.
 */
#include "engine/subtitle/subtitle_style.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kz::engine {
namespace {

// Replace a non-finite value, then clamp: below the floor first, then above the ceiling.
float clamp_or(float value, float fallback, float lo, float hi) {
    // This has to precede the comparisons: a NaN fails both and would pass through, and an
    // infinity would land on a bound instead of the fallback.
    if (!std::isfinite(value)) value = fallback;
    if (value < lo) value = lo;
    if (value > hi) value = hi;
    return value;
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

}  // namespace

Shadow Shadow::clamped() const {
    const Shadow defaults;
    Shadow out = *this;
    out.dx_ratio = clamp_or(dx_ratio, defaults.dx_ratio, -kFivePxRatio, kFivePxRatio);
    out.dy_ratio = clamp_or(dy_ratio, defaults.dy_ratio, -kFivePxRatio, kFivePxRatio);
    out.blur_ratio = clamp_or(blur_ratio, defaults.blur_ratio, 0.0f, kTenPxRatio);
    return out;
}

SubtitleStyle SubtitleStyle::clamped() const {
    const SubtitleStyle defaults;
    SubtitleStyle out = *this;
    out.size_pct = clamp_or(size_pct, defaults.size_pct, 0.01f, 0.17f);
    out.outline_ratio = clamp_or(outline_ratio, defaults.outline_ratio, 0.0f, 0.1f);
    out.background_radius_ratio = clamp_or(background_radius_ratio, defaults.background_radius_ratio, 0.0f, 1.0f);
    out.background_pad_ratio = clamp_or(background_pad_ratio, defaults.background_pad_ratio, 0.0f, 1.0f);
    out.vertical_offset_pct = clamp_or(vertical_offset_pct, defaults.vertical_offset_pct, -0.5f, 0.9f);
    out.max_line_pct = clamp_or(max_line_pct, defaults.max_line_pct, 0.2f, 1.0f);
    out.line_spacing = clamp_or(line_spacing, defaults.line_spacing, 0.8f, 2.0f);
    out.opacity = clamp_or(opacity, defaults.opacity, 0.0f, 1.0f);
    // The shadow applies its own ranges; an absent one stays absent.
    if (shadow) out.shadow = shadow->clamped();
    return out;
}

hud::SubtitleParams SubtitleStyle::to_params(float width, float height) const {
    hud::SubtitleParams p;
    // A height of 1080 at 0.04 gives 43.2 px. The outline, shadow and box lengths below multiply
    // this, so it comes first; the floor keeps it at 1 px when the height is 0.
    p.font_px = std::max(height * size_pct, 1.0f);
    // A blank family means the default face; a named one is passed on exactly, blanks included.
    if (font_family && !is_blank(*font_family)) p.font_family = *font_family;
    p.color = color;
    p.outline_color = outline_color;
    p.background = background;
    p.outline_px = std::max(p.font_px * outline_ratio, 0.0f);
    if (shadow) {
        // Offsets may be negative, so only the blur is held at 0 or above.
        p.shadow = hud::SubtitleShadowParams{
            .dx = shadow->dx_ratio * p.font_px,
            .dy = shadow->dy_ratio * p.font_px,
            .blur = std::max(p.font_px * shadow->blur_ratio, 0.0f),
            .color = shadow->color,
        };
    }
    p.background_radius = std::max(p.font_px * background_radius_ratio, 0.0f);
    p.background_pad = std::max(p.font_px * background_pad_ratio, 0.0f);
    p.max_width = std::max(width * max_line_pct, 1.0f);
    p.line_spacing = line_spacing;
    p.opacity = opacity;
    return p;
}

}  // namespace kz::engine
