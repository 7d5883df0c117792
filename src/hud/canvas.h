#pragma once
// The bitmap every HUD panel is drawn into and handed to the renderer's overlay layers: RGBA8 rows
// top to bottom with no gaps, straight (not premultiplied) alpha. Its primitives blend with
// straight-alpha source-over and skip whatever falls outside the bitmap, so callers may draw past
// the edges.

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

}  // namespace kz::hud
