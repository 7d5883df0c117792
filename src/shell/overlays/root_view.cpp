#include "shell/overlays/root_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/canvas_widget.h"
#include "shell/look/panel_chrome.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/toast_view.h"
#include "shell/panels/help_panel.h"
#include "shell/panels/inspector_panel.h"
#include "shell/panels/left_pane_view.h"

namespace kz::shell {
namespace {

constexpr int kShadow = PanelFrame::kShadowMargin;
// The toast's opacity at its first paint.
constexpr qreal kToastAppearOpacity = 0.5;

// An empty host for a panel built elsewhere: hidden, laid out by its one child.
QWidget* make_host(const char* name, QWidget* parent) {
    auto* host = new QWidget(parent);
    host->setObjectName(name);
    host->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    host->hide();
    return host;
}

// A frame's widget rectangle for the panel body it should show at `body`.
QRect frame_for_body(const QRectF& body) {
    return body.adjusted(-kShadow, -kShadow, kShadow, kShadow).toAlignedRect();
}

// The panel body of a frame widget (its rectangle less the shadow margin).
QSizeF body_size(const QWidget* frame) {
    const QSize hint = frame->sizeHint().expandedTo(frame->minimumSize()).boundedTo(frame->maximumSize());
    return {static_cast<qreal>(std::max(hint.width() - 2 * kShadow, 0)),
            static_cast<qreal>(std::max(hint.height() - 2 * kShadow, 0))};
}

// The panel filling a host, when it sizes itself within a room.
PanelRoom* room_of(QWidget* host) {
    QLayoutItem* item = host->layout()->count() > 0 ? host->layout()->itemAt(0) : nullptr;
    return item ? dynamic_cast<PanelRoom*>(item->widget()) : nullptr;
}

// The body of the panel filling a host as the panel wants it now: the host's own hint is a layout's,
// cached from before the panel's room last changed.
QSizeF panel_body_size(QWidget* host) {
    QLayoutItem* item = host->layout()->count() > 0 ? host->layout()->itemAt(0) : nullptr;
    return body_size(item && item->widget() ? item->widget() : host);
}

QString text_of(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

qreal panel_opacity(const ObservedState& state) { return std::clamp(state.panel_opacity.get(), 0.0, 1.0); }

}  // namespace

template <class T>
void RootView::watch(Observed<T>& property, std::function<void()> on_change) {
    const int id = property.watch(std::move(on_change));
    unwatch_.push_back([&property, id] { property.unwatch(id); });
}

RootView::RootView(ObservedState& state, OverlayActions actions, QWidget* canvas, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)), canvas_(canvas) {
    setMinimumSize(kMinimumContentSize);
    // Bottom to top: each child added later draws above the ones before. The layers built here are
    // those a picture may show at once; the others come at first use (stack_in_order).
    canvas_->setParent(this);
    subtitle_ = make_host("subtitle", this);
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    scrim_ = new GlassTopScrim(this);
    set_drawn_on_surface(*scrim_, true);  // a band that changes with the theme and the inset only
    inspector_ = make_host("inspector", this);
    left_ = make_host("left_pane", this);
    info_ = new InfoLineView(this);
    // The pointer over the bar still counts as over the canvas: the core keeps the bar up for it.
    // Qt drops a move without buttons at the first widget that does not track the pointer, so every
    // widget in the pill tracks it and passes it up (the video bar's as it comes in).
    info_->setMouseTracking(true);
    for (QWidget* child : info_->findChildren<QWidget*>()) child->setMouseTracking(true);
    info_->installEventFilter(this);
    help_ = make_host("help", this);
    scrim_->hide();
    info_->hide();

    auto& s = state_;
    const auto vis = [this] { refresh_visibility(); };
    for (Observed<bool>* flag : {&s.open_panel_visible, &s.help_visible, &s.door_visible, &s.inspector_visible,
                                 &s.tree_visible, &s.thumbs_visible, &s.scan_pill_visible, &s.info_line_visible,
                                 &s.play_hint_visible, &s.toast_visible, &s.fullscreen_hint_visible, &s.video_controls_visible,
                                 &s.glass_toolbar, &s.speed_mode_fullscreen})
        watch(*flag, vis);
    watch(s.glass_top_inset_points, [this] {
        scrim_->set_band(state_.glass_top_inset_points.get());
        refresh_visibility();
    });
    watch(s.decode_error, [this] {
        refresh_cards();
        refresh_visibility();
    });
    watch(s.decode_error_name, [this] { refresh_cards(); });
    const auto toast = [this] { refresh_toast(); };
    watch(s.toast_message, toast);
    watch(s.toast_icon, toast);
    watch(s.toast_seq, toast);
    const auto info = [this] { refresh_info_line(); };
    for (Observed<std::string>* text : {&s.info_line_text, &s.info_line_codec}) watch(*text, info);
    for (Observed<bool>* flag : {&s.info_line_is_live, &s.info_line_is_video, &s.info_line_is_animated,
                                 &s.video_controls_visible})
        watch(*flag, info);
    // While it holds the video bar the line is drawn on the native surface and paints nowhere else there: each
    // change of what the bar shows is told to the canvas.
    const auto bar = [this] { drawn_widget_changed(*info_); };
    for (Observed<std::string>* text : {&s.video_elapsed, &s.video_total}) watch(*text, bar);
    watch(s.video_fraction, bar);
    for (Observed<bool>* flag : {&s.video_playing, &s.subtitles_on}) watch(*flag, bar);
    watch(s.info_line_align, [this] { request_relayout(); });
    watch(s.subtitle_frame, [this] { request_relayout(); });
    watch(s.play_hint_kind, [this] { refresh_play_hint(); });
    const auto scan = [this] { refresh_scan_pill(); };
    watch(s.scan_pill_name, scan);
    watch(s.scan_pill_found, scan);
    watch(s.scan_pill_current, scan);
    const auto cards = [this] { refresh_cards(); };
    for (Observed<std::string>* text : {&s.door_name, &s.door_format, &s.door_shortcut}) watch(*text, cards);
    watch(s.panel_open, cards);
    watch(s.panel_opacity, [this] { refresh_opacity(); });
    refresh_all();
}

RootView::~RootView() {
    for (auto& unwatch : unwatch_) unwatch();
}

std::vector<QWidget*> RootView::layers() {
    empty_state();
    door_card();
    decode_error();
    scan_pill();
    play_hint();
    toast();
    fullscreen_hint();
    return {canvas_, subtitle_, scrim_, empty_, door_, error_, inspector_, left_, scan_, info_, play_, toast_, fs_hint_, help_};
}

void RootView::stack_in_order(QWidget* layer) {
    QWidget* const order[] = {canvas_, subtitle_, scrim_, empty_, door_,  error_,   inspector_,
                              left_,   scan_,     info_,  play_,  toast_, fs_hint_, help_};
    const auto above = std::find_if(std::ranges::find(order, layer) + 1, std::end(order), [](QWidget* w) { return w; });
    if (above != std::end(order)) layer->stackUnder(*above);
    else layer->raise();
}

// Each layer built at first use: hidden, with the state's content as it is now, and placed before it
// first shows (a widget shown where it was not yet placed may take the pointer's enter and leave).
template <class Layer>
Layer& RootView::adopt(Layer& layer, void (RootView::*refresh)()) {
    layer.hide();
    stack_in_order(&layer);
    layer.set_opacity(panel_opacity(state_));
    if (refresh) (this->*refresh)();
    relayout();
    return layer;
}

EmptyStateView& RootView::empty_state() {
    if (empty_) return *empty_;
    empty_ = new EmptyStateView(
        [this](std::string_view id) {
            if (actions_.menu_action) actions_.menu_action(id);
        },
        this);
    return adopt(*empty_, &RootView::refresh_cards);
}

void RootView::play_from_overlay() {
    if (actions_.hide_play_hint) actions_.hide_play_hint();
    if (actions_.menu_action) actions_.menu_action("play_pause");
}

DoorCardView& RootView::door_card() {
    if (door_) return *door_;
    door_ = new DoorCardView([this] { play_from_overlay(); }, this);
    return adopt(*door_, &RootView::refresh_door);
}

DecodeErrorView& RootView::decode_error() {
    if (error_) return *error_;
    error_ = new DecodeErrorView(this);
    return adopt(*error_, &RootView::refresh_cards);
}

ScanPillView& RootView::scan_pill() {
    if (scan_) return *scan_;
    scan_ = new ScanPillView(
        [this] {
            if (actions_.scan_pill_cancel) actions_.scan_pill_cancel();
        },
        this);
    return adopt(*scan_, &RootView::refresh_scan_pill);
}

VideoPlaybackRow& RootView::video_bar() {
    if (video_bar_) return *video_bar_;
    video_bar_ = new VideoPlaybackRow(state_, actions_.video_bar);
    info_->set_control_row(video_bar_);
    video_bar_->setMouseTracking(true);
    for (QWidget* child : video_bar_->findChildren<QWidget*>()) child->setMouseTracking(true);
    return *video_bar_;
}

PlayHintView& RootView::play_hint() {
    if (play_) return *play_;
    play_ = new PlayHintView({[this](bool on) {
                                  if (actions_.play_hint_hovered) actions_.play_hint_hovered(on);
                              },
                              [this] { play_from_overlay(); }},
                             this);
    // Over a video's poster it stays into the play's first seconds: drawn on the native surface as the toast
    // is, the frames keep to the surface meanwhile instead of each paying Qt's composition of the window.
    set_drawn_on_surface(*play_, true);
    return adopt(*play_, &RootView::refresh_play_hint);
}

ToastView& RootView::toast() {
    if (toast_) return *toast_;
    toast_ = new ToastView(this);
    // A pill that changes as it comes and goes only: while it rests over a playing picture, the frames
    // keep to the native surface, the toast drawn there over each.
    set_drawn_on_surface(*toast_, true);
    toast_->on_painted([this] { toast_seen(); });
    return adopt(*toast_, &RootView::refresh_toast);
}

FullscreenHintView& RootView::fullscreen_hint() {
    if (fs_hint_) return *fs_hint_;
    fs_hint_ = new FullscreenHintView(this);
    return adopt(*fs_hint_);
}

void RootView::fill_inspector() {
    if (inspector_->layout()->count() > 0) return;
    inspector_->layout()->addWidget(new InspectorPanelView(
        state_,
        {[this](std::string_view id) {
             if (actions_.menu_action) actions_.menu_action(id);
         },
         [this](std::uint8_t tab) {
             if (actions_.inspector_show_tab) actions_.inspector_show_tab(tab);
         },
         [this] {
             if (actions_.inspector_close) actions_.inspector_close();
         },
         [this](bool on) {
             if (actions_.panel_resize_cursor) actions_.panel_resize_cursor(on);
         }},
        inspector_));
    relayout();
}

void RootView::fill_left_pane() {
    if (!actions_.left_pane || left_->layout()->count() > 0) return;
    left_->layout()->addWidget(new LeftPaneView(state_, *actions_.left_pane, make_qt_one_shot, left_));
    relayout();
}

void RootView::fill_help() {
    if (help_->layout()->count() > 0) return;
    help_->layout()->addWidget(new HelpPanelView(
        state_,
        [this] {
            if (actions_.menu_action) actions_.menu_action("help");
        },
        help_));
    relayout();
}

void RootView::refresh_all() {
    refresh_opacity();
    refresh_toast();
    refresh_info_line();
    refresh_play_hint();
    refresh_scan_pill();
    refresh_cards();
    scrim_->set_band(state_.glass_top_inset_points.get());
    refresh_visibility();
}

void RootView::refresh_toast() {
    if (!toast_) return;
    const bool changed = toast_->set_content(text_of(state_.toast_message.get()), state_.toast_icon.get());
    // A repeat of the toast up on screen, unchanged, is seen as it comes: no paint may follow.
    if (!changed && state_.toast_visible.get() && fade_target(toast_) && !toast_->isHidden()) toast_seen();
    request_relayout();
}

void RootView::toast_seen() {
    const std::uint64_t seq = state_.toast_seq.get();
    if (!state_.toast_visible.get() || seq == toast_seen_seq_) return;
    toast_seen_seq_ = seq;
    if (actions_.toast_drawn) actions_.toast_drawn(seq);
}

void RootView::refresh_info_line() {
    const auto& s = state_;
    if (s.video_controls_visible.get()) video_bar();
    info_->set_content(text_of(s.info_line_text.get()), text_of(s.info_line_codec.get()), s.info_line_is_live.get(),
                       s.info_line_is_video.get(), s.info_line_is_animated.get());
    info_->set_controls_visible(s.video_controls_visible.get());
    // A video's line (holding the bar while it plays, and as it fades out) is drawn over the frames on the native
    // surface (they keep to it instead of each paying Qt's composition of the window), as one that changes often.
    set_drawn_on_surface(*info_, s.info_line_is_video.get() || s.video_controls_visible.get(), true);
    drawn_widget_changed(*info_);
    request_relayout();
}

void RootView::refresh_play_hint() {
    if (!play_) return;
    const std::string key = actions_.action_shortcut ? actions_.action_shortcut("play_pause") : std::string();
    play_->set_content(state_.play_hint_kind.get(), key);
    request_relayout();
}

void RootView::refresh_scan_pill() {
    if (!scan_) return;
    scan_->set_content(text_of(state_.scan_pill_name.get()), state_.scan_pill_found.get(),
                       text_of(state_.scan_pill_current.get()));
}

void RootView::refresh_door() {
    if (!door_) return;
    const auto& s = state_;
    DoorCardView::Content door;
    door.name = text_of(s.door_name.get());
    door.format = text_of(s.door_format.get());
    door.shortcut = s.door_shortcut.get();
    door_art_wanted_ = door_art_wanted_ || s.door_visible.get();
    if (actions_.door_artwork && door_art_wanted_) door.artwork = actions_.door_artwork();
    door.opacity = s.panel_opacity.get();
    door.available = door_card_area(layout_geometry());
    door_->set_content(std::move(door));
    request_relayout();
}

void RootView::refresh_cards() {
    const auto& s = state_;
    refresh_door();
    fire_art_wanted_ = fire_art_wanted_ || !s.decode_error.get().empty();
    if (error_)
        error_->set_content(text_of(s.decode_error_name.get()), text_of(s.decode_error.get()),
                            actions_.fire_artwork && fire_art_wanted_ ? actions_.fire_artwork() : QImage());
    if (empty_) {
        empty_->set_panel_open(s.panel_open.get());
        if (actions_.action_shortcut)
            empty_->set_shortcuts(actions_.action_shortcut("open_file"), actions_.action_shortcut("open_folder"));
    }
    request_relayout();
}

void RootView::refresh_opacity() {
    const qreal o = panel_opacity(state_);
    for (PanelFrame* frame : std::initializer_list<PanelFrame*>{door_, error_, scan_, info_, play_, toast_, fs_hint_})
        if (frame) frame->set_opacity(o);
    if (empty_) empty_->set_opacity(o);
    drawn_widget_changed(*info_);
}

void RootView::refresh_visibility() {
    const LayersShown l = layers_shown(state_);
    const auto step = [this] { relayout(); };
    // A layer coming in for the first time is built now.
    if (l.empty_state) empty_state();
    if (l.door) door_card();
    if (l.decode_error) decode_error();
    if (l.inspector) fill_inspector();
    if (l.tree || l.thumbs) fill_left_pane();
    if (l.scan_pill) scan_pill();
    if (l.play_hint) play_hint();
    if (l.toast) toast();
    if (l.fullscreen_hint) fullscreen_hint();
    if (l.help) fill_help();
    // Texts that depend on the bindings are read as the layer comes in.
    if (l.fullscreen_hint && !fade_target(fs_hint_) && actions_.action_shortcut)
        fs_hint_->set_shortcut(actions_.action_shortcut("fullscreen"));
    if (l.play_hint && !fade_target(play_)) {
        play_->reset_dismissing();
        refresh_play_hint();
    }
    if (l.empty_state && !fade_target(empty_)) refresh_cards();
    if (l.door && !fade_target(door_)) refresh_door();
    scrim_->setVisible(l.scrim);
    fade_visible(empty_, l.empty_state);
    fade_visible(door_, l.door);
    fade_visible(error_, l.decode_error);
    fade_visible(inspector_, l.inspector && inspector_->layout()->count() > 0);
    fade_visible(left_, (l.tree || l.thumbs) && left_->layout()->count() > 0);
    fade_visible(scan_, l.scan_pill, {200, QEasingCurve::InOutQuad, step});
    fade_visible(info_, l.info_line);
    drawn_widget_changed(*info_);  // a fade of the line drawn on the surface is followed there
    // A toast coming over the hint's place takes it at once, never text over text.
    fade_visible(play_, l.play_hint, {l.toast ? 0 : 220, QEasingCurve::InOutQuad, {}});
    // The toast is seen at its first paint: it comes in half faded, from just above the bottom edge.
    fade_visible(toast_, l.toast, {220, QEasingCurve::OutQuad, step, kToastAppearOpacity});
    fade_visible(fs_hint_, l.fullscreen_hint, {300, QEasingCurve::InOutQuad, {}});
    fade_visible(help_, l.help && help_->layout()->count() > 0);
    relayout();
}

RootGeometry RootView::layout_geometry() const {
    RootGeometry g;
    g.content = QSizeF(size());
    g.edge = kOverlayEdge;
    g.info_line_visible = layers_shown(state_).info_line;
    g.info_line = info_frame_;
    if (const auto& line = state_.subtitle_frame.get()) g.subtitle = QRectF(line->x, line->y, line->w, line->h);
    if (layers_shown(state_).scrim) g.top_inset = state_.glass_top_inset_points.get();
    return g;
}

void RootView::request_relayout() {
    if (relayout_posted_) return;
    relayout_posted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            relayout_posted_ = false;
            relayout();
        },
        Qt::QueuedConnection);
}

void RootView::relayout() {
    const qreal w = width();
    const qreal h = height();
    const qreal edge = kOverlayEdge;
    canvas_->setGeometry(rect());
    subtitle_->setGeometry(rect());
    scrim_->setGeometry(0, 0, width(), std::max(scrim_->covered_height(), 1));

    // The info line first: the pills at the bottom sit above its new frame.
    if (!info_->isHidden()) {
        const QSizeF hint = body_size(info_);
        const qreal iw = std::min(hint.width(), std::max(w - 2 * edge, 0.0));
        qreal x = edge;
        switch (info_line_align(state_.info_line_align.get())) {
            case InfoLineAlign::Leading: x = edge; break;
            case InfoLineAlign::Centre: x = (w - iw) / 2; break;
            case InfoLineAlign::Trailing: x = w - edge - iw; break;
        }
        info_frame_ = QRectF(x, h - edge - hint.height(), iw, hint.height());
        info_->setGeometry(frame_for_body(info_frame_));
    }
    RootGeometry g = layout_geometry();

    // Cards in the middle, each at its own size.
    const auto centre = [&](QWidget* card) {
        if (!card) return;
        const QSize s = card->sizeHint().expandedTo(card->minimumSize());
        card->setGeometry(QRect(QPoint(static_cast<int>((w - s.width()) / 2), static_cast<int>((h - s.height()) / 2)), s));
    };
    centre(empty_);
    centre(door_);
    centre(error_);

    // Side panels pinned to the top corners, bounded by the info line and the width limit; when both
    // show they share the width between the edges rather than overlap.
    const qreal max_w = side_panel_max_width(g);
    const auto widths = side_panel_widths(g, !inspector_->isHidden() && !left_->isHidden(),
                                          state_.inspector_width.get(), state_.tree_width.get());
    const auto pin = [&](QWidget* host, bool leading) {
        const qreal max_w = leading ? widths.leading : widths.trailing;
        if (PanelRoom* room = room_of(host)) {
            // A panel sized by its room: its body one edge in from the corner, its shadow outside.
            room->set_room(max_w, panel_max_height(g, QRectF()));
            QSizeF body = panel_body_size(host);
            const qreal x = leading ? edge : w - edge - body.width();
            room->set_room(max_w, panel_max_height(g, QRectF(QPointF(x, edge), body)));
            body = panel_body_size(host);
            host->setGeometry(frame_for_body(QRectF(QPointF(leading ? edge : w - edge - body.width(), edge), body)));
            return;
        }
        const QSize hint = host->sizeHint();
        const qreal pw = std::min<qreal>(hint.width(), max_w);
        const qreal x = leading ? edge : w - edge - pw;
        const QRectF trial(x, edge, pw, hint.height());
        const qreal ph = std::min<qreal>(hint.height(), panel_max_height(g, trial));
        host->setGeometry(QRectF(x, edge, pw, ph).toAlignedRect());
    };
    pin(inspector_, false);
    pin(left_, true);
    if (PanelRoom* room = room_of(help_)) {
        room->set_room(w, std::max(h - 2 * edge, 120.0));
        const QSizeF body = body_size(help_);
        const QPointF at(std::round((w - body.width()) / 2), std::round((h - body.height()) / 2));
        help_->setGeometry(frame_for_body(QRectF(at, body)));
    } else {
        const QSize hint = help_->sizeHint();
        const qreal hh = std::min<qreal>(hint.height(), std::max(h - 2 * edge, 120.0));
        help_->setGeometry(QRectF((w - hint.width()) / 2, (h - hh) / 2, hint.width(), hh).toAlignedRect());
    }

    // The scan pill at the top, sliding down from the top edge as it fades in.
    if (scan_) {
        const QSizeF s = body_size(scan_);
        const qreal top = scan_pill_top(g);
        const qreal slide = (1 - fade_opacity(scan_)) * (top + s.height());
        scan_->setGeometry(frame_for_body(QRectF((w - s.width()) / 2, top - slide, s.width(), s.height())));
    }

    // The bottom pills one edge above the info line (or the window's bottom).
    // A sliding pill starts with its frame (shadow included) resting on the window's bottom edge, so
    // that all of it is in the window from its first paint.
    const qreal inset = toast_bottom_inset(g);
    const qreal slide_room = std::max(std::min(inset, edge) - kShadow, 0.0);
    const auto bottom = [&](QWidget* pill, qreal slide_share) {
        if (!pill) return;
        const QSizeF s = body_size(pill);
        const qreal pw = std::min(s.width(), std::max(w - 2 * edge, 0.0));
        const qreal slide = slide_share * slide_room;
        pill->setGeometry(frame_for_body(QRectF((w - pw) / 2, h - inset - s.height() + slide, pw, s.height())));
    };
    bottom(play_, 0);
    if (toast_) bottom(toast_, std::clamp((1 - fade_opacity(toast_)) / (1 - kToastAppearOpacity), 0.0, 1.0));
    bottom(fs_hint_, 0);
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == info_ && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (move->buttons() == Qt::NoButton) {
            const QPointF at = canvas_->mapFrom(this, info_->mapTo(this, move->position()));
            QMouseEvent forwarded(QEvent::MouseMove, at, move->globalPosition(), Qt::NoButton, Qt::NoButton,
                                  move->modifiers());
            QCoreApplication::sendEvent(canvas_, &forwarded);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (door_ && fade_target(door_)) refresh_door();  // the door card sizes itself to the room it has
    relayout();
}

bool RootView::event(QEvent* event) {
    // A layer that changes its size asks its parent to lay out again.
    if (event->type() == QEvent::LayoutRequest) request_relayout();
    if (event->type() == QEvent::PaletteChange) refresh_all();
    return QWidget::event(event);
}

}  // namespace kz::shell
