// The HUD overlay: its placement, and drawing the help or the inspector's tab into it.

#include "engine/panels/overlay.h"

#include <algorithm>
#include <cmath>

#include "engine/app_core.h"

namespace kz::engine::panels {

std::uint32_t panel_margin_px(std::optional<std::pair<std::uint32_t, std::uint32_t>> surface, float scale) {
    // For 1920 by 1080 at scale 2, 1.5 % of 1080 is 16.2, and the minimum of 20 wins. For 3840 by
    // 2160 at scale 1, 32.4 beats 10 and rounds to 32.
    const float margin = surface ? 0.015f * static_cast<float>(std::min(surface->first, surface->second)) : 12.0f;
    return static_cast<std::uint32_t>(std::max(std::lround(std::max(margin, 10.0f * scale)), 1L));
}

std::uint32_t overlay_max_width(std::uint32_t surface_width, std::uint32_t margin, float scale) {
    // Signed 64-bit arithmetic keeps a surface narrower than its margins from wrapping round:
    // width 0 with margin 12 gives -24, raised to 1.
    const std::int64_t inside = std::max<std::int64_t>(std::int64_t{surface_width} - 2 * std::int64_t{margin}, 1);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(std::lround(440.0f * scale), inside));
}

// With width 1000, margin 20, scale 1, a panel 300 wide and a centred line of 400 by 30, the panel
// starts at 680 and the line spans 300 to 700. They overlap, so the offset is 30 + 6 = 36. Aligned
// left, the line ends at 420 and the offset is 0.
std::uint32_t overlay_offset(std::uint32_t surface_width, std::uint32_t margin, float scale, std::uint32_t panel_width,
                             std::optional<std::pair<std::uint32_t, std::uint32_t>> info_line, std::uint8_t align) {
    if (!info_line || info_line->first == 0) return 0;
    // Doubles let `panel_left` go below zero when the panel is wider than the space, where
    // unsigned values would wrap.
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
        // Any value other than 0 and 1 is laid out as right-aligned.
        default:
            line_left = std::max(w - m - lw, 0.0);
            break;
    }
    const double line_right = line_left + lw;
    // Tests horizontal overlap only, with the gap added on both sides, so a line that ends just
    // short of the panel still pushes it down.
    if (line_left < w - m + gap && panel_left < line_right + gap)
        return info_line->second + static_cast<std::uint32_t>(std::lround(gap));
    return 0;
}

}  // namespace kz::engine::panels

namespace kz::engine {

namespace {

// The row is taken by value so that its strings can be moved out. Heading and text rows use only
// the label; their value is dropped.
hud::TableRow table_row(panels::DetailRow row) {
    using Kind = panels::DetailRow::Kind;
    switch (row.kind) {
        case Kind::Heading:
            return hud::TableRow::heading(std::move(row.label), true);
        case Kind::Text:
            return hud::TableRow::heading(std::move(row.label), false);
        case Kind::Pair:
            break;
    }
    return hud::TableRow::pair(std::move(row.label), std::move(row.value));
}

// The title comes first and in bold, even when there are no lines, so a panel with nothing to say
// still yields its title.
std::vector<hud::ParagraphLine> paragraph(std::string_view title, const std::vector<std::string>& lines) {
    std::vector<hud::ParagraphLine> out;
    out.reserve(lines.size() + 1);
    out.push_back({std::string(title), hud::Weight::Bold});
    for (const auto& line : lines) out.push_back({line, hud::Weight::Regular});
    return out;
}

}  // namespace

// The renderer's layer is cleared only when an overlay was up, but a draw follows in either case.
void AppCore::clear_overlay() {
    if (surface.renderer && panels.overlay_drawn) surface.renderer->set_overlay(std::nullopt, 0, 0);
    panels.overlay_drawn = false;
    panels.overlay_item.reset();
    draw();
}

// Rebuilds the overlay for the help or the open inspector tab, places it and draws. Help takes
// precedence over the inspector. Several paths return early and leave the previous overlay and its
// record untouched, so removing one takes `clear_overlay`.
void AppCore::show_overlay() {
    if (panels.panels_hidden) return;
    if (panels.help ? panels.shell_help : panels.inspector != InspectorTab::None && panels.shell_side_panels) {
        // The shell draws this panel itself: nothing of ours may stay under it.
        if (panels.overlay_drawn)
            clear_overlay();
        else
            draw();
        return;
    }
    if (!panels.help && panels.inspector == InspectorTab::None) return;

    const float s = surface.scale;
    const auto size = surface_size();
    const hud::Theme& theme = panels.hud.theme();
    const auto background = theme.bg_for_opacity(prefs.settings.info_opacity);
    const std::uint32_t margin = panels::panel_margin_px(size, s);
    const std::uint32_t width = size ? size->first : 0;
    const std::uint32_t max_width = panels::overlay_max_width(width, margin, s);
    // Without a surface the height is taken as 0 and the limit becomes 1, never negative.
    const std::int32_t max_height =
        static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{size ? size->second : 0} - 2 * margin, 1));
    const auto inset = static_cast<std::uint32_t>(std::max(std::lround(7.0f * s), 2L));
    const float font = std::max(15.0f * s, 8.0f);

    const auto item = content.displayed;
    std::optional<hud::Canvas> bitmap;
    if (panels.help) {
        if (panels.hud) {
            std::vector<hud::ShortcutSection> sections;
            for (auto& section : help_panel()) {
                hud::ShortcutSection out{std::move(section.title), {}};
                for (auto& [label, keys] : section.rows) out.rows.push_back({std::move(label), std::move(keys)});
                sections.push_back(std::move(out));
            }
            bitmap = panels.hud->render_shortcuts(sections, background, max_height, std::max(15.0f * s, 10.0f));
        }
    } else {
        switch (panels.inspector) {
            case InspectorTab::Details: {
                // Runs before the HUD check, so the details are requested even when no HUD can
                // draw them, and before `exif_rows` builds the table.
                if (item) ensure_exif_cached(*item);
                if (!panels.hud) break;
                std::vector<hud::TableRow> rows;
                for (auto& row : exif_rows()) rows.push_back(table_row(std::move(row)));
                bitmap = panels.hud->render_table(rows, inset, background, font);
                break;
            }
            case InspectorTab::Text: {
                if (!pipeline.current_meta) return;  // a failed item keeps the last panel
                // Asked for before the lines are built, so that the panel's text can already
                // reflect the scan just requested.
                ensure_text_scan();
                if (!panels.hud) break;
                const auto lines = paragraph(panels::TextPanel::kTitle, text_panel().lines());
                bitmap = panels.hud->render_paragraph(lines, inset, background, max_width, max_height, font);
                break;
            }
            case InspectorTab::Description: {
                if (!pipeline.current_meta) return;
                // With the setting off, opening the tab starts no description, and the panel shows
                // whatever state it is in.
                if (prefs.settings.describe_auto) ensure_describe_scan();
                if (!panels.hud) break;
                const auto lines = paragraph(panels::DescribePanel::kTitle, describe_panel().lines());
                bitmap = panels.hud->render_paragraph(lines, inset, background, max_width, max_height, font);
                break;
            }
            case InspectorTab::None:
                break;
        }
    }
    if (!bitmap) return;  // the last overlay stays

    std::optional<std::pair<std::uint32_t, std::uint32_t>> line;
    // Only a line the engine drew itself takes up room on the canvas; one drawn by the shell never
    // moves the overlay.
    if (panels.info_line_drawn && !panels.shell_info_line) line = panels.info_line_size;
    const std::uint32_t offset = panels::overlay_offset(width, margin, s, bitmap->width, line,
                                                        static_cast<std::uint8_t>(prefs.settings.info_line_align));
    // The offset is added to the vertical margin only: a margin of 20 and an offset of 36 put the
    // overlay 56 pixels down, still 20 from the side.
    if (surface.renderer)
        surface.renderer->set_overlay(render::OverlayBitmap{bitmap->rgba, bitmap->width, bitmap->height}, margin,
                                      margin + offset);
    // Recorded even without a renderer, which is why `clear_overlay` checks for both.
    panels.overlay_drawn = true;
    panels.overlay_item = item;
    draw();
}

}  // namespace kz::engine
