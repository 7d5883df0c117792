#pragma once
// The pieces every floating panel, card and pill is drawn with, so they share one look: a
// translucent rounded background with a hairline border and a soft shadow (PanelFrame), a title row
// with a close button (PanelHeader, PanelCloseButton), a hairline divider (PanelDivider), a key-cap
// label (Keycap), a drag strip that resizes a side panel (ResizeHandle), a hover highlight for
// clickable cards (HoverGlow), the arrow cursor over panels, the secondary grey and the shared fade.
// They hold no viewer state. Measures are in logical pixels (Qt's points).

#include <functional>

#include <QColor>
#include <QEasingCurve>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

namespace kz::shell {

// Panels appear and disappear with an ease-in-out fade of 0.2 s.
inline constexpr int kChromeFadeMs = 200;
struct Fade {
    int ms = kChromeFadeMs;  // 0: at once, with no frame between
    QEasingCurve::Type curve = QEasingCurve::InOutQuad;
    std::function<void()> on_step;  // after every change of the opacity (a slide moves with it)
    // The opacity a fade in starts at when the widget was hidden: above 0 for a layer that must be
    // seen at its first paint. The fade in still takes `ms`.
    qreal appear_from = 0;
};
// Fades `widget` in or out through an opacity property: shown at the start of a fade in, hidden at
// the end of a fade out. A fade the other way while one runs turns back from the opacity reached.
void fade_visible(QWidget* widget, bool visible, Fade fade = {});
// Fades that finish at once (tests and snapshots, which must not wait on the clock).
void set_instant_fades(bool instant);
// Whether the widget is shown or fading in (false while hidden or fading out).
bool fade_target(const QWidget* widget);
// The widget's opacity: 0 hidden, 1 shown, between while fading.
qreal fade_opacity(const QWidget* widget);

// The secondary grey of panel symbols: white level 0.64 on dark, 0.42 on light, opaque.
QColor panel_secondary(bool dark);
// Whether a palette is a dark one (its window colour is darker than its text).
bool palette_is_dark(const QPalette& palette);

// Over a panel the pointer is the arrow, whatever the canvas below asked for.
void arrow_cursor_on_hover(QWidget* widget);

// The rounded, translucent panel background; `opacity` (0..1) applies to the fill only. The frame
// keeps a margin of kShadowMargin around its content for the shadow.
class PanelFrame : public QWidget {
public:
    static constexpr int kShadowMargin = 9;
    PanelFrame(qreal corner_radius, qreal opacity, QWidget* parent = nullptr);
    void set_opacity(qreal opacity);
    qreal opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    qreal opacity_;
    QPixmap shadow_;
};

// A rectangle 1 high filled with the text colour at 8 %.
class PanelDivider : public QWidget {
public:
    explicit PanelDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A borderless button showing a filled circle with a cross, in the secondary grey.
class PanelCloseButton : public QToolButton {
public:
    PanelCloseButton(std::function<void()> action, const QString& help, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 36-high title row (title, close button) followed by a divider.
class PanelHeader : public QWidget {
public:
    PanelHeader(const QString& title, const QString& close_help, std::function<void()> on_close,
                QWidget* parent = nullptr);
};

// A small key-cap label on a capsule.
class Keycap : public QLabel {
public:
    explicit Keycap(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The new width of a drag: start + sign x dx, pinned to [min, max].
double resize_drag_width(double start, double sign, double dx, double min_width, double max_width);

// A transparent strip over a side panel's inner edge. Hovering asks for the resize cursor
// (`on_hover`), dragging writes the width through `set_width`; the drag is measured in screen
// coordinates, so the strip moving with the panel does not feed back.
class ResizeHandle : public QWidget {
public:
    struct Binding {
        std::function<double()> width;
        std::function<void(double)> set_width;
        std::function<void(bool)> on_hover;  // the core model's set_panel_resize_cursor
    };
    ResizeHandle(Binding binding, double min_width, double max_width, double sign, int hit_width, int outset,
                 QWidget* parent = nullptr);
    int outset() const { return outset_; }
    // A panel whose room changes moves the limits with it.
    void set_range(double min_width, double max_width) {
        min_ = min_width;
        max_ = max_width;
    }
    bool dragging() const { return start_width_.has_value(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Binding binding_;
    double min_;
    double max_;
    double sign_;
    int outset_;
    std::optional<double> press_x_;      // screen x of the press
    std::optional<double> start_width_;  // the width at the drag's first move
};

// Brightens a clickable card while the pointer is over it (or while `extra_active`), never while
// the card is disabled. Installs itself on the card and draws a light veil over it.
class HoverGlow : public QObject {
public:
    HoverGlow(QWidget* card, std::function<void(bool)> on_hover_change = {});
    void set_extra_active(bool extra);
    bool active() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    QWidget* card_;
    QWidget* veil_;
    std::function<void(bool)> on_hover_change_;
    bool hovering_ = false;
    bool extra_ = false;
};

}  // namespace kz::shell
