/*
 * Lays out the start screen, the archive door card and the decode error card, and paints the
 * gradient at the top of the window. The cards follow one pattern: a setter stores or passes on
 * the content, then sizes and pictures are worked out from it, the font, the palette and the
 * screen's scale, and the widget is resized to fit. Change events run the same derivation again,
 * so content need not be set twice. Presses leave through the callbacks given at construction.
 */
#include "shell/overlays/cards.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/look/symbols.h"

namespace kz::shell {
namespace {

// Two less than the font's line height, but at least 8: a height of 17 gives 15, and one of 9
// gives 8.
int text_symbol_height(const QFont& font) { return std::max(QFontMetrics(font).height() - 2, 8); }

// The 36-high title row of a card: its text in the headline style, centred.
QLabel* card_title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(text_font(parent->font(), TextStyle::Headline));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedHeight(36);
    // Plain text keeps a title that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// --- start screen ---

CardButton::CardButton(const char* symbol, const QString& title, std::function<void()> pressed, QWidget* parent)
    : PanelFrame(18, 0.92, parent), pressed_(std::move(pressed)), icon_(new SymbolLabel(this)),
      keys_(new ShortcutView(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(0);
    auto* label = new QLabel(title, this);
    label->setFont(text_font(font(), TextStyle::Callout));
    label->setContentsMargins(8, 0, 0, 0);
    row->addWidget(icon_);
    row->addWidget(label);
    row->addSpacing(14);
    // The stretch takes up the width that equalise adds to the narrower button, so its key caps
    // stay at the right edge.
    row->addStretch(1);
    row->addWidget(keys_);
    setCursor(Qt::PointingHandCursor);
    glow_ = new HoverGlow(this);
    icon_->set_symbol(symbol, text_symbol_height(text_font(font(), TextStyle::Callout)),
                      [](const QPalette& p) { return p.color(QPalette::WindowText); });
}

void CardButton::set_shortcut(std::string_view shortcut) {
    keys_->set_shortcut(shortcut);
    // A hidden view takes no room in the layout, so this can change natural_width; whoever sets a
    // shortcut has to equalise the buttons afterwards.
    keys_->setVisible(!keys_->empty());
}

// Asks the layout and not the widget, so a width fixed by an earlier equalise does not affect the
// answer. The layout's hint leaves out the widget's own contents margins, which are added here.
int CardButton::natural_width() const {
    return layout()->sizeHint().width() + contentsMargins().left() + contentsMargins().right();
}

// Acts on release, so a press can be called off by dragging out of the button before letting go.
void CardButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled() || !rect().contains(event->position().toPoint())) return;
    if (pressed_) pressed_();
}

EmptyStateView::EmptyStateView(std::function<void(std::string_view)> menu_action, QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Each button keeps its own copy of menu_action, as the parameter ends with the constructor.
    // It must hold a function: the lambdas call it without a test.
    file_ = new CardButton("doc", QStringLiteral("Open File"), [menu_action] { menu_action("open_file"); }, this);
    folder_ = new CardButton("folder", QStringLiteral("Open Folder"), [menu_action] { menu_action("open_folder"); }, this);
    auto* column = new QVBoxLayout(this);
    // The buttons' bounds include a shadow margin, so it is taken off here to leave 48 between the
    // view's edge and the visible panel.
    column->setContentsMargins(48 - PanelFrame::kShadowMargin, 48 - PanelFrame::kShadowMargin,
                               48 - PanelFrame::kShadowMargin, 48 - PanelFrame::kShadowMargin);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(file_, 0, Qt::AlignHCenter);
    // Two shadow margins meet in this gap, the file button's lower and the folder button's upper,
    // so both are taken off the 24. Below the folder button there is only one.
    column->addSpacing(24 - 2 * PanelFrame::kShadowMargin);
    column->addWidget(folder_, 0, Qt::AlignHCenter);
    column->addSpacing(18 - PanelFrame::kShadowMargin);
    auto* hint = new QLabel(QStringLiteral("or drag and drop here"), this);
    hint->setFont(text_font(font(), TextStyle::Callout));
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, secondary_text(palette()));
    hint->setPalette(pal);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    set_shortcuts("", "");
}

void EmptyStateView::set_shortcuts(std::string_view open_file, std::string_view open_folder) {
    // The minimum width is 0 until equalise first fixes it, so the first call goes through even
    // when the shortcuts already match.
    if (open_file == file_->keys().shortcut() && open_folder == folder_->keys().shortcut() && file_->minimumWidth() > 0)
        return;
    file_->set_shortcut(open_file);
    folder_->set_shortcut(open_folder);
    equalise();
}

// Gives both buttons the wider one's width: natural widths of 180 and 204 make both 204. It has to
// run after anything that changes what a button holds or how its text measures.
void EmptyStateView::equalise() {
    const int w = std::max(file_->natural_width(), folder_->natural_width());
    file_->setFixedWidth(w);
    folder_->setFixedWidth(w);
    adjustSize();
}

void EmptyStateView::set_panel_open(bool open) {
    file_->setEnabled(!open);
    folder_->setEnabled(!open);
}

void EmptyStateView::set_opacity(qreal opacity) {
    file_->set_opacity(opacity);
    folder_->set_opacity(opacity);
}

void EmptyStateView::changeEvent(QEvent* event) {
    // A new scale or font measures the buttons again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal) equalise();
    QWidget::changeEvent(event);
}

// --- archive door ---

DoorCardMetrics door_card_metrics(const QString& name, const QString& format, QSizeF available, QSize artwork,
                                  qreal display_scale, const QFont& body, const QFont& headline) {
    // Worked example: with a name 180 wide, a format 40 wide, a line height of 17, 800 x 600
    // available, artwork of 800 x 600 and scale 1, the card wants 212 and gets 216. The height
    // would allow artwork 608 wide, so the limit of 162 decides and the artwork is 162 x 121.5.
    DoorCardMetrics m;
    const QFontMetricsF body_m(body);
    const QFontMetricsF head_m(headline);
    qreal w = std::max(body_m.horizontalAdvance(name) + 32, head_m.horizontalAdvance(format) + 28);
    w = std::clamp(w, 216.0, 340.0);
    // The available width can narrow the card but not below 216: with 300 available a 340 card
    // becomes 300, with 150 it becomes 216.
    w = std::min(w, std::max(available.width(), 216.0));
    m.card_width = static_cast<int>(std::ceil(w));
    // Without artwork the card still has its width, and art stays unset, which makes refresh hide
    // the picture.
    if (artwork.width() <= 0 || artwork.height() <= 0) return m;
    const qreal aspect = static_cast<qreal>(artwork.width()) / artwork.height();
    const qreal natural = artwork.width() / std::max<qreal>(display_scale, 1.0);
    const qreal line = body_m.ascent() + body_m.descent() + body_m.leading();
    // The bracket is the height the rest of the card needs; what is left, times the aspect, is the
    // widest artwork that still fits. It goes negative when the available height is too short.
    const qreal height_limited = aspect * (available.height() - (line + 69 + 12 + 34) - 12);
    qreal cap = m.card_width - 32.0;
    // Small artwork is not enlarged past one image pixel per screen pixel: 100 pixels at scale 2
    // are shown 50 wide.
    if (natural < 162) cap = std::min(cap, natural);
    const qreal width = std::min(height_limited, std::min(cap, 162.0));
    // Artwork that would come out under 32 wide is dropped. Written as a negation, the test also
    // drops a width that is not a number.
    if (!(width >= 32)) return m;
    m.art = QSizeF(width, width / aspect);
    return m;
}

DoorCardView::DoorCardView(std::function<void()> on_open, QWidget* parent)
    : PanelFrame(18, 0.92, parent),
      format_(card_title({}, this)),
      art_(new QLabel(this)),
      name_(new ElidedText(Qt::ElideMiddle, this)),
      open_(new QPushButton(this)),
      open_icon_(new SymbolLabel(open_)),
      keys_(new ShortcutView(open_)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(format_);
    column->addWidget(new PanelDivider(this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    art_->setAlignment(Qt::AlignCenter);
    body->addWidget(art_, 0, Qt::AlignHCenter);
    name_->set_alignment(Qt::AlignCenter);
    body->addWidget(name_);
    // The Open button: symbol, "Open" and the key caps, 6 apart, at the large control size.
    auto* label_row = new QHBoxLayout(open_);
    label_row->setContentsMargins(14, 6, 14, 6);
    label_row->setSpacing(6);
    auto* open_text = new QLabel(QStringLiteral("Open"), open_);
    label_row->addStretch(1);
    label_row->addWidget(open_icon_);
    label_row->addWidget(open_text);
    label_row->addWidget(keys_);
    label_row->addStretch(1);
    open_->setFocusPolicy(Qt::NoFocus);
    // The labels lie over the button, so they let the mouse through; otherwise they could take the
    // hover and the clicks meant for it.
    for (QWidget* w : {static_cast<QWidget*>(open_icon_), static_cast<QWidget*>(open_text), static_cast<QWidget*>(keys_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(open_, &QPushButton::clicked, this, [on_open = std::move(on_open)] {
        if (on_open) on_open();
    });
    body->addWidget(open_, 0, Qt::AlignHCenter);
    column->addLayout(body);
    refresh();
}

void DoorCardView::set_content(Content content) {
    content_ = std::move(content);
    refresh();
}

void DoorCardView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) refresh();
    PanelFrame::changeEvent(event);
}

// Rebuilds all that depends on content, font, palette or scale. The metrics come first, since the
// picture and the card's width are taken from them, and adjustSize comes last, once every child
// has its new size.
void DoorCardView::refresh() {
    const QFont body = font();
    const QFont headline = text_font(font(), TextStyle::Headline);
    const qreal dpr = devicePixelRatioF();
    metrics_ = door_card_metrics(content_.name, content_.format, content_.available, content_.artwork.size(), dpr,
                                 body, headline);
    set_opacity(content_.opacity);
    format_->setText(content_.format);
    name_->set_text(content_.name);
    setToolTip(content_.name);
    if (metrics_.art) {
        // The picture is scaled to device pixels: 162 x 121.5 at scale 2 becomes 324 x 243. At
        // least one pixel is kept each way, so a very flat picture does not round to an empty one.
        const QSize px = (*metrics_.art * dpr).toSize().expandedTo(QSize(1, 1));
        QPixmap pm = QPixmap::fromImage(
            content_.artwork.scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pm.setDevicePixelRatio(dpr);
        art_->setPixmap(pm);
        art_->setFixedSize(metrics_.art->toSize());
        art_->show();
    } else {
        art_->clear();
        art_->hide();
    }
    open_icon_->set_symbol("doc.zipper", text_symbol_height(body),
                           [](const QPalette& p) { return p.color(QPalette::ButtonText); });
    keys_->set_shortcut(content_.shortcut);
    keys_->setVisible(!keys_->empty());
    // A push button's own size hint comes from its text and icon, not from a layout inside it, so
    // the layout's hint is set as the minimum, at least 32 high.
    open_->setMinimumSize(open_->layout()->sizeHint().expandedTo(QSize(0, 32)));
    // card_width is the visible panel alone; the shadow margin is added on both sides.
    setFixedWidth(metrics_.card_width + 2 * kShadowMargin);
    adjustSize();
}

// --- decode error ---

WrappedText::WrappedText(int width, int max_lines, QWidget* parent)
    : QWidget(parent), width_(width), max_lines_(max_lines) {
    setFixedWidth(width);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The height follows the wrapped text, so a new text can move whatever lies below. An empty text
// has no lines and gets height 0.
void WrappedText::set_text(const QString& text) {
    text_ = text;
    updateGeometry();
    setFixedHeight(sizeHint().height());
    update();
}

void WrappedText::set_colour(QColor colour) {
    colour_ = colour;
    update();
}

// Both sizeHint and paintEvent wrap through here, so the height set always matches the lines
// drawn.
QStringList WrappedText::lines() const {
    QStringList out;
    if (text_.isEmpty()) return out;
    QTextLayout layout(text_, font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before textLength is read: it is what decides how much text the
        // line takes.
        line.setLineWidth(width_);
        if (out.size() + 1 == max_lines_) {
            // The last line allowed takes the rest of the text, cut at its end.
            const QString rest = text_.mid(line.textStart());
            // simplified turns line breaks in the rest into spaces, so it stays on one line. With
            // a cap of 3, the third line holds everything after the second, elided.
            out << QFontMetrics(font()).elidedText(rest.simplified(), Qt::ElideRight, width_);
            break;
        }
        // Trimming drops the space left at the wrap, which would push the centred line off the
        // middle.
        out << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QSize WrappedText::sizeHint() const {
    return {width_, static_cast<int>(lines().size()) * QFontMetrics(font()).lineSpacing()};
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
    const int step = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : lines()) {
        p.drawText(QRect(0, y, width_, step), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += step;
    }
}

void WrappedText::changeEvent(QEvent* event) {
    // Another font wraps differently, so setting the same text again renews the height.
    if (event->type() == QEvent::FontChange) set_text(text_);
    QWidget::changeEvent(event);
}

DecodeErrorView::DecodeErrorView(QWidget* parent)
    : PanelFrame(18, 0.92, parent),
      picture_(new SymbolLabel(this)),
      name_(new ElidedText(Qt::ElideMiddle, this)),
      // As many lines as a reason takes (the cap only stops a hostile text from filling the screen).
      reason_(new WrappedText(kWidth - 32, kMaxReasonLines, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks and scrolls reach the canvas
    setFixedWidth(kWidth + 2 * kShadowMargin);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(card_title(QStringLiteral("Error Displaying Image"), this));
    column->addWidget(new PanelDivider(this));
    auto* body = new QVBoxLayout;
    // These margins, 16 a side, are the 32 taken off kWidth for the reason's wrapping width.
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    picture_->setAlignment(Qt::AlignCenter);
    body->addWidget(picture_, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_->set_alignment(Qt::AlignCenter);
    texts->addWidget(name_);
    reason_->setFont(text_font(font(), TextStyle::Callout));
    texts->addWidget(reason_, 0, Qt::AlignHCenter);
    body->addLayout(texts);
    column->addLayout(body);
    set_content({}, {}, {});
}

void DecodeErrorView::set_content(const QString& name, const QString& reason, const QImage& artwork) {
    name_->set_text(name);
    // Empty texts are hidden, so the layout keeps no spacing for them.
    name_->setVisible(!name.isEmpty());
    reason_->set_text(reason);
    reason_->setVisible(!reason.isEmpty());
    reason_->set_colour(secondary_text(palette()));
    setToolTip(name);
    artwork_ = artwork;
    refresh_picture();
    adjustSize();
}

void DecodeErrorView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        refresh_picture();
        // The colour was computed from the old palette and stored in reason_, so it has to be
        // handed over again.
        reason_->set_colour(secondary_text(palette()));
    }
    PanelFrame::changeEvent(event);
}

void DecodeErrorView::refresh_picture() {
    const qreal dpr = devicePixelRatioF();
    shows_artwork_ = !artwork_.isNull() && artwork_.width() > 0 && artwork_.height() > 0;
    if (shows_artwork_) {
        // Unlike the door card's artwork, this one is also enlarged to fill the 176 square: 800 x
        // 600 is shown at 176 x 132, and 44 x 22 at 176 x 88.
        const QSizeF fit = QSizeF(artwork_.size()).scaled(QSizeF(176, 176), Qt::KeepAspectRatio);
        QPixmap pm = QPixmap::fromImage(
            artwork_.scaled((fit * dpr).toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pm.setDevicePixelRatio(dpr);
        picture_->set_picture(pm, fit.toSize());
        return;
    }
    picture_->set_symbol("photo.badge.exclamationmark", 110,
                         [](const QPalette& p) { return panel_secondary(palette_is_dark(p)); }, QSize(140, 140));
}

// --- scrim ---

GlassTopScrim::GlassTopScrim(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void GlassTopScrim::set_band(qreal height) {
    band_ = height;
    update();
}

// The fade reaches 8 percent past the band: a band of 50 covers 54. A negative band counts as 0,
// and then nothing is painted.
int GlassTopScrim::covered_height() const { return static_cast<int>(std::lround(std::max<qreal>(band_, 0) * 1.08)); }

void GlassTopScrim::paintEvent(QPaintEvent*) {
    const int h = covered_height();
    if (h <= 0) return;
    const QColor base = palette_is_dark(palette()) ? Qt::black : Qt::white;
    QLinearGradient g(0, 0, 0, h);
    // Positions are fractions of the covered height. At a height of 54 the alpha is 0.54 at the
    // top, 0.15 about 30 down and 0 at the bottom, so the scrim ends without a visible edge.
    const struct {
        qreal at, alpha;
    } stops[] = {{0, 0.54}, {0.28, 0.34}, {0.55, 0.15}, {0.8, 0.05}, {1.0, 0}};
    for (const auto& s : stops) {
        QColor c = base;
        c.setAlphaF(static_cast<float>(s.alpha));
        g.setColorAt(s.at, c);
    }
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), h), g);
}

}  // namespace kz::shell
