#pragma once
// The shell's symbols and built-in artwork as Qt images. Symbols are the single-colour drawings of
// hud::icon's table, rasterised by hud::icon::rasterize through a QIconEngine once per pixel size,
// device pixel ratio and colour; the artwork (the archive door and the decode-error picture) is
// converted from the core's RGBA once per process. GUI thread only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace kz::shell {

// The symbol name of a toast's icon code; none for 0 and every code outside 1..15.
std::optional<std::string_view> toast_symbol(std::int64_t code);

// An icon drawing the named symbol in `colour`; a null icon for a name not in the table. Painted
// into a rectangle, the symbol keeps its aspect ratio and is centred.
QIcon symbol_icon(std::string_view name, QColor colour);

// The named symbol `height` logical pixels high at `dpr` (its device pixel ratio set), in `colour`;
// a null pixmap for an unknown name or a height below 1.
QPixmap symbol_pixmap(std::string_view name, int height, qreal dpr, QColor colour);

// The core's RGBA (straight alpha, rows top to bottom) as an image; a null image when a size is 0
// or the byte count is not width x height x 4.
QImage image_from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

// The door and decode-error artwork, built once (a failed build is not retried); null when the core
// has none. `load_door_artwork` builds the door afresh, without the cache.
const QImage& door_artwork();
const QImage& fire_artwork();
QImage load_door_artwork();

}  // namespace kz::shell
