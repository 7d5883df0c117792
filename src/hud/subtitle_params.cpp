/*
 * Compares subtitle parameters field by field; shadows compare through std::optional, so two
 * absent ones are equal.
 */
#include "hud/subtitle_params.h"

namespace kz::hud {

bool operator==(const SubtitleShadowParams& a, const SubtitleShadowParams& b) {
    return a.dx == b.dx && a.dy == b.dy && a.blur == b.blur && a.color == b.color;
}

// A new field must be compared here too, or the rasterizer returns its kept bitmap after that
// field changes.
bool operator==(const SubtitleParams& a, const SubtitleParams& b) {
    return a.font_family == b.font_family && a.shadow == b.shadow && a.font_px == b.font_px && a.color == b.color &&
           a.outline_px == b.outline_px && a.outline_color == b.outline_color && a.background == b.background &&
           a.background_radius == b.background_radius && a.background_pad == b.background_pad &&
           a.max_width == b.max_width && a.line_spacing == b.line_spacing && a.opacity == b.opacity;
}

}  // namespace kz::hud
