/*
 * Turns symbol names and raw RGBA bytes into Qt images. Icons and labels both end in
 * symbol_pixmap, which scales the logical height to device pixels and asks rasterized for the
 * image; that looks in a shared cache, then tries a ready-made mask, then rasterises the SVG.
 * SymbolEngine does this whenever its icon is painted, while SymbolLabel keeps the resulting
 * pixmap until its palette, scale or content changes. Layout needs no drawing, since symbol_size
 * reads the proportions from the SVG text. The cache has no lock, so all of this must stay on one
 * thread.
 */
#include "shell/look/symbols.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "bridge/app_core_handle.h"
#include "hud/icon.h"
#include "shell/look/symbol_masks.h"

namespace kz::shell {
namespace {

// Indexed by code minus 1, so the order is part of the contract. Codes may share a drawing: 1 and
// 15 both give speaker.slash.fill.
constexpr std::string_view kToastSymbols[] = {
    "speaker.slash.fill", "speaker.wave.1.fill", "photo.badge.checkmark", "arrow.uturn.backward",
    "trash.fill",         "trash",               "pin.fill",              "pin.slash.fill",
    "rotate.left",        "rotate.right",        "doc.on.doc",            "captions.bubble.fill",
    "captions.bubble",    "speaker.wave.2.fill", "speaker.slash.fill",
};
// One symbol for each toast icon after None, in the order of its codes.
static_assert(std::size(kToastSymbols) == std::to_underlying(hud::ToastIcon::NoAudioChange));

// A mask in an opaque colour as the rasteriser hands out a one-colour drawing: straight RGBA, the
// colour wherever the drawing covers the pixel at all, nothing elsewhere.
QImage coloured_mask(const SymbolMask& mask, QColor colour) {
    QImage image(static_cast<int>(mask.width), static_cast<int>(mask.height), QImage::Format_RGBA8888);
    const std::uint8_t r = static_cast<std::uint8_t>(colour.red()), g = static_cast<std::uint8_t>(colour.green()),
                       b = static_cast<std::uint8_t>(colour.blue());
    // One coverage byte per pixel, rows following each other without padding, so a single running
    // pointer serves the whole image.
    const std::uint8_t* coverage = mask.coverage;
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* px = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, px += 4) {
            const std::uint8_t a = *coverage++;
            px[0] = a ? r : 0;
            px[1] = a ? g : 0;
            px[2] = a ? b : 0;
            px[3] = a;
        }
    }
    return image;
}

// Rasterised symbols by name, pixel height and colour: each drawing is rasterised once.
QImage rasterized(std::string_view name, int height_px, QColor colour) {
    // Holds null images too: a name that could not be drawn is not tried again until the cache is
    // emptied.
    static QHash<QString, QImage> cache;
    if (height_px < 1) return {};
    // The height is in device pixels, and the colour is hexadecimal with its alpha, so one symbol
    // in two opacities takes two entries: opaque mid-grey trash at 32 pixels is
    // "trash/32/ff808080".
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + '/' +
                        QString::number(height_px) + '/' + QString::number(colour.rgba(), 16);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QImage image;
    if (const auto mask = symbol_mask(name, static_cast<std::uint32_t>(height_px))) {
        // Rasterised when the viewer was built: painting it needs no SVG plugin.
        image = coloured_mask(*mask, colour);
    } else if (const auto svg = hud::icon::named_svg(name)) {
        // Rgb carries no alpha, so the SVG is drawn opaque and a translucent colour is applied
        // afterwards.
        const hud::Rgb rgb{static_cast<std::uint8_t>(colour.red()), static_cast<std::uint8_t>(colour.green()),
                           static_cast<std::uint8_t>(colour.blue())};
        if (auto icon = hud::icon::rasterize(*svg, static_cast<std::uint32_t>(height_px), rgb)) {
            image = image_from_rgba(icon->width, icon->height, icon->rgba);
            if (colour.alpha() < 255 && !image.isNull()) {
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QPainter p(&image);
                // DestinationIn keeps the drawing and multiplies its alpha by the fill's: at a
                // colour alpha of 128, a fully covered pixel ends at 128 and an empty one stays
                // empty.
                p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                p.fillRect(image.rect(), QColor(0, 0, 0, colour.alpha()));
            }
        }
    }
    // Tested before the insert, so the cache peaks at 513 entries. Images already handed out
    // survive the clearing, because QImage shares its pixels by reference count.
    if (cache.size() > 512) cache.clear();  // many sizes and colours: start again rather than grow
    cache.insert(key, image);
    return image;
}

// The colour of a symbol: a fixed one, or the application palette's role at the moment of painting.
QColor colour_now(const std::optional<QColor>& fixed, QPalette::ColorRole role) {
    return fixed ? *fixed : QGuiApplication::palette().color(QPalette::Active, role);
}

// Draws one symbol for a QIcon, which owns the engine. It stores no pixels, only what to draw, so
// size, scale and palette colour are settled at each paint.
class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(std::string_view name, std::optional<QColor> colour, QPalette::ColorRole role)
        : name_(name), colour_(colour), role_(role) {}

    // The rectangle's height picks the raster size, and a symbol too wide for it is then shrunk on
    // both sides. A 40 x 20 symbol in a 20 x 20 rectangle is halved to 20 x 10 and drawn 5 below
    // the top.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pm = symbol_pixmap(name_, rect.height(), dpr, colour_for(mode));
        if (pm.isNull()) return;
        const QSizeF logical = pm.deviceIndependentSize();
        QSizeF fitted = logical;
        if (fitted.width() > rect.width()) fitted *= rect.width() / fitted.width();
        const QRectF target(rect.x() + (rect.width() - fitted.width()) / 2.0,
                            rect.y() + (rect.height() - fitted.height()) / 2.0, fitted.width(), fitted.height());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(target, pm, QRectF(pm.rect()));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new QPixmap has undefined contents; without this, whatever was in memory would show
        // around the symbol.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // Accepts the whole requested box, whatever the symbol's proportions, since paint centres the
    // drawing inside it.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new SymbolEngine(name_, colour_, role_); }
    QString key() const override { return QStringLiteral("kz-symbol"); }

private:
    QColor colour_for(QIcon::Mode mode) const {
        const QColor colour = colour_now(colour_, role_);
        if (mode != QIcon::Disabled) return colour;
        QColor faded = colour;
        faded.setAlphaF(faded.alphaF() * 0.4f);
        return faded;
    }

    std::string_view name_;  // the table's own text, alive for the process
    std::optional<QColor> colour_;  // none: the palette's role when painted
    QPalette::ColorRole role_;
};

// Returns null for a name without a drawing. The binary search relies on symbol_names being
// sorted; in an unsorted list, names that exist could be missed.
const std::string_view* table_name(std::string_view name) {
    if (!hud::icon::named_svg(name)) return nullptr;
    // Keep the table's own name: it lives for the process, the caller's text may not.
    const auto names = hud::icon::symbol_names();
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    return at == names.end() || *at != name ? nullptr : &*at;
}

}  // namespace

std::optional<std::string_view> toast_symbol(std::int64_t code) {
    // Rejects bad codes before the subtraction below: 0 would otherwise index -1. Code 3 reads
    // entry 2, photo.badge.checkmark.
    if (code < 1 || code > static_cast<std::int64_t>(std::size(kToastSymbols))) return std::nullopt;
    return kToastSymbols[code - 1];
}

QIcon symbol_icon(std::string_view name, QColor colour) {
    const std::string_view* kept = table_name(name);
    // The role is only a filler here, as a fixed colour takes precedence in colour_now.
    return kept ? QIcon(new SymbolEngine(*kept, colour, QPalette::ButtonText)) : QIcon();
}

QIcon palette_symbol_icon(std::string_view name, QPalette::ColorRole role) {
    const std::string_view* kept = table_name(name);
    return kept ? QIcon(new SymbolEngine(*kept, std::nullopt, role)) : QIcon();
}

QPixmap symbol_pixmap(std::string_view name, int height, qreal dpr, QColor colour) {
    if (height < 1) return {};
    // Ratios below 1 are raised to 1. Rounding to whole pixels can shift the logical height a
    // little: 15 at 1.5 is 22.5, drawn 23 pixels high, which is about 15.33 logical.
    const qreal ratio = std::max<qreal>(dpr, 1.0);
    const QImage image = rasterized(name, static_cast<int>(std::lround(height * ratio)), colour);
    if (image.isNull()) return {};
    QPixmap pm = QPixmap::fromImage(image);
    pm.setDevicePixelRatio(ratio);
    return pm;
}

QSize symbol_size(std::string_view name, int height) {
    const auto svg = hud::icon::named_svg(name);
    if (!svg || height < 1) return {};
    // The table's drawings open with <svg ... width="W" height="512" ...>.
    const auto number = [&](std::string_view attribute) -> std::optional<double> {
        const auto at = svg->find(attribute);
        if (at == std::string_view::npos) return std::nullopt;
        // Parsing starts just after the opening quote and stops by itself at the closing one.
        // from_chars ignores the locale, so a decimal point is read the same everywhere.
        const char* first = svg->data() + at + attribute.size();
        double value = 0;
        const auto [end, ec] = std::from_chars(first, svg->data() + svg->size(), value);
        if (ec != std::errc() || end == first || value <= 0) return std::nullopt;
        return value;
    };
    // The leading space keeps attributes such as stroke-width from matching, and find takes the
    // first match, which is the opening tag's.
    const auto w = number(" width=\"");
    const auto h = number(" height=\"");
    if (!w || !h) return {};
    // A drawing 640 wide and 512 high asked for at 16 gives 640 x 16 / 512 = 20, so 20 x 16. A
    // very narrow one still gets a width of 1.
    return QSize(std::max(1, static_cast<int>(std::lround(*w * height / *h))), height);
}

SymbolLabel::SymbolLabel(QWidget* parent) : QLabel(parent) {}

// Only the pointer to the name is kept and it is read again at paint time, so the text must
// outlive the label; a string literal does.
void SymbolLabel::set_symbol(const char* name, int height, Colour colour, QSize box) {
    name_ = name;
    height_ = height;
    colour_ = std::move(colour);
    drawn_ = {};
    clear();
    setFixedSize(box.isEmpty() ? symbol_size(name, height) : box);
    update();
}

void SymbolLabel::set_picture(const QPixmap& picture, QSize size) {
    // A null name is what sends paintEvent back to QLabel's own drawing.
    name_ = nullptr;
    drawn_ = {};
    setPixmap(picture);
    setFixedSize(size);
}

void SymbolLabel::paintEvent(QPaintEvent* event) {
    if (!name_) return QLabel::paintEvent(event);
    const qreal dpr = devicePixelRatioF();
    // Compared with the raised ratio because symbol_pixmap never sets one below 1; against a raw
    // 0.8 the test would fail, and the symbol be fetched again, at every paint.
    if (drawn_.isNull() || drawn_.devicePixelRatio() != std::max<qreal>(dpr, 1.0))
        drawn_ = symbol_pixmap(name_, height_, dpr, colour_ ? colour_(palette()) : palette().color(foregroundRole()));
    if (drawn_.isNull()) return;
    const QSizeF size = drawn_.deviceIndependentSize();
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), drawn_);
}

void SymbolLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) drawn_ = {};  // drawn again in the new colour when painted
    QLabel::changeEvent(event);
}

QImage image_from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
    // The limit keeps the int casts below in range.
    if (width == 0 || height == 0 || width > 32768 || height > 32768) return {};
    // Widened to size_t before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32
    // bits.
    if (rgba.size() != std::size_t{width} * height * 4) return {};
    const QImage view(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                      static_cast<qsizetype>(width) * 4, QImage::Format_RGBA8888);
    return view.copy();  // the image owns its pixels; the vector may go
}

QImage load_door_artwork() {
    using H = bridge::AppCoreHandle;
    return image_from_rgba(H::door_art_width(), H::door_art_height(), H::door_art_rgba());
}

const QImage& door_artwork() {
    // Built at the first call rather than at process start, and the reference stays valid for
    // later callers.
    static const QImage art = load_door_artwork();
    return art;
}

const QImage& fire_artwork() {
    using H = bridge::AppCoreHandle;
    static const QImage art = image_from_rgba(H::fire_art_width(), H::fire_art_height(), H::fire_art_rgba());
    return art;
}

}  // namespace kz::shell
