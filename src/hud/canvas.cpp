#include "hud/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kz::hud {

float round_rect_coverage(int i, int j, float w, float h, float r) {
    if (r <= 0.0f) return 1.0f;
    const float px = static_cast<float>(i) + 0.5f;
    const float py = static_cast<float>(j) + 0.5f;
    // Inside the straight part of either axis the distance along it is 0.
    const float dx = std::fabs(px - std::clamp(px, r, std::max(r, w - r)));
    const float dy = std::fabs(py - std::clamp(py, r, std::max(r, h - r)));
    if (dx == 0.0f && dy == 0.0f) return 1.0f;
    const float d = std::pow(std::pow(dx, 2.2f) + std::pow(dy, 2.2f), 1.0f / 2.2f);
    return std::clamp(r - d + 0.5f, 0.0f, 1.0f);
}

Canvas Canvas::create(std::uint32_t width, std::uint32_t height, Rgba colour, float radius) {
    Canvas c;
    c.width = width;
    c.height = height;
    c.rgba.assign(std::size_t{width} * height * 4, 0);
    const float r = std::clamp(radius, 0.0f, static_cast<float>(std::min(width, height)) * 0.5f);
    std::uint8_t* p = c.rgba.data();
    if (r <= 0.0f) {
        for (std::size_t n = std::size_t{width} * height; n > 0; --n, p += 4) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = colour.a;
        }
        return c;
    }
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    for (std::uint32_t j = 0; j < height; ++j) {
        for (std::uint32_t i = 0; i < width; ++i, p += 4) {
            const float cov = round_rect_coverage(static_cast<int>(i), static_cast<int>(j), w, h, r);
            if (cov <= 0.0f) continue;
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = static_cast<std::uint8_t>(std::min(std::round(cov * colour.a), 255.0f));
        }
    }
    return c;
}

void Canvas::blend(int x, int y, Rgb colour, float sa) {
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= width || static_cast<std::uint32_t>(y) >= height) return;
    if (sa <= 0.0f) return;
    std::uint8_t* p = rgba.data() + (std::size_t{static_cast<std::uint32_t>(y)} * width + static_cast<std::uint32_t>(x)) * 4;
    const float da = static_cast<float>(p[3]) / 255.0f;
    const float oa = sa + (1.0f - sa) * da;
    if (oa <= 0.0f) return;
    const float keep = (1.0f - sa) * da;
    auto channel = [&](std::uint8_t src, std::uint8_t dst) {
        const float v = std::round((sa * src + keep * dst) / oa);
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    p[0] = channel(colour.r, p[0]);
    p[1] = channel(colour.g, p[1]);
    p[2] = channel(colour.b, p[2]);
    p[3] = static_cast<std::uint8_t>(std::clamp(std::round(oa * 255.0f), 0.0f, 255.0f));
}

void Canvas::fill_round_rect(int x, int y, int w, int h, Rgb colour, float radius, float alpha) {
    if (w <= 0 || h <= 0) return;
    // Only the part inside the canvas is visited; coverage still counts from the rectangle's corner.
    const int i0 = std::max(0, -x);
    const int j0 = std::max(0, -y);
    const int i1 = std::min(w, static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX)) - x);
    const int j1 = std::min(h, static_cast<int>(std::min<std::uint32_t>(height, INT32_MAX)) - y);
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) blend(x + i, y + j, colour, alpha * round_rect_coverage(i, j, fw, fh, radius));
}

void Canvas::blit_glyph(const GlyphMetrics& m, std::span<const std::uint8_t> coverage, int dx, int dy, Rgb colour,
                        float pen_x, float baseline, float alpha) {
    if (m.width == 0 || m.height == 0 || coverage.size() < std::size_t{m.width} * m.height) return;
    const int x0 = dx + static_cast<int>(std::round(pen_x + static_cast<float>(m.left)));
    const int y0 = dy + static_cast<int>(std::round(baseline - static_cast<float>(m.bottom) - static_cast<float>(m.height)));
    for (std::uint32_t j = 0; j < m.height; ++j) {
        const int y = y0 + static_cast<int>(j);
        if (y < 0 || static_cast<std::uint32_t>(y) >= height) continue;
        const std::uint8_t* row = coverage.data() + std::size_t{j} * m.width;
        for (std::uint32_t i = 0; i < m.width; ++i) {
            if (row[i] == 0) continue;
            blend(x0 + static_cast<int>(i), y, colour, alpha * static_cast<float>(row[i]) / 255.0f);
        }
    }
}

}  // namespace kz::hud
