/*
 * Builds the info line, the play hint, the scan pill with its spinner, and the full-screen hint.
 * Each pill is a PanelFrame whose constructor creates its child widgets and layout; after that,
 * setters push values in and the layout works out the size again. User actions leave through
 * callbacks, which may be empty. Colours worked out from the palette and stored in a child do not
 * follow a theme change by themselves, so the info line and the scan pill compute them again in
 * changeEvent.
 */
#include "shell/overlays/pills.h"

#include <QEvent>
#include <QStringList>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "hud/number_text.h"
#include "shell/look/symbols.h"

namespace kz::shell {
namespace {

// A symbol as tall as the font's cap-to-descender line, in `colour`.
QPixmap text_symbol(const char* name, const QFont& font, qreal dpr, QColor colour) {
    // The floor of 8 keeps a tiny font from asking for a symbol of no height: a line height of 17
    // gives 15, one of 9 gives 8.
    const int h = std::max(QFontMetrics(font).height() - 2, 8);
    return symbol_pixmap(name, h, dpr, colour);
}

// The codec chip: caption-2 text on a faint rounded fill.
class CodecChip final : public QLabel {
public:
    explicit CodecChip(QWidget* parent) : QLabel(parent) {
        setContentsMargins(6, 2, 6, 2);
        setTextFormat(Qt::PlainText);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The painter has its own block so that it ends before QLabel::paintEvent opens
            // another on the same widget. The fill has to come first, as the label's text is drawn
            // over it.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.1f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            // The pill's radius less its inset makes the chip's corners run parallel to the
            // pill's; half the height is the most a corner can take.
            const qreal r = std::min<qreal>(kPillRadius - kPillInset, height() / 2.0);
            p.drawRoundedRect(QRectF(rect()), r, r);
        }
        QLabel::paintEvent(event);
    }
};

// Sets both roles because labels draw with WindowText and buttons with ButtonText. Once set on a
// child, these roles stop following the parent's palette, so callers must set them again when it
// changes.
void set_text_colour(QWidget* w, QColor c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}

}  // namespace

// The first true flag wins, so a live photo that also counts as video gets "livephoto", not
// "film".
const char* info_line_badge(bool live, bool video, bool animated) {
    if (live) return "livephoto";
    if (video) return "film";
    if (animated) return "square.stack.3d.forward.dottedline";
    return "";
}

// --- info line ---

InfoLineView::InfoLineView(QWidget* parent)
    : PanelFrame(kPillRadius, 0.92, parent),
      text_(new ElidedText(Qt::ElideMiddle, this)),
      badge_label_(new QLabel(this)),
      codec_(new CodecChip(this)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(11, kPillInset, 11, kPillInset);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    row->addWidget(text_, 1);
    row->addWidget(badge_label_);
    row->addWidget(codec_);
    text_->setFont(text_font(font(), TextStyle::Callout));
    codec_->setFont(text_font(font(), TextStyle::Caption2));
    badge_label_->hide();
    codec_->hide();
    set_controls_visible(false);
}

// has_codec_ must be up to date before refresh_margins reads it. The badge is rendered again only
// when its name changes; a new palette redraws it through changeEvent.
void InfoLineView::set_content(const QString& text, const QString& codec, bool live, bool video, bool animated) {
    text_->set_text(text);
    text_->setVisible(!text.isEmpty());
    codec_->setText(codec);
    codec_->setVisible(!codec.isEmpty());
    has_codec_ = !codec.isEmpty();
    refresh_margins();
    const QString badge = QString::fromLatin1(info_line_badge(live, video, animated));
    if (badge != badge_) {
        badge_ = badge;
        refresh_badge();
    }
    updateGeometry();
}

// With a chip the pill's trailing padding is the inset, else 11; with the controls 11 either way.
void InfoLineView::refresh_margins() {
    const bool tight = has_codec_ && !controls_visible_;
    layout()->setContentsMargins(11, kPillInset, tight ? kPillInset : 11, kPillInset);
}

// Accepts one row for the pill's lifetime: null and later calls are ignored. The pill becomes the
// row's parent and so its owner. The width limits come from set_controls_visible as the controls
// turn visible, so the row should be in place before that.
void InfoLineView::set_control_row(QWidget* row) {
    if (control_row_ || !row) return;
    control_row_ = row;
    row->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(row);
    row->setVisible(controls_visible_);
}

void InfoLineView::set_controls_visible(bool visible) {
    // Comes before the early return so that the constructor's call makes the pill let clicks
    // through even when nothing else changes. It takes the mouse only while the controls are
    // visible.
    setAttribute(Qt::WA_TransparentForMouseEvents, !visible);
    // isHidden() reads the row's own flag; isVisible() would also be false whenever the pill
    // itself is not on screen.
    if (visible == controls_visible_ && (!control_row_ || control_row_->isHidden() != visible)) return;
    controls_visible_ = visible;
    if (control_row_) control_row_->setVisible(visible);
    const int shadow = 2 * kShadowMargin + 2 * 11;  // the content is 200 to 560 inside its padding
    // Without visible controls the limits go back to 0 and QWIDGETSIZE_MAX, Qt's values for no
    // limit, and the text sets the width again.
    setMinimumWidth(visible && control_row_ ? kControlsMinWidth + shadow : 0);
    setMaximumWidth(visible && control_row_ ? kControlsMaxWidth + shadow : QWIDGETSIZE_MAX);
    refresh_margins();
    updateGeometry();
}

void InfoLineView::refresh_badge() {
    const QPixmap pm = badge_.isEmpty() ? QPixmap()
                                        : text_symbol(badge_.toLatin1().constData(), text_->font(), devicePixelRatioF(),
                                                      secondary_text(palette()));
    // A null pixmap hides the label, so neither its width nor its spacing is left in the row.
    badge_label_->setPixmap(pm);
    badge_label_->setVisible(!pm.isNull());
}

void InfoLineView::changeEvent(QEvent* event) {
    // The badge is a pixmap with its colour already painted in, so it must be rendered anew. Only
    // children get new palettes here, so the pill does not set off its own PaletteChange again.
    if (event->type() == QEvent::PaletteChange) {
        refresh_badge();
        set_text_colour(codec_, secondary_text(palette()));
    }
    PanelFrame::changeEvent(event);
}

// --- play hint ---

PlayHintView::PlayHintView(Actions actions, QWidget* parent)
    : PanelFrame(kPillRadius, 0.92, parent),
      actions_(std::move(actions)),
      icon_(new SymbolLabel(this)),
      keys_(new ShortcutView(this)) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(kPillInset, kPillInset, kPillInset, kPillInset);
    // The layout resizes the pill to its size hint, so it shrinks when the shortcut is hidden and
    // nobody has to resize it.
    row->setSizeConstraint(QLayout::SetFixedSize);
    auto* play = new QLabel(QStringLiteral("Play"), this);
    play->setFont(text_font(font(), TextStyle::Callout));
    row->addWidget(icon_);
    row->addWidget(play);
    row->addWidget(keys_);
    setCursor(Qt::PointingHandCursor);
    glow_ = new HoverGlow(this, [this](bool on) {
        if (actions_.hovered) actions_.hovered(on);
    });
    refresh_symbol();
}

// Only kind 1 gets "livephoto"; any other value gets "play.fill".
void PlayHintView::set_content(std::int64_t kind, std::string_view shortcut) {
    const char* symbol = kind == 1 ? "livephoto" : "play.fill";
    if (symbol != symbol_) {
        symbol_ = symbol;
        refresh_symbol();
    }
    keys_->set_shortcut(shortcut);
    keys_->setVisible(!keys_->empty());
}

// Undoes what a click sets in mouseReleaseEvent. No other method here clears it, so call this
// before the hint is used again.
void PlayHintView::reset_dismissing() {
    dismissing_ = false;
    glow_->set_extra_active(false);
}

void PlayHintView::mouseReleaseEvent(QMouseEvent* event) {
    // As with a button, letting go outside the hint cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Set before the callback runs, so code called from it already finds the hint dismissing.
    dismissing_ = true;
    glow_->set_extra_active(true);  // the glow stays while the hint fades
    if (actions_.clicked) actions_.clicked();
}

// Follows text_symbol's height rule, measured on the font of the word "Play". The colour is passed
// as a function of the palette, not as a value fixed at this call.
void PlayHintView::refresh_symbol() {
    // Drawn when the hint is first painted (the SVG plugin loads then, not with the window).
    icon_->set_symbol(symbol_, std::max(QFontMetrics(text_font(font(), TextStyle::Callout)).height() - 2, 8),
                      [](const QPalette& p) { return p.color(QPalette::WindowText); });
}

// --- scan pill ---

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    // 12 steps of 83 ms take 996 ms, so one turn lasts about a second.
    timer_.setInterval(83);  // twelve steps a second
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::set_dark(bool dark) {
    dark_ = dark;
    update();
}

// Strokes are laid out in a 16 x 16 box around `centre` before scaling. The outer save and restore
// leave the caller's transform and pen as they were.
void paint_spinner(QPainter& p, QPointF centre, qreal scale, int step, bool dark) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(centre);
    p.scale(scale, scale);
    const QColor base = dark ? QColor(235, 235, 235) : QColor(60, 60, 60);
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // The stroke just behind `step` is the brightest and the ones before it fade. At step 3,
        // stroke 2 gives 11 and alpha 1.0, stroke 1 gives 10 and about 0.92, and stroke 3 gives 0
        // and 0.15. Adding 12 keeps the remainder from going negative for steps 0 to 11.
        c.setAlphaF(0.15f + 0.85f * static_cast<float>((i + 12 - step) % 12) / 11.0f);
        p.save();
        p.rotate(i * 30.0);
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The round cap adds half the pen's width, so a stroke reaches 7.8 from the centre and
        // stays inside the 16-point widget.
        p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
        p.restore();
    }
    p.restore();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_spinner(p, QPointF(width() / 2.0, height() / 2.0), 1.0, step_, dark_);
}

// The timer runs only while the spinner is shown, so a hidden pill causes no wake-ups; step_ is
// kept and the turn goes on from there.
void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

ScanPillView::ScanPillView(std::function<void()> cancel, QWidget* parent)
    : PanelFrame(kPillRadius, 0.92, parent),
      spinner_(new Spinner(this)),
      name_(new ElidedText(Qt::ElideRight, this)),
      found_(new QLabel(this)),
      current_(new ElidedText(Qt::ElideMiddle, this)),
      cancel_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSizeConstraint(QLayout::SetFixedSize);
    row->addWidget(spinner_);

    auto* column_widget = new QWidget(this);
    // One fixed text width keeps the pill from changing width as folders go by; long names are
    // elided instead.
    column_widget->setFixedWidth(kTextWidth);
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    name_->setFont(text_font(font(), TextStyle::Callout, QFont::DemiBold));
    found_->setFont(digits_font(text_font(font(), TextStyle::Callout)));
    found_->setTextFormat(Qt::PlainText);
    first->addWidget(name_, 1);
    first->addSpacing(8);
    first->addWidget(found_, 0);  // keeps its width: the name gives way first
    column->addLayout(first);
    current_->setFont(text_font(font(), TextStyle::Caption));
    column->addWidget(current_);
    row->addWidget(column_widget);

    auto* rule = new QWidget(this);
    rule->setFixedSize(1, 26);
    rule->setAttribute(Qt::WA_StyledBackground);
    // refresh_colours finds the rule by this name, so the two must match.
    rule->setObjectName("rule");
    row->addWidget(rule);

    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->setAutoRaise(true);
    cancel_->setToolTip(QStringLiteral("Stop scanning — keeps what's already loaded"));
    cancel_->setFont(text_font(font(), TextStyle::Callout, QFont::Medium));
    cancel_->setCursor(Qt::ArrowCursor);
    // The callback is moved into the connection and lives as long as it does; with an empty one
    // the button does nothing.
    QObject::connect(cancel_, &QToolButton::clicked, this, [cancel = std::move(cancel)] {
        if (cancel) cancel();
    });
    row->addWidget(cancel_);
    // Must follow the creation of every child, since it colours them all and looks up the rule
    // among them.
    refresh_colours();
    set_content({}, 0, {});
}

// A negative count is printed as it is, because the cast to unsigned would turn -1 into
// 18446744073709551615.
void ScanPillView::set_content(const QString& name, std::int64_t found, const QString& current) {
    name_->set_text(QStringLiteral("Scanning ") + name);
    // Grouped by thousands with commas, whatever the process locale ("12,345 found").
    const QString count = found < 0 ? QString::number(found)
                                    : QString::fromStdString(hud::format_thousands(static_cast<std::uint64_t>(found)));
    found_->setText(count + QStringLiteral(" found"));
    // An empty line keeps its height, so the pill does not jump between folders.
    current_->set_text(current.isEmpty() ? QString(QChar(0x00A0)) : current);
}

void ScanPillView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) refresh_colours();
    PanelFrame::changeEvent(event);
}

void ScanPillView::refresh_colours() {
    const bool dark = palette_is_dark(palette());
    const QColor grey = QColor::fromRgbF(dark ? 0.7f : 0.4f, dark ? 0.7f : 0.4f, dark ? 0.7f : 0.4f);
    spinner_->set_dark(dark);
    set_text_colour(found_, grey);
    current_->set_colour(grey);
    set_text_colour(cancel_, palette().color(QPalette::Highlight));
    QColor rule = palette().color(QPalette::WindowText);
    rule.setAlphaF(0.12f);
    // The rule has no paint code of its own and shows only as a filled background, so the faint
    // text colour goes into its Window role.
    if (auto* w = findChild<QWidget*>("rule")) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, rule);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
}

// --- full-screen hint ---

FullscreenHintView::FullscreenHintView(QWidget* parent)
    : PanelFrame(kPillRadius, 0.92, parent),
      press_(new QLabel(QStringLiteral("Press"), this)),
      keys_(new ShortcutView(this)),
      rest_(new QLabel(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(16, 11, 16, 11);
    row->setSizeConstraint(QLayout::SetFixedSize);
    const QFont callout = text_font(font(), TextStyle::Callout, QFont::Medium);
    press_->setFont(callout);
    rest_->setFont(callout);
    row->addWidget(press_);
    row->addWidget(keys_);
    row->addWidget(rest_);
    set_shortcut("");
}

// What ShortcutView makes of the text, not the argument itself, decides between the two wordings,
// so the key and the words around it change together.
void FullscreenHintView::set_shortcut(std::string_view shortcut) {
    keys_->set_shortcut(shortcut);
    const bool bound = !keys_->empty();
    press_->setVisible(bound);
    keys_->setVisible(bound);
    // Without a key, pressing F would do nothing: say where the command is instead.
    rest_->setText(bound ? QStringLiteral("to exit Quick Full Screen")
                         : QStringLiteral("Choose Quick Full Screen in the View menu to exit"));
}

// Tests the label's own hidden flag, so the text is right even while the hint is not on screen.
QString FullscreenHintView::text() const {
    QStringList parts;
    if (!press_->isHidden()) parts << press_->text() << QString::fromStdString(keys_->shortcut());
    parts << rest_->text();
    return parts.join(' ');
}

}  // namespace kz::shell
