#include "hud/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kz::hud {

float round_rect_coverage(int i, int j, float w, float h, float r) {
    if (r <= 0.0f) return 1.0f;
    const float px = static_cast<float>(i) + 0.5f;
    const float py = static_cast<float>(j) + 0.5f;
    // Inside the straight part of either axis the distance along it is 0.
    const float dx = std::fabs(px - std::clamp(px, r, std::max(r, w - r)));
    const float dy = std::fabs(py - std::clamp(py, r, std::max(r, h - r)));
    // Along the straight edges the distance is the other axis alone; elsewhere the superellipse
    // distance lies between max(dx, dy) and dx + dy, which settles most pixels without powers.
    if (dy == 0.0f) return std::clamp(r - dx + 0.5f, 0.0f, 1.0f);
    if (dx == 0.0f) return std::clamp(r - dy + 0.5f, 0.0f, 1.0f);
    if (std::max(dx, dy) >= r + 0.5f) return 0.0f;
    if (dx + dy <= r - 0.5f) return 1.0f;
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
    // Columns whose centre lies in [r, w - r] are all alike on a row: only the two ends need their
    // own coverage.
    const auto mid_lo = static_cast<std::uint32_t>(std::max(std::ceil(r - 0.5f), 0.0f));
    const auto mid_hi = static_cast<std::uint32_t>(std::max(std::floor(w - r - 0.5f) + 1.0f, 0.0f));  // exclusive
    // Rows whose centre lies in [r, h - r] are all alike too: the first of them is copied to the rest.
    const std::uint8_t* straight_row = nullptr;
    const std::size_t row_bytes = std::size_t{width} * 4;
    for (std::uint32_t j = 0; j < height; ++j) {
        const float py = static_cast<float>(j) + 0.5f;
        const bool straight = py - std::clamp(py, r, std::max(r, h - r)) == 0.0f;
        if (straight && straight_row != nullptr) {
            std::memcpy(p, straight_row, row_bytes);
            p += row_bytes;
            continue;
        }
        if (straight) straight_row = p;
        const float mid = mid_lo < mid_hi ? round_rect_coverage(static_cast<int>(mid_lo), static_cast<int>(j), w, h, r) : 0.0f;
        for (std::uint32_t i = 0; i < width; ++i, p += 4) {
            const float cov = (i >= mid_lo && i < mid_hi) ? mid : round_rect_coverage(static_cast<int>(i), static_cast<int>(j), w, h, r);
            if (cov <= 0.0f) continue;
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = cov >= 1.0f ? colour.a : static_cast<std::uint8_t>(std::min(cov * colour.a + 0.5f, 255.0f));
        }
    }
    return c;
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
    const auto x0 = static_cast<std::int64_t>(dx) + static_cast<std::int64_t>(std::round(pen_x + static_cast<float>(m.left)));
    const auto y0 = static_cast<std::int64_t>(dy) +
                    static_cast<std::int64_t>(std::round(baseline - static_cast<float>(m.bottom) - static_cast<float>(m.height)));
    // Only the part of the glyph inside the canvas is visited.
    const std::int64_t i0 = std::max<std::int64_t>(0, -x0), j0 = std::max<std::int64_t>(0, -y0);
    const std::int64_t i1 = std::min<std::int64_t>(m.width, std::int64_t{width} - x0);
    const std::int64_t j1 = std::min<std::int64_t>(m.height, std::int64_t{height} - y0);
    const float scale = alpha / 255.0f;
    for (std::int64_t j = j0; j < j1; ++j) {
        const std::uint8_t* row = coverage.data() + static_cast<std::size_t>(j) * m.width;
        for (std::int64_t i = i0; i < i1; ++i) {
            if (row[i] == 0) continue;
            blend(static_cast<int>(x0 + i), static_cast<int>(y0 + j), colour, static_cast<float>(row[i]) * scale);
        }
    }
}

}  // namespace kz::hud
