#pragma once
// The shell's symbols and built-in artwork as Qt images. Symbols are the single-colour drawings of
// hud::icon's table, rasterised by hud::icon::rasterize through a QIconEngine once per pixel size,
// device pixel ratio and colour; the artwork (the archive door and the decode-error picture) is
// converted from the core's RGBA once per process. GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>

namespace kz::shell {

// The symbol name of a toast's icon code (a hud::ToastIcon); none for 0 and every code outside 1..15.
std::optional<std::string_view> toast_symbol(std::int64_t code);

// An icon drawing the named symbol in `colour`; a null icon for a name not in the table. Painted
// into a rectangle, the symbol keeps its aspect ratio and is centred.
QIcon symbol_icon(std::string_view name, QColor colour);
// The same in the application palette's `role` colour as it is when the icon is painted: it follows
// every change of palette (a switch of theme) without being made again.
QIcon palette_symbol_icon(std::string_view name, QPalette::ColorRole role = QPalette::ButtonText);

// The named symbol `height` logical pixels high at `dpr` (its device pixel ratio set), in `colour`;
// a null pixmap for an unknown name or a height below 1.
QPixmap symbol_pixmap(std::string_view name, int height, qreal dpr, QColor colour);
// The logical size symbol_pixmap gives the symbol at `height`, read from the drawing's own size
// without drawing it (drawing loads the SVG plugin); empty for an unknown name or a height below 1.
QSize symbol_size(std::string_view name, int height);

// A label showing one symbol, drawn at its first paint and again after a palette or scale change:
// drawing loads the SVG plugin, which a window whose cards never show must not pay for at start-up.
// It keeps the symbol's room from the start. Without a symbol it is a plain label (a picture).
class SymbolLabel final : public QLabel {
public:
    using Colour = std::function<QColor(const QPalette&)>;
    explicit SymbolLabel(QWidget* parent = nullptr);
    // The named symbol `height` high, centred in `box` (empty: the symbol's own size), in the colour
    // `colour` picks from the label's palette.
    void set_symbol(const char* name, int height, Colour colour, QSize box = {});
    // The label's own picture instead of a symbol.
    void set_picture(const QPixmap& picture, QSize size);
    bool symbol_drawn() const { return !drawn_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const char* name_ = nullptr;
    int height_ = 0;
    Colour colour_;
    QPixmap drawn_;
};

// The core's RGBA (straight alpha, rows top to bottom) as an image; a null image when a size is 0
// or the byte count is not width x height x 4.
QImage image_from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

// The door and decode-error artwork, built once (a failed build is not retried); null when the core
// has none. `load_door_artwork` builds the door afresh, without the cache.
const QImage& door_artwork();
const QImage& fire_artwork();
QImage load_door_artwork();

}  // namespace kz::shell
