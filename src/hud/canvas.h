#pragma once
// The bitmap every HUD panel is drawn into and handed to the renderer's overlay layers: RGBA8 rows
// top to bottom with no gaps, straight (not premultiplied) alpha. Its primitives blend with
// straight-alpha source-over and skip whatever falls outside the bitmap, so callers may draw past
// the edges.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hud/color.h"

namespace kz::hud {

// Where a glyph's coverage bitmap sits relative to its pen position on the baseline.
struct GlyphMetrics {
    int left = 0;          // x of the bitmap's left edge from the pen
    int bottom = 0;        // height of the bitmap's bottom edge above the baseline, negative below it
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float advance = 0;     // how far the pen moves after the glyph
};

// The coverage of pixel (i, j) of a w x h rectangle whose corners are superellipses of radius r
// (exponent 2.2, a softer curve than a circle); 1 everywhere when r is at most 0.
float round_rect_coverage(int i, int j, float w, float h, float r);

struct Canvas {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // A canvas filled with the colour inside a rounded rectangle of the whole size; the radius is
    // clamped to half the smaller side, and pixels outside the shape are transparent black.
    static Canvas create(std::uint32_t width, std::uint32_t height, Rgba colour, float radius);

    // Blends the colour over a w x h rounded rectangle at (x, y) with the given alpha (0 to 1). The
    // radius must be at most half of w and of h.
    void fill_round_rect(int x, int y, int w, int h, Rgb colour, float radius, float alpha);

    // Blends a glyph's coverage (metrics.width x metrics.height bytes) in the colour, its pen at
    // pen_x on the baseline, moved by (dx, dy) whole pixels.
    void blit_glyph(const GlyphMetrics& metrics, std::span<const std::uint8_t> coverage, int dx, int dy, Rgb colour,
                    float pen_x, float baseline, float alpha);

    // Straight-alpha source-over of one pixel; sa is the source alpha from 0 to 1.
    void blend(int x, int y, Rgb colour, float sa);
};

inline void Canvas::blend(int x, int y, Rgb colour, float sa) {
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= width || static_cast<std::uint32_t>(y) >= height) return;
    if (sa <= 0.0f) return;
    std::uint8_t* p = rgba.data() + (std::size_t{static_cast<std::uint32_t>(y)} * width + static_cast<std::uint32_t>(x)) * 4;
    if (sa >= 1.0f) {  // opaque: the source replaces the pixel
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        p[3] = 255;
        return;
    }
    const float da = static_cast<float>(p[3]) / 255.0f;
    const float oa = sa + (1.0f - sa) * da;
    if (oa <= 0.0f) return;
    const float keep = (1.0f - sa) * da;
    const float inv = 1.0f / oa;
    // Every term is at least 0, so adding a half and truncating rounds halves away from zero.
    auto channel = [&](std::uint8_t src, std::uint8_t dst) {
        const float v = (sa * static_cast<float>(src) + keep * static_cast<float>(dst)) * inv + 0.5f;
        return static_cast<std::uint8_t>(std::min(v, 255.0f));
    };
    p[0] = channel(colour.r, p[0]);
    p[1] = channel(colour.g, p[1]);
    p[2] = channel(colour.b, p[2]);
    p[3] = static_cast<std::uint8_t>(std::min(oa * 255.0f + 0.5f, 255.0f));
}


}  // namespace kz::hud
