#pragma once
// Where the engine places its HUD overlay (help or inspector tab): inside the top-right margin, moved
// down below the info line when the two would overlap.

#include <cstdint>
#include <optional>
#include <utility>

namespace kz::engine::panels {

// The margin around the canvas's panels: 1.5 % of the smaller side (12 without a surface), at least
// 10 points, whole pixels.
std::uint32_t panel_margin_px(std::optional<std::pair<std::uint32_t, std::uint32_t>> surface, float scale);

// The overlay's widest: 440 points, and no wider than the surface inside its margins.
std::uint32_t overlay_max_width(std::uint32_t surface_width, std::uint32_t margin, float scale);

// How far the overlay moves down so that it clears the info line (width and height in pixels, none
// when the line is not up) laid out with the alignment (0 left, 1 centre, 2 right).
std::uint32_t overlay_offset(std::uint32_t surface_width, std::uint32_t margin, float scale, std::uint32_t panel_width,
                             std::optional<std::pair<std::uint32_t, std::uint32_t>> info_line, std::uint8_t align);

}  // namespace kz::engine::panels
