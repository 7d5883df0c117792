// The small panels: the one-line panel (info line, toasts), the progress panel, the detail table and
// the progress pie. Each is sized to its content and drawn on a rounded canvas of the caller's
// background colour.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "hud/hud.h"

namespace kz::hud {

namespace {

int iround(float v) { return static_cast<int>(std::round(v)); }
std::uint32_t ceil_px(float v) { return static_cast<std::uint32_t>(std::max(std::ceil(v), 0.0f)); }

}  // namespace

std::optional<Canvas> Hud::render_panel(std::string_view text, std::uint32_t pad, Rgba background,
                                        float size_px) const {
    return render_panel_icon(text, pad, std::nullopt, background, size_px);
}

std::optional<Canvas> Hud::render_panel_icon(std::string_view text, std::uint32_t pad,
                                             std::optional<std::string_view> svg, Rgba background,
                                             float size_px) const {
    const auto lm = line_metrics(size_px);
    if (!lm) return std::nullopt;
    std::optional<Icon> icon;
    if (svg) icon = icon::rasterize(*svg, static_cast<std::uint32_t>(std::max(iround(size_px * 0.92f), 1)), theme_.fg);
    const std::uint32_t h = lm->line_height + 2 * pad;
    const float radius = std::round(size_px * 0.5f);
    if (text.empty()) {
        if (!icon) return std::nullopt;
        Canvas c = Canvas::create(h, h, background, radius);
        draw_icon(theme_.halo, c, *icon, (static_cast<int>(h) - static_cast<int>(icon->width)) / 2,
                  (static_cast<int>(h) - static_cast<int>(icon->height)) / 2, size_px);
        return c;
    }
    const std::uint32_t hpad = static_cast<std::uint32_t>(iround(static_cast<float>(pad) * 1.7f));
    const LaidOutLine line = layout(text, Weight::Regular, size_px);
    const std::uint32_t iw = icon ? icon->width : 0;
    const std::uint32_t gap = icon ? static_cast<std::uint32_t>(std::max(iround(size_px * 0.4f), 3)) : 0;
    const std::uint32_t w = iw + gap + 2 * hpad + ceil_px(line.width);
    Canvas c = Canvas::create(w, h, background, radius);
    if (icon)
        draw_icon(theme_.halo, c, *icon, static_cast<int>(hpad),
                  static_cast<int>(pad) + (static_cast<int>(lm->line_height) - static_cast<int>(icon->height)) / 2,
                  size_px);
    draw_line(theme_.halo, c, line, theme_.fg, static_cast<float>(iw + gap + hpad), lm->ascent + static_cast<float>(pad),
              size_px);
    return c;
}

std::optional<Canvas> Hud::render_panel_progress(std::string_view title, std::uint32_t pad, const ProgressRow& row,
                                                 Rgba background, float size_px) const {
    const float small = std::max(size_px * 0.9f, 8.0f);
    const auto lm = line_metrics(size_px);
    const auto lms = line_metrics(small);
    if (!lm || !lms) return std::nullopt;
    const LaidOutLine title_line = layout(title, Weight::Regular, size_px);
    const LaidOutLine label = layout(row.label, Weight::Regular, small);
    const std::string_view detail_text = row.detail ? std::string_view(*row.detail) : std::string_view();
    const bool has_detail = !detail_text.empty();
    const LaidOutLine detail = layout(detail_text, Weight::Regular, small);

    const auto fpad = static_cast<float>(pad);
    const int hpad = iround(fpad * 1.7f);
    const int y2 = static_cast<int>(pad) + std::max(iround(fpad * 0.5f), 2) + static_cast<int>(lm->line_height);
    const int h = y2 + static_cast<int>(lms->line_height) + static_cast<int>(pad);
    const int gap = std::max(iround(small * 0.55f), 4);
    const int label_w = static_cast<int>(ceil_px(label.width));
    const int detail_w = static_cast<int>(ceil_px(detail.width));
    const int content = std::max(iround(small * 7.0f) + label_w + detail_w + gap * (has_detail ? 2 : 1),
                                 static_cast<int>(ceil_px(title_line.width)));
    const int w = content + 2 * hpad;

    Canvas c = Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), background,
                              std::round(size_px * 0.5f));
    draw_line(theme_.halo, c, title_line, theme_.fg, static_cast<float>(hpad), lm->ascent + fpad, size_px);
    const float label_base = lms->ascent + static_cast<float>(y2);
    draw_line(theme_.halo, c, label, theme_.fg, static_cast<float>(hpad), label_base, small);
    if (has_detail)
        draw_line(theme_.halo, c, detail, theme_.fg, static_cast<float>(hpad + content - detail_w), label_base, small);

    int bw = content - gap - label_w;
    if (has_detail) bw -= detail_w + gap;
    if (bw > 4) {
        const int bh = std::max(iround(small * 0.3f), 3);
        const int bx = hpad + gap + label_w;
        const int by = y2 + (static_cast<int>(lms->line_height) - bh) / 2;
        const float r = static_cast<float>(bh) * 0.5f;
        c.fill_round_rect(bx, by, bw, bh, theme_.fg, r, 0.22f);
        const int f = iround(std::clamp(row.fraction, 0.0f, 1.0f) * static_cast<float>(bw));
        if (f > 0) c.fill_round_rect(bx, by, std::max(f, bh), bh, theme_.fg, r, 0.95f);
    }
    return c;
}

std::optional<Canvas> Hud::render_table(std::span<const TableRow> rows, std::uint32_t pad, Rgba background,
                                        float size_px) const {
    if (rows.empty()) return std::nullopt;
    const auto lm = line_metrics(size_px);
    if (!lm) return std::nullopt;
    struct Laid {
        LaidOutLine first;
        LaidOutLine value;
    };
    std::vector<Laid> laid;
    laid.reserve(rows.size());
    float heading_w = 0, kw = 0, vw = 0;
    for (const TableRow& row : rows) {
        if (row.kind == TableRow::Kind::Heading) {
            laid.push_back({layout(row.text, row.bold ? Weight::Bold : Weight::Regular, size_px), {}});
            heading_w = std::max(heading_w, laid.back().first.width);
        } else {
            laid.push_back({layout(row.text, Weight::Semibold, size_px), layout(row.value, Weight::Regular, size_px)});
            kw = std::max(kw, laid.back().first.width);
            vw = std::max(vw, laid.back().value.width);
        }
    }
    const float gap = kw > 0 ? static_cast<float>(std::max(iround(size_px * 0.7f), 6)) : 0.0f;
    const float hpad = std::round(static_cast<float>(pad) * 1.7f);
    const float vx = hpad + kw + gap;
    const std::uint32_t w = ceil_px(std::max(kw + gap + vw, heading_w)) + 2 * static_cast<std::uint32_t>(hpad);
    const std::uint32_t h = lm->line_height * static_cast<std::uint32_t>(rows.size()) + 2 * pad;
    Canvas c = Canvas::create(w, h, background, std::round(size_px * 0.5f));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float base = lm->ascent + static_cast<float>(pad) + static_cast<float>(i * lm->line_height);
        draw_line(theme_.halo, c, laid[i].first, theme_.fg, hpad, base, size_px);
        if (rows[i].kind == TableRow::Kind::Pair) draw_line(theme_.halo, c, laid[i].value, theme_.fg, vx, base, size_px);
    }
    return c;
}

namespace {

// A number in [0, 4) that grows with the clockwise angle of (dx, dy) from straight up (dy < 0 is up),
// a quarter turn per unit. (0, 0) never occurs: samples sit off the centre.
float clockwise_pseudo_angle(float dx, float dy) {
    const float x = -dy, y = dx;  // up is the x axis, clockwise the y axis
    if (y >= 0) return x >= 0 ? y / (x + y) : 1.0f - x / (y - x);
    return x < 0 ? 2.0f - y / (-x - y) : 3.0f + x / (x - y);
}

}  // namespace

Canvas render_pie(std::uint32_t size, bool dark, float fraction, float emphasis) {
    const std::uint32_t s = std::max<std::uint32_t>(size, 8);
    Canvas c;
    c.width = c.height = s;
    c.rgba.assign(std::size_t{s} * s * 4, 0);
    const float centre = static_cast<float>(s) * 0.5f;
    const float r = centre - 1.0f;
    const float e = std::clamp(emphasis, 0.0f, 1.0f);
    const float empty_alpha = 0.42f + 0.18f * e;
    const float empty_grey = dark ? 0.0f : 0.96f;
    const float full_alpha = 0.85f + 0.15f * e;
    const float full_grey = dark ? 1.0f : 0.08f;
    // Which samples lie in the filled sector, clockwise from twelve o'clock: compared through a
    // pseudo-angle that orders directions as the angle does, without a trigonometric call per sample.
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    const float filled_angle = f * 2.0f * std::numbers::pi_v<float>;
    const float filled = f >= 1.0f ? 4.0f : clockwise_pseudo_angle(std::sin(filled_angle), -std::cos(filled_angle));
    static constexpr float kOffsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (std::uint32_t y = 0; y < s; ++y) {
        for (std::uint32_t x = 0; x < s; ++x) {
            float a = 0, g = 0;
            for (float oy : kOffsets) {
                for (float ox : kOffsets) {
                    const float dx = static_cast<float>(x) + ox - centre;
                    const float dy = static_cast<float>(y) + oy - centre;
                    if (dx * dx + dy * dy > r * r) continue;
                    const bool full = clockwise_pseudo_angle(dx, dy) <= filled;
                    a += full ? full_alpha : empty_alpha;
                    g += (full ? full_grey : empty_grey) * (full ? full_alpha : empty_alpha);
                }
            }
            if (a / 16.0f <= 0.0f) continue;
            std::uint8_t* p = c.rgba.data() + (std::size_t{y} * s + x) * 4;
            const auto grey = static_cast<std::uint8_t>(std::clamp(std::round(g / a * 255.0f), 0.0f, 255.0f));
            p[0] = p[1] = p[2] = grey;
            p[3] = static_cast<std::uint8_t>(std::clamp(std::round(a / 16.0f * 255.0f), 0.0f, 255.0f));
        }
    }
    return c;
}

}  // namespace kz::hud
