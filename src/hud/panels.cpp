// The small panels: the one-line panel (info line, toasts), the progress panel, the detail table and
// the progress pie. Each is sized to its content and drawn on a rounded canvas of the caller's
// background colour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>

#include "hud/hud.h"
#include "hud/hud_fonts.h"

namespace kz::hud {

namespace {

int iround(float v) { return static_cast<int>(std::round(v)); }
// Negative input becomes 0 first, because converting a negative float to an unsigned type is
// undefined.
std::uint32_t ceil_px(float v) { return static_cast<std::uint32_t>(std::max(std::ceil(v), 0.0f)); }

// draw_line() of a line laid out from the text at the weight and size. Where the rectangle the line
// can touch is one plain colour, the pixels the same line left there before over the same colour are
// copied instead of drawn again: they are the same either way. Anything else draws.
void draw_line_reusing(DrawnLines& drawn, Rgb halo, Canvas& canvas, const LaidOutLine& line, std::string_view text,
                       Weight weight, Rgb colour, float x, float baseline, float size_px) {
    // Bounds of the store: lines, bytes in all, and the largest rectangle kept.
    constexpr std::size_t kMaxLines = 2048, kMaxBytes = std::size_t{16} << 20, kMaxOne = std::size_t{1} << 20;
    // The rectangle draw_line() can touch: every glyph where blit_glyph() places it (the same
    // arithmetic), widened by the halo's offset, inside the canvas.
    const std::int64_t o = static_cast<int>(std::max(std::round(size_px * 0.06f), 1.0f));
    // The bounds start inverted, so a line without visible glyphs, such as one of spaces, ends
    // with x1 below x0 and takes the plain draw_line() path below.
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const auto& g : line.glyphs) {
        const GlyphMetrics& m = g.metrics;
        if (m.width == 0 || m.height == 0) continue;
        const float pen = x + g.pen_x;
        const auto gx = static_cast<std::int64_t>(std::round(pen + static_cast<float>(m.left)));
        // Rows count downwards while bottom counts upwards from the baseline. With baseline 20,
        // bottom -4 and height 14, the top is row 10 and the glyph ends before row 24, four rows
        // below the baseline.
        const auto gy = static_cast<std::int64_t>(
            std::round(baseline - static_cast<float>(m.bottom) - static_cast<float>(m.height)));
        x0 = std::min(x0, gx - o), y0 = std::min(y0, gy - o);
        x1 = std::max(x1, gx + std::int64_t{m.width} + o), y1 = std::max(y1, gy + std::int64_t{m.height} + o);
    }
    // The copies below index the canvas bytes straight from these bounds, so they must be clipped
    // to it first.
    x0 = std::max<std::int64_t>(x0, 0), y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, canvas.width), y1 = std::min<std::int64_t>(y1, canvas.height);
    const std::size_t row_bytes = x1 > x0 ? static_cast<std::size_t>(x1 - x0) * 4 : 0;
    const std::size_t rows = y1 > y0 ? static_cast<std::size_t>(y1 - y0) : 0;
    // An empty rectangle has nothing to keep, and one over 1 MiB would crowd the store. 512 by 512
    // pixels is exactly 1 MiB and is still kept.
    if (row_bytes == 0 || rows == 0 || row_bytes * rows > kMaxOne)
        return Hud::draw_line(halo, canvas, line, colour, x, baseline, size_px);
    auto at = [&](std::int64_t row) {
        return canvas.rgba.data() + (static_cast<std::size_t>(row) * canvas.width + static_cast<std::size_t>(x0)) * 4;
    };
    // Only a plain rectangle: what earlier drawing left there would be part of the result.
    std::uint8_t plain[4];
    std::memcpy(plain, at(y0), 4);
    for (std::int64_t row = y0; row < y1; ++row) {
        const std::uint8_t* p = at(row);
        for (std::size_t i = 0; i < row_bytes; i += 4)
            if (std::memcmp(p + i, plain, 4) != 0)
                return Hud::draw_line(halo, canvas, line, colour, x, baseline, size_px);
    }
    std::string key;
    key.reserve(text.size() + 64);
    auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    // The key must hold everything that changes the pixels. Position is part of it because glyphs
    // are rounded from x and the baseline, and the clipped rectangle tells apart lines cut off by
    // different canvas edges. The text goes last, after the other fields, so its varying length
    // cannot blur where one field ends. No font is named, so a store must serve a single set of
    // fonts.
    put(static_cast<int>(weight)), put(size_px), put(x), put(baseline), put(x0), put(y0), put(x1), put(y1);
    put(colour.r), put(colour.g), put(colour.b), put(halo.r), put(halo.g), put(halo.b);
    key.append(reinterpret_cast<const char*>(plain), 4);
    key.append(text);
    auto& store = drawn.lines;
    if (auto hit = store.find(key); hit != store.end() && hit->second.size() == row_bytes * rows) {
        for (std::size_t r = 0; r < rows; ++r)
            std::memcpy(at(y0 + static_cast<std::int64_t>(r)), hit->second.data() + r * row_bytes, row_bytes);
        return;
    }
    // The pixels are read back after drawing, so what is kept already includes the background.
    // That is why the plain colour is in the key.
    Hud::draw_line(halo, canvas, line, colour, x, baseline, size_px);
    std::vector<std::uint8_t> pixels(row_bytes * rows);
    for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(pixels.data() + r * row_bytes, at(y0 + static_cast<std::int64_t>(r)), row_bytes);
    // A full store is emptied whole instead of evicting single lines, and the byte count must be
    // reset with it. One rectangle is at most 1 MiB, so it fits the emptied 16 MiB store.
    if (store.size() >= kMaxLines || drawn.bytes + pixels.size() > kMaxBytes) {
        store.clear();
        drawn.bytes = 0;
    }
    drawn.bytes += pixels.size();
    store.insert_or_assign(std::move(key), std::move(pixels));
}

}  // namespace

// With no icon to fall back on, empty text gives nullopt here.
std::optional<Canvas> Hud::render_panel(std::string_view text, std::uint32_t pad, Rgba background,
                                        float size_px) const {
    return render_panel_icon(text, pad, std::nullopt, background, size_px);
}

// Lays out one row: padding, icon, gap, text, padding. Returns nullopt when the font has no
// metrics at this size, or when there is neither text nor an icon to show.
std::optional<Canvas> Hud::render_panel_icon(std::string_view text, std::uint32_t pad,
                                             std::optional<std::string_view> svg, Rgba background,
                                             float size_px) const {
    const auto lm = line_metrics(size_px);
    if (!lm) return std::nullopt;
    std::optional<Icon> icon;
    if (svg) icon = icon::rasterize(*svg, static_cast<std::uint32_t>(std::max(iround(size_px * 0.92f), 1)), theme_.fg);
    const std::uint32_t h = lm->line_height + 2 * pad;
    const float radius = std::round(size_px * 0.5f);
    // An icon alone gets a square panel and is centred in it. The subtraction is done in signed
    // ints so that an icon larger than the panel gives a negative offset instead of wrapping
    // around.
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
    // At size 16 and pad 6, with an icon 15 wide and text 80.3 wide, the gap is 6 and hpad 10, so
    // w = 15 + 6 + 20 + 81 = 122. The text starts at 31 and leaves 10 pixels on its right.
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

// Puts the title on the first line and, below it in smaller type, the label on the left, the
// detail on the right and the bar in what remains between them. All widths are settled before the
// canvas is created, since its size depends on them.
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
    // y2 is the top of the second line. With pad 6 and line heights 20 and 18, it is 6 + 3 + 20 =
    // 29, and the panel is 29 + 18 + 6 = 53 high.
    const int y2 = static_cast<int>(pad) + std::max(iround(fpad * 0.5f), 2) + static_cast<int>(lm->line_height);
    const int h = y2 + static_cast<int>(lms->line_height) + static_cast<int>(pad);
    const int gap = std::max(iround(small * 0.55f), 4);
    const int label_w = static_cast<int>(ceil_px(label.width));
    const int detail_w = static_cast<int>(ceil_px(detail.width));
    // The bar is promised seven times the small size, and a wider title stretches it further. With
    // small 14.4, label 60, detail 30 and gap 8, the row needs 101 + 60 + 30 + 16 = 207; under a
    // title 240 wide, the bar grows from 101 to 134.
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

    // Takes back exactly the widths and gaps that went into content, so the two calculations must
    // change together.
    int bw = content - gap - label_w;
    if (has_detail) bw -= detail_w + gap;
    if (bw > 4) {
        const int bh = std::max(iround(small * 0.3f), 3);
        const int bx = hpad + gap + label_w;
        const int by = y2 + (static_cast<int>(lms->line_height) - bh) / 2;
        const float r = static_cast<float>(bh) * 0.5f;
        c.fill_round_rect(bx, by, bw, bh, theme_.fg, r, 0.22f);
        const int f = iround(std::clamp(row.fraction, 0.0f, 1.0f) * static_cast<float>(bw));
        // A fill narrower than the bar's height could not hold its rounded ends, so any fill that
        // rounds to a pixel or more is at least bh wide. One that rounds to 0 draws nothing.
        if (f > 0) c.fill_round_rect(bx, by, std::max(f, bh), bh, theme_.fg, r, 0.95f);
    }
    return c;
}

// Works in two passes: the first lays out every row to find the column widths, the second draws at
// positions that depend on those widths. No rows, or no font metrics, gives nullopt.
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
    // Headings are measured apart from keys, so a long heading can widen the panel but never
    // pushes the value column to the right.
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
    // With kw 50.5, gap 11, vw 70.2 and hpad 10, the columns need 131.7, rounded up to 132, and w
    // is 152. The values then start at x = 71.5.
    const std::uint32_t w = ceil_px(std::max(kw + gap + vw, heading_w)) + 2 * static_cast<std::uint32_t>(hpad);
    const std::uint32_t h = lm->line_height * static_cast<std::uint32_t>(rows.size()) + 2 * pad;
    Canvas c = Canvas::create(w, h, background, std::round(size_px * 0.5f));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float base = lm->ascent + static_cast<float>(pad) + static_cast<float>(i * lm->line_height);
        // A table drawn again for another item mostly repeats its labels, and often its values.
        const bool pair = rows[i].kind == TableRow::Kind::Pair;
        // Must pick the same weight the first pass laid the text out with: it goes into the key of
        // the kept pixels, and a mismatch could bring back a line drawn in another weight.
        const Weight first = pair ? Weight::Semibold : rows[i].bold ? Weight::Bold : Weight::Regular;
        draw_line_reusing(fonts_->drawn, theme_.halo, c, laid[i].first, rows[i].text, first, theme_.fg, hpad, base, size_px);
        if (pair)
            draw_line_reusing(fonts_->drawn, theme_.halo, c, laid[i].value, rows[i].value, Weight::Regular, theme_.fg, vx, base, size_px);
    }
    return c;
}

namespace {

// A number in [0, 4) that grows with the clockwise angle of (dx, dy) from straight up (dy < 0 is up),
// a quarter turn per unit. (0, 0) never occurs: samples sit off the centre.
float clockwise_pseudo_angle(float dx, float dy) {
    const float x = -dy, y = dx;  // up is the x axis, clockwise the y axis
    // Each branch covers one quarter: right gives 1, down 2 and left 3, while directions just
    // short of straight up approach 4.
    if (y >= 0) return x >= 0 ? y / (x + y) : 1.0f - x / (y - x);
    return x < 0 ? 2.0f - y / (-x - y) : 3.0f + x / (x - y);
}

}  // namespace

// Draws the disc on a transparent square of at least 8 pixels, averaging 16 samples per pixel for
// smooth edges. Emphasis, clamped to 0 to 1, raises the opacity of the empty part from 0.42 to
// 0.60 and of the filled part from 0.85 to 1.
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
    // A full turn ends at straight up, where the pseudo-angle starts over at 0, so a complete pie
    // gets 4, which no sample exceeds. At fraction 0 the limit is 0, and since no sample lies on
    // the vertical through the centre, none is filled.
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
                    // Grey is weighted by opacity, so that dividing by a below gives the colour
                    // unmixed with the transparent surroundings.
                    g += (full ? full_grey : empty_grey) * (full ? full_alpha : empty_alpha);
                }
            }
            // Pixels wholly outside the disc stay transparent, and skipping them avoids dividing 0
            // by 0.
            if (a / 16.0f <= 0.0f) continue;
            std::uint8_t* p = c.rgba.data() + (std::size_t{y} * s + x) * 4;
            // A dark pie without emphasis, in a pixel half filled and half empty, has a = 8 x 0.85
            // + 8 x 0.42 = 10.16 and g = 6.8, giving grey 171 and alpha 162.
            const auto grey = static_cast<std::uint8_t>(std::clamp(std::round(g / a * 255.0f), 0.0f, 255.0f));
            p[0] = p[1] = p[2] = grey;
            p[3] = static_cast<std::uint8_t>(std::clamp(std::round(a / 16.0f * 255.0f), 0.0f, 255.0f));
        }
    }
    return c;
}

}  // namespace kz::hud
