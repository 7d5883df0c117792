#pragma once
// The settings window's subtitle preview: a synthetic film frame (a warm gradient letterboxed at 2.39:1 on
// the letterbox colour) with a two-line sample cue drawn in a style by the live overlay's rasterizer and
// placed by the live overlay's rules.

#include <cstdint>
#include <vector>

#include "engine/settings/settings.h"
#include "engine/subtitle/subtitle_style.h"
#include "hud/subtitle_rasterizer.h"

namespace kz::engine::subtitle_preview {

// Largest canvas the preview draws, in bytes; past it (or past the rasterizer's side) it draws nothing.
inline constexpr std::uint64_t kMaxCanvasBytes = 64ull << 20;

// RGBA, every alpha 255, max(width, 1) x max(height, 1) pixels; the canvas is 16:9 or taller and a wider
// request gets its bottom rows, or the rows from the cue's top down when the style lifts the cue above
// them. Empty for a size past the caps.
std::vector<std::uint8_t> render_preview(hud::SubtitleRasterizer& rasterizer, const SubtitleStyle& style,
                                         std::uint32_t width, std::uint32_t height, Rgb background);

}  // namespace kz::engine::subtitle_preview
