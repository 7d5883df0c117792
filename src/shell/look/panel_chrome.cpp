/*
 * Paints the panels' shared parts and drives their fades, width drags and hover glow. A fade keeps
 * its state on the widget itself, as a property with the wanted end state, a named child animation
 * and an opacity effect, so that fade_visible can be called again at any moment and pick up from
 * there. The painted parts take most colours from the palette at paint time. ResizeHandle reaches
 * the panel's width through its binding alone, and HoverGlow watches a card from outside through
 * an event filter.
 */
#include "shell/look/panel_chrome.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <algorithm>

namespace kz::shell {

namespace {

constexpr const char* kFadeTarget = "kz_fade_shown";
// fade_visible finds a running fade by this object name among the widget's direct children.
constexpr const char* kFadeName = "kz_fade";
// One switch for the whole process; it affects fades started after it is set.
bool instant_fades = false;

}  // namespace

void set_instant_fades(bool instant) { instant_fades = instant; }

void fade_visible(QWidget* widget, bool visible, Fade fade) {
    if (!widget) return;
    auto* running = widget->findChild<QPropertyAnimation*>(kFadeName, Qt::FindDirectChildrenOnly);
    // Both the actual state and the recorded target must agree before the call is skipped. After a
    // fade out followed by a direct show(), the target still says hidden, so a request to show
    // goes on and corrects it.
    if (!running && widget->isHidden() != visible && fade_target(widget) == visible) return;
    if (running && fade_target(widget) == visible) {  // already on its way there
        // Jumping to the end runs the finished handler at once, so an immediate request completes
        // a slower fade already under way.
        if (fade.ms <= 0) running->setCurrentTime(running->duration());
        return;
    }
    widget->setProperty(kFadeTarget, visible);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        // A new effect starts at the opacity the widget has on screen now. isHidden() asks about
        // the widget's own state, so a hidden parent does not count.
        effect->setOpacity(!widget->isHidden() ? 1.0 : 0.0);
        widget->setGraphicsEffect(effect);
    }
    const bool appearing = widget->isHidden() && visible;
    // A fade that reverses another starts at the opacity reached so far, which avoids a jump. Only
    // a hidden widget about to appear starts at appear_from.
    qreal from = !widget->isHidden() ? (effect->isEnabled() ? effect->opacity() : 1.0)
                                     : (visible ? std::clamp(fade.appear_from, 0.0, 1.0) : 0.0);
    if (running) {
        // Stopping early does not emit finished, so the old handler, which might hide the widget,
        // never runs. The animation is deleted at once so that the search by name cannot find it
        // again.
        running->stop();
        delete running;
    }
    effect->setEnabled(true);
    effect->setOpacity(from);
    auto* anim = new QPropertyAnimation(effect, "opacity", widget);
    anim->setObjectName(kFadeName);
    // An appearing widget gets the full time, any other fade the share still to go: with 200 ms,
    // hiding from opacity 0.4 takes 80 ms and showing from there 120 ms. The floor of 1 ms covers
    // a distance of zero.
    anim->setDuration(std::max(1, static_cast<int>(appearing ? fade.ms : fade.ms * std::abs((visible ? 1.0 : 0.0) - from))));
    anim->setEasingCurve(fade.curve);
    anim->setStartValue(from);
    anim->setEndValue(visible ? 1.0 : 0.0);
    if (fade.on_step) QObject::connect(anim, &QVariantAnimation::valueChanged, widget, [step = fade.on_step] { step(); });
    // The handler runs inside the animation's own signal, so the animation is deleted later. Its
    // name is cleared right away, or a fade_visible call made from on_step would take the finished
    // fade for a running one.
    QObject::connect(anim, &QPropertyAnimation::finished, widget, [widget, visible, anim, step = fade.on_step] {
        anim->deleteLater();
        anim->setObjectName(QString());
        if (visible) {
            // Fully shown: drawn straight, without the offscreen pass. The effect goes, not only off:
            // Qt does not repaint the contents of a widget whose effect was merely disabled, and over
            // the OpenGL canvas a scroll area's rows stayed see-through until the next resize. The
            // next fade makes a new effect.
            anim->setTargetObject(nullptr);
            // Setting no effect deletes the present one, which is why the animation lets go of its
            // target first.
            widget->setGraphicsEffect(nullptr);
        } else {
            // The effect stays on the hidden widget at opacity 0 and is reused when it next
            // appears.
            widget->hide();
        }
        if (step) step();
    });
    // Shown only after the effect has its starting opacity; the other way round the widget could
    // flash at full strength.
    if (visible) widget->show();
    anim->start();
    if (instant_fades || fade.ms <= 0) anim->setCurrentTime(anim->duration());  // runs the end at once
}

// Tells where the widget is heading, not what is on screen: during a fade out this is already
// false. Before the first fade the actual state stands in.
bool fade_target(const QWidget* widget) {
    const QVariant target = widget->property(kFadeTarget);
    return target.isValid() ? target.toBool() : !widget->isHidden();
}

qreal fade_opacity(const QWidget* widget) {
    if (widget->isHidden()) return 0.0;
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

QColor panel_secondary(bool dark) { return QColor::fromRgbF(dark ? 0.64f : 0.42f, dark ? 0.64f : 0.42f, dark ? 0.64f : 0.42f, 1.0f); }

// Compares the two colours with each other instead of a fixed limit, so a window of lightness 40
// with text of 230 is dark. Equal values count as light.
bool palette_is_dark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// A widget without a cursor of its own shows its parent's, so the arrow is set explicitly.
void arrow_cursor_on_hover(QWidget* widget) { widget->setCursor(Qt::ArrowCursor); }

PanelFrame::PanelFrame(qreal corner_radius, qreal opacity, QWidget* parent)
    : QWidget(parent), radius_(corner_radius), opacity_(std::clamp(opacity, 0.0, 1.0)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The widget is larger than the visible panel by this margin on each side; the shadow is drawn
    // there, and layouts keep their content out of it.
    setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    arrow_cursor_on_hover(this);
}

void PanelFrame::set_opacity(qreal opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    update();
}

void PanelFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    QPainterPath shape;
    shape.addRoundedRect(body, radius_, radius_);
    // Shadow: black at 16 % spread over 7 pixels, 2 below the panel. Drawn once per size: a panel
    // repaints under its scrolling content.
    const qreal dpr = devicePixelRatioF();
    // The cache is kept in device pixels, so a change of scale redraws it just as a change of size
    // does: 200 by 100 at scale 1.5 needs 300 by 150.
    if (shadow_.size() != size() * dpr || shadow_.devicePixelRatio() != dpr) {
        shadow_ = QPixmap(size() * dpr);
        shadow_.setDevicePixelRatio(dpr);
        shadow_.fill(Qt::transparent);
        QPainter s(&shadow_);
        s.setRenderHint(QPainter::Antialiasing);
        // The rings overlap and their alphas add up toward the panel. The outermost (i = 7) has
        // alpha 1, the innermost (i = 1) alpha 10.
        for (int i = 7; i >= 1; --i) {
            QPainterPath ring;
            ring.addRoundedRect(body.translated(0, 2).adjusted(-i, -i, i, i), radius_ + i, radius_ + i);
            s.fillPath(ring, QColor(0, 0, 0, static_cast<int>(0.16 * 255 / 7.0 * (8 - i) / 4.0)));
        }
        // The body covers its part of the shadow.
        s.setCompositionMode(QPainter::CompositionMode_Clear);
        // In Clear mode the colour does not matter: the pixels inside the shape become
        // transparent.
        s.fillPath(shape, Qt::black);
    }
    p.drawPixmap(0, 0, shadow_);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(static_cast<float>(opacity_));
    // Source replaces pixels instead of blending, so the body gets exactly the opacity asked for.
    // The mode must go back to SourceOver before the border, which is meant to blend with the
    // fill.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillPath(shape, fill);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The hairline border stays inside the shape.
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.15f);
    p.setPen(QPen(border, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // A stroke is centred on its path, so moving the path in by half the 0.5 pen puts its outer
    // edge on the body's edge; the radius shrinks by as much to stay parallel.
    p.drawRoundedRect(body.adjusted(0.25, 0.25, -0.25, -0.25), radius_ - 0.25, radius_ - 0.25);
}

PanelDivider::PanelDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PanelDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.08f);
    p.fillRect(rect(), c);
}

PanelCloseButton::PanelCloseButton(std::function<void()> action, const QString& help, QWidget* parent)
    : QToolButton(parent) {
    setAutoRaise(true);
    setToolTip(help);
    setFixedSize(22, 22);
    setCursor(Qt::ArrowCursor);
    connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// Nothing of QToolButton's own painting is used, so hover and press look the same. The 22 pixel
// button leaves a disc of 18, and each arm of the cross reaches 3.24 from the centre along both
// axes.
void PanelCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(panel_secondary(palette_is_dark(palette())));
    p.drawEllipse(r);
    p.setPen(QPen(palette().color(QPalette::Window), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    const qreal d = r.width() * 0.18;
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
}

// The title row and the divider stack without spacing, 36 + 1 = 37 pixels high. Parents own all
// the widgets and layouts made here.
PanelHeader::PanelHeader(const QString& title, const QString& close_help, std::function<void()> on_close,
                         QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row_widget = new QWidget(this);
    row_widget->setFixedHeight(36);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(8);
    auto* label = new QLabel(title, row_widget);
    QFont headline = label->font();
    headline.setBold(true);
    label->setFont(headline);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(new PanelCloseButton(std::move(on_close), close_help, row_widget));
    column->addWidget(row_widget);
    column->addWidget(new PanelDivider(this));
}

Keycap::Keycap(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont caption = font();
    // A 10 point font becomes 8, and a 7 point one stops at 6 instead of 5.6. A font sized in
    // pixels reports -1 and so gets 6 as well.
    caption.setPointSizeF(std::max(caption.pointSizeF() * 0.8, 6.0));
    setFont(caption);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(6, 2, 6, 2);
    setMinimumWidth(16);
}

void Keycap::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QLabel::paintEvent opens its own; a widget
        // takes one active painter at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const qreal r = height() / 2.0;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    QPalette secondary = palette();
    QColor text = secondary.color(QPalette::WindowText);
    text.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, text);
    setPalette(secondary);
    QLabel::paintEvent(event);
}

double resize_drag_width(double start, double sign, double dx, double min_width, double max_width) {
    // With start 300, sign -1 and dx -40 the width is 340, cut to 320 if that is the maximum.
    // Should the limits cross, the maximum wins.
    return std::min(max_width, std::max(min_width, start + sign * dx));
}

ResizeHandle::ResizeHandle(Binding binding, double min_width, double max_width, double sign, int hit_width,
                           int outset, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), min_(min_width), max_(max_width), sign_(sign), outset_(outset) {
    setFixedWidth(hit_width);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::SizeHorCursor);
}

void ResizeHandle::enterEvent(QEnterEvent*) {
    if (binding_.on_hover) binding_.on_hover(true);
}

void ResizeHandle::leaveEvent(QEvent*) {
    if (binding_.on_hover) binding_.on_hover(false);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    // Global coordinates, because the handle may move along with the edge it drags, which would
    // shift local positions under the pointer.
    if (event->button() == Qt::LeftButton) press_x_ = event->globalPosition().x();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!press_x_) return;
    const double dx = event->globalPosition().x() - *press_x_;
    if (!start_width_) {
        if (std::abs(dx) < 1.0) return;  // the drag starts after one point of movement
        // The width is read once per drag and every move is measured from it, so after
        // overshooting a limit the edge meets the pointer again on the way back. Unlike on_hover,
        // width and set_width are called unchecked and must be set.
        start_width_ = binding_.width();
    }
    binding_.set_width(resize_drag_width(*start_width_, sign_, dx, min_, max_));
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent*) {
    // Forgetting both values makes moves without a press do nothing and has the next drag read the
    // width afresh.
    press_x_.reset();
    start_width_.reset();
}

namespace {

// The light veil over a glowing card: white at 8 %, letting the pointer through.
class GlowVeil : public QWidget {
public:
    explicit GlowVeil(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Hidden explicitly, so that showing the card does not show the veil with it.
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255, 20));
    }
};

}  // namespace

// The glow and its veil are both children of the card and go when it goes, so card_ stays valid
// for as long as events can arrive.
HoverGlow::HoverGlow(QWidget* card, std::function<void(bool)> on_hover_change)
    : QObject(card), card_(card), veil_(new GlowVeil(card)), on_hover_change_(std::move(on_hover_change)) {
    card_->setAttribute(Qt::WA_Hover);
    card_->installEventFilter(this);
}

void HoverGlow::set_extra_active(bool extra) {
    extra_ = extra;
    refresh();
}

// A disabled card does not glow, yet hovering_ and extra_ are kept, so the glow can return as soon
// as it is enabled.
bool HoverGlow::active() const { return card_->isEnabled() && (hovering_ || extra_); }

bool HoverGlow::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave: {
            hovering_ = event->type() == QEvent::Enter;
            refresh();
            // Called after the veil is up to date, and with the plain hover state: extra_ and the
            // enabled state play no part in it.
            if (on_hover_change_) on_hover_change_(hovering_);
            break;
        }
        case QEvent::EnabledChange:
        case QEvent::Resize:
            refresh();
            break;
        default:
            break;
    }
    // The events are only observed; returning false lets the card handle them as usual.
    return false;
}

void HoverGlow::refresh() {
    // No layout manages the veil, so it is fitted to the card here, and raised because children
    // added to the card later would otherwise cover it.
    veil_->setGeometry(card_->rect());
    veil_->setVisible(active());
    veil_->raise();
}

}  // namespace kz::shell
