#include "engine/panels/overlay.h"

#include <algorithm>
#include <cmath>

namespace kz::engine::panels {

std::uint32_t panel_margin_px(std::optional<std::pair<std::uint32_t, std::uint32_t>> surface, float scale) {
    const float margin = surface ? 0.015f * static_cast<float>(std::min(surface->first, surface->second)) : 12.0f;
    return static_cast<std::uint32_t>(std::max(std::lround(std::max(margin, 10.0f * scale)), 1L));
}

std::uint32_t overlay_max_width(std::uint32_t surface_width, std::uint32_t margin, float scale) {
    const std::int64_t inside = std::max<std::int64_t>(std::int64_t{surface_width} - 2 * std::int64_t{margin}, 1);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(std::lround(440.0f * scale), inside));
}

std::uint32_t overlay_offset(std::uint32_t surface_width, std::uint32_t margin, float scale, std::uint32_t panel_width,
                             std::optional<std::pair<std::uint32_t, std::uint32_t>> info_line, std::uint8_t align) {
    if (!info_line || info_line->first == 0) return 0;
    const double w = surface_width, m = margin, lw = info_line->first, gap = 6.0 * scale;
    const double panel_left = w - m - panel_width;
    double line_left = 0;
    switch (align) {
        case 0:
            line_left = m;
            break;
        case 1:
            line_left = std::max((w - lw) / 2.0, 0.0);
            break;
        default:
            line_left = std::max(w - m - lw, 0.0);
            break;
    }
    const double line_right = line_left + lw;
    if (line_left < w - m + gap && panel_left < line_right + gap)
        return info_line->second + static_cast<std::uint32_t>(std::lround(gap));
    return 0;
}

}  // namespace kz::engine::panels
