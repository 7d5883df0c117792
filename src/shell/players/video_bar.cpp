/*
 * Draws the video controls and turns pointer input into calls on the model. The row, the scrubber
 * and the picker button watch properties of one ObservedState and refresh when they change;
 * commands go the other way, through the callbacks in VideoBarActions, any of which may be empty.
 * VideoPlaybackRow owns those callbacks and its children hold references to them. The scrubber
 * passes pointer positions through ScrubDrag, which decides what to send, and apply() sends it.
 * The picker button reads the track rows afresh at each opening, then fills, places and shows its
 * popover.
 */
#include "shell/players/video_bar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/look/panel_chrome.h"
#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {

// --- the scrubber's maths ---

double scrub_usable(double width) {
    if (!(width >= 1)) width = 1;  // also a width that is not a number
    // The knob keeps its full radius at both ends, so a width of 214 leaves 200. The floor of 1
    // keeps scrub_fraction_at from dividing by zero or a negative length when the widget is
    // narrower than the knob.
    return std::max(width - 2 * kScrubKnobRadius, 1.0);
}

// The inverse of scrub_knob_centre: at width 214, x = 107 gives (107 - 7) / 200 = 0.5. A pointer
// dragged past either end of the widget gives 0 or 1.
double scrub_fraction_at(double x, double width) {
    const double f = (x - kScrubKnobRadius) / scrub_usable(width);
    if (!(f > 0)) return 0;
    return std::min(f, 1.0);
}

// Measured from the track's left end, so the played part ends at the knob's centre: at width 214
// and fraction 0.5 it is 100 long, from 7 to 107. At fraction 0 the 4 pixels that remain lie under
// the knob.
double scrub_played_width(double width, double fraction) {
    const double f = std::isfinite(fraction) ? fraction : 0;
    return std::max(kScrubTrackHeight, scrub_usable(width) * f);
}

// Like scrub_played_width, this does not clamp a finite fraction; the caller must pass 0..1, as
// paintEvent does by way of shown_fraction().
double scrub_knob_centre(double width, double fraction) {
    const double f = std::isfinite(fraction) ? fraction : 0;
    return kScrubKnobRadius + scrub_usable(width) * f;
}

// Example: a press at 10.00 s starts the drag and seeks exactly; a move at 10.03 is inside the
// 0.06 s interval and only stores the fraction; a move at 10.07 seeks again, now with key_frame
// set. last_seek_at_ outlives the drag but cannot hold back the next one's first seek, because
// starting a drag skips the interval test.
ScrubDrag::Calls ScrubDrag::change(double fraction, double now_secs) {
    Calls calls;
    fraction_ = fraction;
    if (!dragging_) {
        dragging_ = true;
        calls.scrubbing_on = true;
    } else if (last_seek_at_ && now_secs - *last_seek_at_ < kScrubSeekInterval) {
        return calls;  // only the knob moves
    }
    last_seek_at_ = now_secs;
    calls.key_frame = !calls.scrubbing_on;
    last_seeked_ = fraction;
    last_key_frame_ = calls.key_frame;
    calls.seek = fraction;
    return calls;
}

ScrubDrag::Calls ScrubDrag::end(double fraction) {
    Calls calls;
    // A release can come without a drag, for instance after hideEvent has already ended it; the
    // empty result then makes no callback run.
    if (!dragging_) return calls;
    dragging_ = false;
    fraction_ = fraction;
    calls.scrubbing_off = true;
    // The last seek stands only if it was exact and close enough: a click at 0.5 let go at 0.50005
    // sends nothing more, a release at 0.52 does. After a key-frame seek even a release on the
    // same spot seeks again, since the picture may show an earlier place. This also catches up on
    // a last move that change() held back.
    if (last_key_frame_ || !last_seeked_ || std::abs(*last_seeked_ - fraction) > kScrubEndSlack)
        calls.seek = fraction;
    last_seeked_.reset();
    last_key_frame_ = false;
    return calls;
}

namespace {

QString text_of(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

// A plain button showing one of our symbols in a 20 x 20 frame.
void make_plain(QToolButton* button) {
    button->setAutoRaise(true);
    button->setFixedSize(20, 20);
    button->setIconSize(QSize(16, 16));
    // Without a focus policy of its own the button leaves the keyboard focus where it was when it
    // is clicked.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
}

// Registers the watch and stores its undo together, so a destructor only has to run the list. The
// callbacks capture the widget, so one left registered would run on a destroyed object. The undo
// keeps a reference to the property, so the ObservedState must outlive the widget.
template <class T>
void watch_into(std::vector<std::function<void()>>& unwatch, Observed<T>& property, std::function<void()> on_change) {
    const int id = property.watch(std::move(on_change));
    unwatch.push_back([&property, id] { property.unwatch(id); });
}

}  // namespace

// --- scrubber ---

VideoScrubber::VideoScrubber(ObservedState& state, VideoBarActions& actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(2 * kScrubKnobRadius));
    setMinimumWidth(static_cast<int>(kScrubMinWidth));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Playback position"));
    const auto redraw = [this] { update(); };
    watch_into(unwatch_, state_.video_fraction, redraw);
    const auto texts = [this] { refresh_accessible(); };
    watch_into(unwatch_, state_.video_elapsed, texts);
    watch_into(unwatch_, state_.video_total, texts);
    refresh_accessible();
}

VideoScrubber::~VideoScrubber() {
    for (auto& u : unwatch_) u();
}

QSize VideoScrubber::sizeHint() const { return {static_cast<int>(kScrubMinWidth) * 2, static_cast<int>(2 * kScrubKnobRadius)}; }
QSize VideoScrubber::minimumSizeHint() const { return {static_cast<int>(kScrubMinWidth), static_cast<int>(2 * kScrubKnobRadius)}; }

// While dragging, the model's fraction is ignored, so playback going on underneath cannot pull the
// knob away from the pointer. The model's value may be out of range or not finite; it is brought
// into 0..1 here for the drawing functions.
double VideoScrubber::shown_fraction() const {
    const double f = drag_.dragging() ? drag_.fraction() : state_.video_fraction.get();
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
}

QString VideoScrubber::accessible_value() const {
    return text_of(state_.video_elapsed.get()) + QStringLiteral(" of ") + text_of(state_.video_total.get());
}

void VideoScrubber::refresh_accessible() { setAccessibleDescription(accessible_value()); }

// Only differences between two readings are used, so the clock's starting point does not matter,
// but it must not run backwards.
double VideoScrubber::now() const {
    if (actions_.clock) return actions_.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void VideoScrubber::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double w = width();
    const double f = shown_fraction();
    const double r = kScrubKnobRadius;
    // Centres the track in the widget: with a height of 14 and a track of 4 it starts at 5.
    const double track_top = (height() - kScrubTrackHeight) / 2;
    const double cap = kScrubTrackHeight / 2;
    QColor track = secondary_text(palette());
    track.setAlphaF(track.alphaF() * 0.35f);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(r, track_top, scrub_usable(w), kScrubTrackHeight), cap, cap);
    p.setBrush(accent(palette()));
    p.drawRoundedRect(QRectF(r, track_top, scrub_played_width(w, f), kScrubTrackHeight), cap, cap);
    p.setBrush(drag_.dragging() ? accent(palette()) : palette().color(QPalette::WindowText));
    const double cx = scrub_knob_centre(w, f);
    // Drawn last, so that it covers the seam where the played part ends.
    p.drawEllipse(QPointF(cx, height() / 2.0), r, r);
}

void VideoScrubber::apply(const ScrubDrag::Calls& calls) {
    // One callback serves both ends of a drag: scrubbing_on is true at the start and false at the
    // end, so it is itself the argument. It runs before the seek, so the model already knows the
    // new state when the seek arrives.
    if ((calls.scrubbing_on || calls.scrubbing_off) && actions_.scrubbing_changed)
        actions_.scrubbing_changed(calls.scrubbing_on);
    // A key-frame seek with no scrub_fraction set falls through to seek_fraction, so dragging
    // still works with that one callback alone.
    if (calls.seek && calls.key_frame && actions_.scrub_fraction)
        actions_.scrub_fraction(*calls.seek);
    else if (calls.seek && actions_.seek_fraction)
        actions_.seek_fraction(*calls.seek);
    update();
}

void VideoScrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A press counts as the first change of a drag, so a click seeks at once, before the button is
    // let go.
    apply(drag_.change(scrub_fraction_at(event->position().x(), width()), now()));
}

void VideoScrubber::mouseMoveEvent(QMouseEvent* event) {
    // The mere passing of the pointer must not seek: a move counts only when a press began a drag
    // here and the left button is still down.
    if (!drag_.dragging() || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    apply(drag_.change(scrub_fraction_at(event->position().x(), width()), now()));
}

void VideoScrubber::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    apply(drag_.end(scrub_fraction_at(event->position().x(), width())));
}

// Hidden in the middle of a drag (the video went): the drag ends where the knob is, so the model
// does not stay in the scrubbing state.
void VideoScrubber::hideEvent(QHideEvent* event) {
    // The drag is over once this has run, so a release that arrives later finds none and does not
    // seek a second time.
    if (drag_.dragging()) apply(drag_.end(drag_.fraction()));
    QWidget::hideEvent(event);
}

// --- picker row ---

namespace {

// What assistive tools read of a row: a button named by its label that is selectable, and selected
// while its track is the active one (the checkmark alone is only drawn).
class TrackPickerRowAccessible final : public QAccessibleWidget {
public:
    explicit TrackPickerRowAccessible(TrackPickerRow* row) : QAccessibleWidget(row, QAccessible::Button), row_(row) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        // Read from the row at each query, so there is no second copy of the active flag to keep
        // in step.
        s.selected = row_->row().active;
        return s;
    }

private:
    TrackPickerRow* row_;
};

QAccessibleInterface* track_picker_row_accessible(const QString&, QObject* object) {
    // The rows carry no meta-object of their own, so the factory is asked with the base class's name.
    auto* row = dynamic_cast<TrackPickerRow*>(object);
    // The factory is asked about other objects too; null tells Qt that this one is not ours and
    // lets it look elsewhere.
    return row ? new TrackPickerRowAccessible(row) : nullptr;
}

}  // namespace

TrackPickerRow::TrackPickerRow(SubtitleTrackRow row, std::function<void()> action, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), action_(std::move(action)) {
    // The factory is global to the application, so the static's one-time initialisation installs
    // it with the first row and not again for later ones.
    static const bool factory_installed = [] {
        QAccessible::installFactory(track_picker_row_accessible);
        return true;
    }();
    (void)factory_installed;
    setAttribute(Qt::WA_Hover);
    setFont(text_font(font(), TextStyle::Callout));
    setAccessibleName(text_of(row_.label));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A label 100 wide in a font 16 high gives 130 x 24. paintEvent repeats these offsets and
// set_content adds up these heights, so a change here must be carried over there.
QSize TrackPickerRow::sizeHint() const {
    const QFontMetrics fm(font());
    // Checkmark frame 12, spacing 6, the label; padded 6 left and right, 4 top and bottom.
    return {6 + 12 + 6 + fm.horizontalAdvance(text_of(row_.label)) + 6, 4 + fm.height() + 4};
}

void TrackPickerRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    if (hovering_) {
        QColor fill = primary;
        fill.setAlphaF(0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    if (row_.active) {
        const QPixmap check = symbol_pixmap("checkmark", 11, devicePixelRatioF(), primary);
        if (!check.isNull()) {
            // The pixmap is made for the screen's pixel ratio, so it is centred in its 12 wide
            // frame by its logical size, not its pixel count.
            const QSizeF s = check.deviceIndependentSize();
            p.drawPixmap(QPointF(6 + (12 - s.width()) / 2, (height() - s.height()) / 2), check);
        }
    }
    p.setPen(primary);
    // The text starts at 24 and stops 6 short of the right edge, so a row 208 wide leaves 178 for
    // the label. In a row narrower than 30 the width stops at 0 instead of going negative.
    const QRect text_rect(6 + 12 + 6, 0, std::max(width() - 6 - 12 - 6 - 6, 0), height());
    const QString shown = QFontMetrics(font()).elidedText(text_of(row_.label), Qt::ElideMiddle, text_rect.width());
    p.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void TrackPickerRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void TrackPickerRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TrackPickerRow::mouseReleaseEvent(QMouseEvent* event) {
    // The choice is made on release, and only inside the row, so sliding off before letting go
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) {
        // The action rebuilds the list; this row goes once the event is over (deleteLater).
        auto action = action_;
        // Called through the local copy, which keeps the closure alive whatever happens to the
        // row's own; nothing of the row is used afterwards.
        action();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// --- popover ---

TrackPickerPopover::TrackPickerPopover(std::function<void(std::int64_t)> select, std::function<void()> closed,
                                       QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint),
      select_(std::move(select)),
      closed_(std::move(closed)),
      header_(new QLabel(QStringLiteral("Subtitles"), this)),
      list_(new QScrollArea(this)),
      list_body_(new QWidget),
      list_column_(new QVBoxLayout(list_body_)),
      empty_(new QLabel(this)) {
    // A click outside closes the popup without reaching the button that opened it.
    setAttribute(Qt::WA_NoMouseReplay);
    // Opaque, its corners cut by a mask: a translucent top-level window is black wherever it is
    // transparent on a desktop without a compositor.
    setAutoFillBackground(false);
    setMinimumWidth(220);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    header_->setFont(text_font(font(), TextStyle::Caption));
    header_->setContentsMargins(12, 10, 12, 0);
    QPalette secondary = header_->palette();
    secondary.setColor(QPalette::WindowText, secondary_text(palette()));
    header_->setPalette(secondary);
    empty_->setPalette(secondary);
    empty_->setFont(text_font(font(), TextStyle::Callout));
    empty_->setContentsMargins(12, 0, 12, 10);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->viewport()->setAutoFillBackground(false);
    list_body_->setAutoFillBackground(false);
    list_column_->setContentsMargins(6, 0, 6, 6);
    list_column_->setSpacing(0);
    list_->setWidget(list_body_);
    column->addWidget(header_);
    column->addWidget(list_);
    column->addWidget(empty_);
    column->addStretch(0);
}

void TrackPickerPopover::set_content(const std::vector<SubtitleTrackRow>& rows, bool known) {
    // Deleting a layout item does not delete its widget, so the two are handled apart. The widget
    // goes by deleteLater because this can run inside a row's own mouse release; hiding it takes
    // it off the screen until then. The trailing stretch has no widget and only its item is
    // deleted.
    while (QLayoutItem* item = list_column_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater(), w->hide();
        delete item;
    }
    // Starts with the column's bottom margin. Were each row 24 high, ten rows would need 246,
    // while twenty would need 486 and be cut to 320, the rest reached by scrolling.
    int list_height = 6;
    for (const SubtitleTrackRow& row : rows) {
        auto* view = new TrackPickerRow(row, [this, id = row.id] {
            if (select_) select_(id);
        });
        list_column_->addWidget(view);
        list_height += view->sizeHint().height();
    }
    list_column_->addStretch(1);
    list_->setVisible(!rows.empty());
    list_->setFixedHeight(std::min(list_height, kMaxListHeight));
    // An empty list has two meanings: the tracks were read and there are none, or they are not
    // known yet.
    empty_->setText(rows.empty() ? (known ? QStringLiteral("No subtitle tracks") : QStringLiteral("Reading tracks\u2026"))
                                 : QString());
    empty_->setVisible(rows.empty());
    adjustSize();
}

// isHidden() asks whether the label itself was hidden, so the answer is right even while the
// popover is closed; isVisible() would then be false in both cases.
QString TrackPickerPopover::empty_text() const { return empty_->isHidden() ? QString() : empty_->text(); }

std::vector<TrackPickerRow*> TrackPickerPopover::row_views() const {
    std::vector<TrackPickerRow*> views;
    for (int i = 0; i < list_column_->count(); ++i) {
        // The stretch at the end has no widget, and the cast of its null pointer drops it from the
        // result.
        if (auto* row = dynamic_cast<TrackPickerRow*>(list_column_->itemAt(i)->widget())) views.push_back(row);
    }
    return views;
}

namespace {
constexpr qreal kPopoverRadius = 10;
}

void TrackPickerPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = palette().color(QPalette::Window);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    p.fillRect(rect(), fill);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    // The half pixel inset puts the 1 wide line fully inside the widget; centred on the very edge,
    // its outer half would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPopoverRadius, kPopoverRadius);
}

// A mask does not follow the widget's size, so it is cut anew at each resize, with the same radius
// as the drawn edge.
void TrackPickerPopover::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kPopoverRadius, kPopoverRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void TrackPickerPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Reported from the hide event so that a click outside, which closes the popup without any
    // call from the button, also resets the button's open state.
    if (closed_) closed_();
}

// --- picker button ---

TrackPickerButton::TrackPickerButton(ObservedState& state, VideoBarActions& actions, QWidget* parent)
    : QToolButton(parent), state_(state), actions_(actions) {
    make_plain(this);
    setToolTip(QStringLiteral("Subtitles"));
    setAccessibleName(QStringLiteral("Subtitle track"));
    watch_into(unwatch_, state_.subtitles_on, [this] { refresh_symbol(); });
    connect(this, &QToolButton::clicked, this, [this] { toggle(); });
    refresh_symbol();
}

TrackPickerButton::~TrackPickerButton() {
    for (auto& u : unwatch_) u();
    // The pointer is null if the popover has gone already. Deleting it here, in the destructor's
    // body, means it goes while the button's members, which its callbacks use, still exist.
    if (popover_) {
        popover_->disconnect();
        delete popover_.data();
    }
}

void TrackPickerButton::refresh_symbol() {
    const bool on = state_.subtitles_on.get();
    setIcon(symbol_icon(on ? "captions.bubble.fill" : "captions.bubble", palette().color(QPalette::WindowText)));
    setAccessibleDescription(on ? QStringLiteral("On") : QStringLiteral("Off"));
}

void TrackPickerButton::changeEvent(QEvent* event) {
    // The icon is rendered in the palette's text colour, so it has to be made again when the
    // palette changes.
    if (event->type() == QEvent::PaletteChange) refresh_symbol();
    QToolButton::changeEvent(event);
}

void TrackPickerButton::reload() {
    // With no callbacks set this gives no rows and known_ false, which the popover shows as still
    // reading.
    rows_ = actions_.subtitle_rows ? actions_.subtitle_rows() : std::vector<SubtitleTrackRow>{};
    known_ = actions_.subtitle_tracks_known ? actions_.subtitle_tracks_known() : false;
    if (popover_) popover_->set_content(rows_, known_);
}

void TrackPickerButton::toggle() {
    if (open_) return close_popover();
    // Made at the first opening and kept for later ones; reload() replaces its content each time.
    if (!popover_) {
        popover_ = new TrackPickerPopover(
            [this](std::int64_t id) {
                if (actions_.select_subtitle_track) actions_.select_subtitle_track(id);
                reload();  // the rows are read again for the next opening
                close_popover();  // a choice is made, as in a menu
            },
            [this] { set_open(false); }, this);
    }
    // The order matters: the rows decide the popover's size, and the size decides its place, so
    // both come before it is shown.
    reload();
    place_popover();
    popover_->show();
    set_open(true);
}

void TrackPickerButton::close_popover() {
    // Hiding already leads to set_open(false) through the closed callback; the call below then
    // finds nothing to change.
    if (popover_ && popover_->isVisible()) popover_->hide();  // its hide reports the close
    set_open(false);
}

void TrackPickerButton::set_open(bool open) {
    // Lets only real changes through, so the model hears once of each opening and closing even
    // when several paths report it.
    if (open == open_) return;
    open_ = open;
    if (actions_.picker_open_changed) actions_.picker_open_changed(open);
}

// Above the button, inside the window (the bar sits at the window's foot), when the window has room
// there; else below it when the screen has room; else above. Kept within the window across, and the screen.
void TrackPickerButton::place_popover() {
    popover_->adjustSize();
    popover_->move(popover_place(popover_->size()).topLeft());
}

QRect TrackPickerButton::popover_place(QSize s) const {
    const QRect button(mapToGlobal(QPoint(0, 0)), size());
    const QWidget* top = window();
    const QRect inside = top ? QRect(top->mapToGlobal(QPoint(0, 0)), top->size()) : button;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : inside;
    // A popup 220 x 200 over a 20 x 20 button at (500, 800) goes to (399, 599), leaving one pixel
    // free above the button. If the window's top is at 700 that does not fit, and with the
    // screen's last row at 1079 it moves below, to y = 820, since 819 + 1 + 200 is within it.
    QRect r(QPoint(button.center().x() - s.width() / 2, button.top() - 1 - s.height()), s);
    if (r.top() < inside.top() && button.bottom() + 1 + s.height() <= avail.bottom()) r.moveTop(button.bottom() + 1);
    const auto fit = [&](const QRect& area) {
        // QRect's right() is the last column inside, hence the + 1. The inner max keeps the upper
        // bound from falling below the lower one, which std::clamp requires; a popup wider than
        // the area is then aligned to its left edge.
        r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() + 1 - r.width())));
    };
    fit(inside);
    // The screen comes last so that it wins when the window hangs partly off it.
    fit(avail);
    return r;
}

// --- the row ---

VideoPlaybackRow::VideoPlaybackRow(ObservedState& state, VideoBarActions actions, QWidget* parent)
    : QWidget(parent),
      state_(state),
      actions_(std::move(actions)),
      play_(new QToolButton(this)),
      elapsed_(new QLabel(this)),
      scrubber_(new VideoScrubber(state_, actions_, this)),
      total_(new QLabel(this)),
      picker_(new TrackPickerButton(state_, actions_, this)) {
    // The scrubber and the picker hold references to the member actions_, not to the constructor's
    // argument, so actions_ must stay declared before them.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(11);
    make_plain(play_);
    connect(play_, &QToolButton::clicked, this, [this] {
        if (actions_.play_pause) actions_.play_pause();
    });
    for (QLabel* label : {elapsed_, total_}) {
        // Keeps the label from guessing whether its text is rich text; the times are shown as they
        // come.
        label->setTextFormat(Qt::PlainText);
        label->setFont(text_font(font(), TextStyle::Callout));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, secondary_text(palette()));
        label->setPalette(pal);
    }
    elapsed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(play_, 0, Qt::AlignVCenter);
    row->addWidget(elapsed_, 0, Qt::AlignVCenter);
    row->addWidget(scrubber_, 1, Qt::AlignVCenter);
    row->addWidget(total_, 0, Qt::AlignVCenter);
    row->addWidget(picker_, 0, Qt::AlignVCenter);
    watch_into(unwatch_, state_.video_playing, [this] { refresh_play(); });
    const auto times = [this] { refresh_times(); };
    watch_into(unwatch_, state_.video_elapsed, times);
    watch_into(unwatch_, state_.video_total, times);
    refresh_play();
    refresh_times();
}

VideoPlaybackRow::~VideoPlaybackRow() {
    for (auto& u : unwatch_) u();
}

void VideoPlaybackRow::refresh_play() {
    const bool playing = state_.video_playing.get();
    play_->setIcon(symbol_icon(playing ? "pause.fill" : "play.fill", palette().color(QPalette::WindowText)));
    const QString what = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    play_->setToolTip(what);
    play_->setAccessibleName(what);
}

void VideoPlaybackRow::refresh_times() {
    const QString elapsed = text_of(state_.video_elapsed.get());
    const QString total = text_of(state_.video_total.get());
    elapsed_->setText(elapsed);
    // As wide as the total, so the scrubber does not move as the seconds count; of a fixed size, so a second
    // counted asks nothing of the row's layout (nor of the window, which would be composed again for it).
    const QFontMetrics fm(elapsed_->font());
    // Normally the total is the wider one and sets the width. While it is empty, or shorter than
    // the elapsed time, the elapsed text's own width is used so that it is not cut off.
    const int wide = std::max({fm.horizontalAdvance(total), fm.horizontalAdvance(elapsed), 0});
    elapsed_->setFixedSize(wide, elapsed_->sizeHint().height());
    total_->setText(total);
    total_->setVisible(!total.isEmpty());
}

void VideoPlaybackRow::changeEvent(QEvent* event) {
    // The labels carry a colour set explicitly, which does not follow the new palette, and the
    // play icon is drawn in the old one. The picker button renews its own icon.
    if (event->type() == QEvent::PaletteChange) {
        refresh_play();
        for (QLabel* label : {elapsed_, total_}) {
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, secondary_text(palette()));
            label->setPalette(pal);
        }
    }
    QWidget::changeEvent(event);
}

}  // namespace kz::shell
