/*
 * Replaces the background's own alpha with one computed from a percentage, rounded to nearest: 50
 * gives 127.5, so 128.
 */
#include "hud/theme.h"

#include <algorithm>
#include <cmath>

namespace kz::hud {

Rgba Theme::bg_for_opacity(std::uint8_t percent) const {
    const float p = static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f;
    const float a = std::min(std::round(p * 255.0f), 255.0f);
    return {bg.r, bg.g, bg.b, static_cast<std::uint8_t>(a)};
}

}  // namespace kz::hud
