// The folder tree panel: a window of rows around the current folder with paging more-lines, folder
// icons, count pills and hit rectangles.
#include "hud/tree_panel.h"

#include <algorithm>
#include <cmath>

#include "hud/hud.h"
#include "hud/number_text.h"

namespace kz::hud {

TreeWindow tree_window(std::size_t n, std::size_t current, std::int64_t cap, std::int32_t page) {
    // Everything fits, so `page` has no effect and no more-lines are needed.
    if (static_cast<std::int64_t>(n) <= cap) return {0, n};
    // Two lines are set aside for the more-lines, even at an end of the list where only one is
    // drawn. `cap` must be at least 3 for a row to remain; render_tree sees to that.
    const std::int64_t win = cap - 2;
    // With n = 20, current = 10 and cap = 8, win is 6 and s0 is 10 - 3 = 7, so rows 7 to 12 show.
    // Near the ends the window stays full: current = 1 starts at 0, current = 19 at 14.
    const auto count = static_cast<std::int64_t>(n);
    const std::int64_t s0 =
        std::min(std::max(static_cast<std::int64_t>(current) - win / 2, std::int64_t{0}), count - win);
    // A page moves by a whole window from the centred start: in the same example page 1 starts at
    // 13, page 2 would start at 19 and is held at 14, and page -2 would start at -5 and becomes 0.
    const std::int64_t s1 = s0 + win * page;
    const std::int64_t start = s1 < 0 ? 0 : std::min(s1, count - win);
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(win)};
}

namespace {

int iround(float v) { return static_cast<int>(std::round(v)); }

// One line of the panel as it will be drawn.
struct Line {
    LaidOutLine text;
    Rgb colour;
    int text_offset = 0;          // from the icon column's origin
    int indent = 0;               // d: moves the icon and the pill
    // Points into the icons held by render_tree, which have to outlive the lines.
    const Icon* icon = nullptr;
    std::optional<LaidOutLine> count;
    std::optional<TreeHit> hit;
    bool current = false;
};

}  // namespace

std::optional<TreePanel> Hud::render_tree(std::span<const TreeRow> rows, std::uint32_t pad, Rgba background,
                                          std::int32_t available_height, std::int32_t page,
                                          std::optional<TreeHit> hover, float size_px) const {
    if (rows.empty()) return std::nullopt;
    const auto lm = line_metrics(size_px);
    if (!lm) return std::nullopt;
    // The counts are set smaller than the names: a size of 16 gives 11.52, and 6 is the least.
    const float cf = std::max(size_px * 0.72f, 6.0f);
    const auto lmc = line_metrics(cf);
    if (!lmc) return std::nullopt;

    const int rh = static_cast<int>(lm->line_height);
    const int hpad = iround(static_cast<float>(pad) * 1.7f);
    const auto icon_h = static_cast<std::uint32_t>(std::max(iround(size_px * 0.85f), 1));
    const int gap = std::max(iround(size_px * 0.4f), 3);
    const int indent_step = iround(size_px * 1.15f);
    const float max_name = size_px * 16.0f;
    const int pp = std::max(iround(cf * 0.45f), 2);
    const int ph = iround(cf * 1.25f);
    const int pg = std::max(iround(cf * 0.5f), 3);

    // 2. The window of rows shown.
    const std::int64_t cap =
        std::max<std::int64_t>((static_cast<std::int64_t>(available_height) - 2 * static_cast<std::int64_t>(pad)) / rh, 3);
    // The first row marked current wins; with none marked, the window centres on row 0.
    std::size_t current = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].current) {
            current = i;
            break;
        }
    const TreeWindow window = tree_window(rows.size(), current, cap, page);
    const std::size_t above = window.start;
    // Whatever lies outside the window on either side; a zero here or in `above` means that side
    // gets no more-line.
    const std::size_t below = rows.size() - window.start - window.shown;

    // 3. Icons; the icon column is as wide as the widest folder icon.
    const auto closed = icon::rasterize(icon::folder_closed_svg(), icon_h, theme_.fg);
    const auto open = icon::rasterize(icon::folder_open_svg(), icon_h, theme_.fg);
    const auto up = icon::rasterize(icon::folder_up_svg(), icon_h, theme_.fg);
    const auto more_above = icon::rasterize(icon::more_above_svg(), icon_h, theme_.dim);
    const auto more_below = icon::rasterize(icon::more_below_svg(), icon_h, theme_.dim);
    // An icon that could not be rasterized adds no width, and its rows are drawn without one. The
    // icons of the more-lines are not measured here.
    int iw = 0;
    for (const auto* i : {&closed, &open, &up})
        if (*i) iw = std::max(iw, static_cast<int>((*i)->width));

    // 4. The count column is sized over the whole list, so paging never changes it.
    int ccol = 0;
    // The optional tells a list without counts, which gets no column, from one whose largest count
    // is 0, which does.
    std::optional<std::uint64_t> largest;
    for (const TreeRow& row : rows)
        if (row.count) largest = std::max(largest.value_or(0), *row.count);
    if (largest) {
        // "9,999" sets a minimum, so lists with small counts share one column width.
        const float widest = std::max(measure(format_thousands(*largest), Weight::Regular, cf),
                                      measure("9,999", Weight::Regular, cf));
        ccol = pg + 2 * pp + static_cast<int>(std::ceil(widest));
    }

    // 5. The lines.
    std::vector<Line> lines;
    lines.reserve(window.shown + 2);
    auto more_line = [&](std::size_t n, const std::optional<Icon>& icon, TreeHit hit) {
        Line l;
        l.text = layout(std::to_string(n) + " more", Weight::Regular, size_px);
        l.colour = theme_.dim;
        l.text_offset = iw + gap;
        // The address is taken of the caller's optional, not of a copy, so it stays valid after
        // the lambda returns.
        l.icon = icon ? &*icon : nullptr;
        l.hit = hit;
        lines.push_back(std::move(l));
    };
    if (above > 0) more_line(above, more_above, TreeHit::more_above());
    for (std::size_t i = window.start; i < window.start + window.shown; ++i) {
        const TreeRow& row = rows[i];
        const Weight weight = row.current ? Weight::Semibold : Weight::Regular;
        Line l;
        l.text = layout(fit_text(row.name, weight, size_px, max_name), weight, size_px);
        // The cap on depth keeps the conversion to int in range and the product small enough for
        // ordinary font sizes.
        const int d = static_cast<int>(std::min<std::uint32_t>(row.depth, 1u << 16)) * indent_step;
        l.text_offset = iw + gap + d;
        l.current = row.current;
        // A placeholder's text is indented like a row's, but `indent` stays 0, so a pill on it
        // would sit at the column's origin.
        if (row.placeholder) {
            l.colour = theme_.dim;
        } else {
            l.colour = theme_.fg;
            l.indent = d;
            // The parent folder's icon takes precedence over the open state.
            const auto& icon = row.up ? up : (row.open != 0 ? open : closed);
            l.icon = icon ? &*icon : nullptr;
            // The index counts in the whole list, not in the window, so a hit names the same row
            // whatever the page.
            l.hit = TreeHit::row_at(static_cast<std::uint32_t>(i));
        }
        if (row.count) l.count = layout(format_thousands(*row.count), Weight::Regular, cf);
        lines.push_back(std::move(l));
    }
    if (below > 0) more_line(below, more_below, TreeHit::more_below());

    // 6. Size.
    int widest = 0;
    // text_offset already holds the icon column and the indentation, so a deep short name can
    // decide the width.
    for (const Line& l : lines) widest = std::max(widest, l.text_offset + static_cast<int>(std::ceil(l.text.width)));
    const int w = ccol + 2 * hpad + widest;
    const int h = rh * static_cast<int>(lines.size()) + 2 * static_cast<int>(pad);
    TreePanel panel;
    panel.canvas = Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), background,
                                  std::round(size_px * 0.5f));
    Canvas& c = panel.canvas;

    // 7. Drawing.
    const int tx = ccol + hpad;
    const int inset = iround(size_px * 0.35f);
    const float highlight_radius = std::round(size_px * 0.25f);
    int y = static_cast<int>(pad);
    for (const Line& l : lines) {
        // Rectangles span the panel's full width and follow one another without gaps; lines
        // without a hit, the placeholders, get none.
        if (l.hit)
            panel.hits.push_back({*l.hit, {0, static_cast<std::uint32_t>(std::max(y, 0)), static_cast<std::uint32_t>(w),
                                           static_cast<std::uint32_t>(rh)}});
        if (l.hit && hover && *hover == *l.hit)
            c.fill_round_rect(inset, y, w - 2 * inset, rh, theme_.fg, highlight_radius, 0.10f);
        // Drawn over the hover fill, so the current row under the pointer gets both. Both fills
        // come before the icon, pill and text so as to lie beneath them.
        if (l.current) c.fill_round_rect(inset, y, w - 2 * inset, rh, theme_.fg, highlight_radius, 0.14f);
        // Icons are aligned to the right edge of the icon column, which keeps their distance to
        // the text equal whatever their width.
        if (l.icon)
            draw_icon(theme_.halo, c, *l.icon, tx + l.indent + iw - static_cast<int>(l.icon->width),
                      y + (rh - static_cast<int>(l.icon->height)) / 2, size_px);
        if (l.count) {
            const int pw = static_cast<int>(std::ceil(l.count->width)) + 2 * pp;
            // The pill's right edge stays pg left of the icon column and moves with the
            // indentation; longer counts grow to the left.
            const int px = tx + l.indent - pg - pw;
            const int py = y + (rh - ph) / 2;
            c.fill_round_rect(px, py, pw, ph, theme_.halo, static_cast<float>(ph) / 2.0f, 0.85f);
            // A box of height cf is centred in the pill and the baseline lies one ascent of the
            // small font below its top: with ph = 15 and cf = 12, that is 1.5 plus the ascent.
            draw_line(theme_.halo, c, *l.count, theme_.fg, static_cast<float>(px + pp),
                      static_cast<float>(py) + static_cast<float>(ph - cf) * 0.5f + lmc->ascent, cf);
        }
        draw_line(theme_.halo, c, l.text, l.colour, static_cast<float>(tx + l.text_offset),
                  static_cast<float>(y) + lm->ascent, size_px);
        y += rh;
    }
    return panel;
}

}  // namespace kz::hud
