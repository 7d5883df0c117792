#pragma once
// Where the window's overlays go: pure functions of the content size, the margin to the window's
// edges and the info line's frame, so the layout is tested without widgets. All in logical pixels,
// frames in the root view's coordinates. Also which layers show for an observed state.

#include <cstdint>
#include <optional>

#include <QRectF>
#include <QSize>
#include <QSizeF>

#include "shell/observed_state.h"

namespace kz::shell {

// The margin between the window's edges and the overlays.
inline constexpr qreal kOverlayEdge = 24;
// The root view's smallest size; the window keeps it.
inline constexpr QSize kMinimumContentSize{520, 360};

struct RootGeometry {
    QSizeF content;               // the whole view (the canvas's size)
    qreal edge = kOverlayEdge;
    bool info_line_visible = false;
    QRectF info_line;             // the info line's last frame; kept while it is hidden
    std::optional<QRectF> subtitle;  // the subtitle line the canvas draws, while one shows
    qreal top_inset = 0;          // the glass toolbar's band over the top of the content, while it shows
};

// Whether a panel's frame runs into the info line horizontally (8 of slack either side); false
// while the info line is hidden or either frame is empty. Heights are not compared.
bool overlaps_info_line(const RootGeometry& g, const QRectF& panel);
// The tallest a side panel may be: the content less two edges (at least 120), and when it overlaps
// the info line, no lower than two edges above the info line's top (still at least 120).
qreal panel_max_height(const RootGeometry& g, const QRectF& panel);
// The room of the door card: the content less two edges each way, never negative.
QSizeF door_card_area(const RootGeometry& g);
// How far above the bottom the toast, the play hint and the full-screen hint sit: one edge above
// the info line's top while it shows, else one edge; and while a subtitle line shows in the lower
// half, half an edge above its top at least, so that a toast never covers the line (nor "Subtitles on" the subtitle
// it announces).
qreal toast_bottom_inset(const RootGeometry& g);
// Where the scan pill's top sits: one edge below the top, or below the glass toolbar's band.
qreal scan_pill_top(const RootGeometry& g);
// The widest a side panel may be: the content less 80, at least 280.
qreal side_panel_max_width(const RootGeometry& g);
// The widest the leading (folders, thumbnails) and the trailing (inspector) panel may be. Alone,
// each has side_panel_max_width. When both show and the widths they want do not fit side by side
// between the edges, one edge apart, the leading one keeps what it wants up to half that room and
// the trailing one has the rest, so neither covers the other.
struct SidePanelWidths {
    qreal leading = 0;
    qreal trailing = 0;
};
SidePanelWidths side_panel_widths(const RootGeometry& g, bool both_shown, qreal trailing_wants, qreal leading_wants);

// Which layers an observed state shows (the motion of the cards and pills aside).
struct LayersShown {
    bool scrim = false;
    bool empty_state = false;
    bool door = false;
    bool decode_error = false;
    bool inspector = false;
    bool tree = false;    // the left pane shows the folder tree...
    bool thumbs = false;  // ...or, only when the tree is off, the thumbnails
    bool scan_pill = false;
    bool info_line = false;
    bool play_hint = false;
    bool toast = false;
    bool fullscreen_hint = false;
    bool help = false;
    bool operator==(const LayersShown&) const = default;
};
LayersShown layers_shown(const ObservedState& s);

// Where the info line sits along the bottom: 0 leading, 1 centred, anything else trailing.
enum class InfoLineAlign { Leading, Centre, Trailing };
InfoLineAlign info_line_align(std::int64_t value);

}  // namespace kz::shell
