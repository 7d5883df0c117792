/*
 * Turns a snapshot of the window's content size and info line frame into limits and offsets, and
 * the observed flags into a set of layers, keeping no state between calls. The root view must
 * place the info line before it asks for panel heights or the toast inset, since both read that
 * frame. Floors keep panel limits usable when the window is small.
 */
#include "shell/overlays/root_geometry.h"

#include <algorithm>

namespace kz::shell {
namespace {

constexpr qreal kLeastPanelHeight = 120;
constexpr qreal kInfoLineSlack = 8;

// Written as negated comparisons so that a NaN width or height counts as empty too.
bool empty(const QRectF& r) { return !(r.width() > 0) || !(r.height() > 0); }

}  // namespace

bool overlaps_info_line(const RootGeometry& g, const QRectF& panel) {
    if (!g.info_line_visible || empty(g.info_line) || empty(panel)) return false;
    // Strict on both sides: with the line's left at 300, a panel ending at 292 is clear and one at
    // 293 overlaps.
    return panel.right() > g.info_line.left() - kInfoLineSlack && panel.left() < g.info_line.right() + kInfoLineSlack;
}

qreal panel_max_height(const RootGeometry& g, const QRectF& panel) {
    qreal h = std::max(g.content.height() - 2 * g.edge, kLeastPanelHeight);
    // With content 600 high and edge 24, a line top of 540 lowers 552 to 492; a top of 150 gives
    // 102, raised to 120.
    if (overlaps_info_line(g, panel)) h = std::max(std::min(h, g.info_line.top() - 2 * g.edge), kLeastPanelHeight);
    return h;
}

QSizeF door_card_area(const RootGeometry& g) {
    return {std::max(g.content.width() - 2 * g.edge, 0.0), std::max(g.content.height() - 2 * g.edge, 0.0)};
}

qreal toast_bottom_inset(const RootGeometry& g) {
    qreal inset = g.edge;
    if (g.info_line_visible && !empty(g.info_line)) inset = g.content.height() - g.info_line.top() + g.edge;
    // A line in the lower half (one moved to the top is out of the toast's way).
    if (g.subtitle && !empty(*g.subtitle) && g.subtitle->center().y() > g.content.height() / 2)
        inset = std::max(inset, g.content.height() - g.subtitle->top() + g.edge / 2);
    return inset;
}

qreal scan_pill_top(const RootGeometry& g) { return std::max(g.top_inset, 0.0) + g.edge; }

qreal side_panel_max_width(const RootGeometry& g) { return std::max(g.content.width() - 80, 280.0); }

SidePanelWidths side_panel_widths(const RootGeometry& g, bool both_shown, qreal trailing_wants, qreal leading_wants) {
    const qreal alone = side_panel_max_width(g);
    if (!both_shown) return {alone, alone};
    const qreal room = std::max(g.content.width() - 3 * g.edge, 2.0);
    // The clamp bounds stay in order because the upper one is at least 280.
    const qreal leading = std::clamp(leading_wants, 1.0, alone);
    const qreal trailing = std::clamp(trailing_wants, 1.0, alone);
    if (leading + trailing <= room) return {alone, alone};
    // In a room of 928, wants of 700 and 300 give 628 and 300: the leading panel passes half when
    // the trailing one leaves space. Wants of 600 and 500 give 464 each.
    const qreal lead = std::min(leading, std::max(room - trailing, room / 2));
    return {lead, room - lead};
}

LayersShown layers_shown(const ObservedState& s) {
    LayersShown l;
    const bool help = s.help_visible.get();
    l.scrim = s.glass_toolbar.get() && !s.speed_mode_fullscreen.get() && s.glass_top_inset_points.get() > 1;
    l.empty_state = s.open_panel_visible.get() && !help;
    l.door = s.door_visible.get();
    l.decode_error = !s.decode_error.get().empty() && !help;
    l.inspector = s.inspector_visible.get();
    l.tree = s.tree_visible.get();
    l.thumbs = s.thumbs_visible.get() && !l.tree;
    l.scan_pill = s.scan_pill_visible.get();
    // The bar in it stays while it is being used.
    l.info_line = s.info_line_visible.get() || s.video_controls_visible.get();
    l.toast = s.toast_visible.get();
    // The toast and the play hint sit in the same place: a toast takes the hint's.
    l.play_hint = s.play_hint_visible.get() && !l.toast;
    l.fullscreen_hint = s.fullscreen_hint_visible.get();
    l.help = help;
    return l;
}

InfoLineAlign info_line_align(std::int64_t value) {
    if (value == 0) return InfoLineAlign::Leading;
    if (value == 1) return InfoLineAlign::Centre;
    return InfoLineAlign::Trailing;
}

}  // namespace kz::shell
