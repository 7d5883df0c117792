#include "shell/canvas_widget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QOpenGLExtraFunctions>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include "common/trace.h"
#include "shell/frame_pump.h"
#include "shell/native_surface.h"

namespace kz::shell {
namespace {

// How long a surface readied to take the frames waits for one before it is put in place with the picture
// it shows.
constexpr int kPlaceWait = 100;

// Context identities, unique within the process (GUI thread only).
std::uint64_t next_context_id() {
    static std::uint64_t last = 0;
    return ++last;
}

// The property that marks a widget drawn over the frames on the surface, and the one that marks it as changing
// often.
constexpr char kDrawnOnSurface[] = "kzDrawnOnSurface";
constexpr char kDrawnOften[] = "kzDrawnOften";
// The mark as the canvas last saw it on a widget that told a change.
constexpr char kDrawnSeen[] = "kzDrawnSeen";

bool marked_drawn(const QWidget& widget) { return widget.property(kDrawnOnSurface).toBool(); }
bool marked_often(const QWidget& widget) { return marked_drawn(widget) && widget.property(kDrawnOften).toBool(); }

// The event that tells the canvas (watching the widgets over it) that a widget drawn on the surface changed.
QEvent::Type drawn_changed_event() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// How long a change of a widget that changes often waits for a frame to be drawn with (a playing video's next)
// before one is drawn for it alone.
constexpr int kOftenWaitMs = 60;

// The widget drawn on the surface that `object` is or lies within; none when it lies within none.
QWidget* drawn_ancestor(QObject* object) {
    for (QWidget* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
        if (marked_drawn(*widget)) return widget;
        if (widget->isWindow()) break;
    }
    return nullptr;
}

bool within_drawn(QObject* object) { return drawn_ancestor(object) != nullptr; }

// Marks a fade's opacity effect whose steps the canvas follows.
constexpr char kFadeFollowed[] = "kzFadeFollowed";

// How long after a fade's last step its widget paints in the window again when neither the fade's end nor
// the widget's going was seen (a fade held on its way).
constexpr int kQuietFadeEndMs = 500;

}  // namespace

void set_drawn_on_surface(QWidget& widget, bool drawn, bool often) {
    widget.setProperty(kDrawnOnSurface, drawn);
    widget.setProperty(kDrawnOften, often);
}

void drawn_widget_changed(QWidget& widget) {
    QEvent changed(drawn_changed_event());
    QCoreApplication::sendEvent(&widget, &changed);
}

bool native_surface_allowed() {
    const char* env = std::getenv("KZ_NATIVE_SURFACE");
    if (env && std::strcmp(env, "0") == 0) return false;
    // Under Wayland the surface is a subsurface of the window.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

CanvasWidget::CanvasWidget(CanvasClient& client, QWidget* parent) : QOpenGLWidget(parent), client_(client) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    fit_surface_context(format);
    setFormat(format);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (drawing_on_surface_) return;
        ++widget_frames_;
        if (trace_enabled() && size_px() != swapped_px_) {
            swapped_px_ = size_px();
            trace("widget: the first frame at " + std::to_string(swapped_px_.first) + "x" +
                  std::to_string(swapped_px_.second) + " swapped");
        }
        surface_step(SurfaceEvent::WidgetSwapped);
        Q_EMIT framePresented();
    });
    quiet_end_ = new QTimer(this);
    quiet_end_->setSingleShot(true);
    quiet_end_->setInterval(kQuietFadeEndMs);
    connect(quiet_end_, &QTimer::timeout, this, [this] { end_quiet_fades(false); });
    overlay_due_ = new QTimer(this);
    overlay_due_->setSingleShot(true);
    overlay_due_->setInterval(kOftenWaitMs);
    connect(overlay_due_, &QTimer::timeout, this, [this] {
        if (overlay_stale_ && surface_live()) request_frame();
    });
}

CanvasWidget::~CanvasWidget() {
    end_quiet_fades(true);
    surface_.reset();  // the renderer goes with the widget's own surface current
    // The renderer dies with its own context current; QOpenGLWidget's destructor frees the context.
    if (attached_) makeCurrent();
    release_renderer();
    doneCurrent();
}

bool CanvasWidget::make_current() {
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) return false;
    // A picture drawn straight into the surface as it is readied keeps the context there.
    QWindow* window = surface_ ? surface_->window() : nullptr;
    if (drawing_direct_ && window && QOpenGLContext::currentContext() == ctx && ctx->surface() == window) {
        ctx->functions()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return true;
    }
    // While the surface takes the frames, the context stays current on it (a change of drawable costs a flush
    // and more under a software GL), with the frame's target bound: the surface's own framebuffer
    // while a frame is drawn straight there, the widget's (as its paint binds it) otherwise.
    if (window && surface_->route() == FrameRoute::Surface) {
        if ((QOpenGLContext::currentContext() == ctx && ctx->surface() == window) || ctx->makeCurrent(window)) {
            ctx->functions()->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
            return true;
        }
    }
    makeCurrent();
    return QOpenGLContext::currentContext() == ctx;
}

QWindow* CanvasWidget::surface_window() const { return surface_ ? surface_->window() : nullptr; }

std::uint32_t CanvasWidget::framebuffer() const { return drawing_direct_ ? 0 : defaultFramebufferObject(); }

std::pair<std::uint32_t, std::uint32_t> CanvasWidget::size_px() const {
    return canvas_pixel_size(width(), height(), devicePixelRatioF());
}

float CanvasWidget::scale() const { return static_cast<float>(devicePixelRatioF()); }

void CanvasWidget::initializeGL() {
    // A context made again (the widget moved to another top-level window) gets its own renderer;
    // the old one went with the old context's aboutToBeDestroyed.
    context_id_ = next_context_id();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        release_renderer();
        doneCurrent();
        context_id_ = 0;
    }, Qt::DirectConnection);
    last_size_ = size_px();
    last_scale_ = scale();
    trace("attach px=" + std::to_string(last_size_.first) + "x" + std::to_string(last_size_.second) +
          " scale=" + scale_text(last_scale_));
    attached_ = true;
    overlay_laid_ = 0;  // a new renderer, its UI layer empty
    client_.attach(*this, last_size_.first, last_size_.second, last_scale_);
    make_surface();
}

void CanvasWidget::make_surface() {
    if (surface_ || !native_surface_allowed() || !context()) return;
    surface_ = std::make_unique<NativeSurface>(*this, *context(), [this] { surface_step(SurfaceEvent::Exposed); });
    watch_siblings();
}

void CanvasWidget::resizeGL(int, int) { check_size(); }

void CanvasWidget::paintGL() {
    if (!attached_) return;
    // Through the widget Qt composes the marked widgets over the frame itself.
    (void)lay_overlay(false);  // clearing the layer cannot fail
    client_.render();
}

void CanvasWidget::request_frame() {
    refresh_surface();
    if (route() != FrameRoute::Surface) {
        update();
        return;
    }
    if (surface_draw_posted_) return;
    surface_draw_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { draw_on_surface(); }, Qt::QueuedConnection);
}

bool CanvasWidget::covered() const {
    const QWidget* level = this;
    QRect area = geometry();  // in the parent's coordinates
    while (const QWidget* parent = level->parentWidget()) {
        for (const QObject* child : parent->children()) {
            const auto* widget = qobject_cast<const QWidget*>(child);
            if (!widget || widget == level || widget->isWindow() || !widget->isVisible()) continue;
            if (marked_drawn(*widget) && !overlay_broken_) continue;
            if (widget->geometry().intersects(area)) return true;
        }
        if (parent->isWindow()) break;
        area.translate(parent->pos());
        level = parent;
    }
    for (const QObject* child : children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (widget && !(surface_ && surface_->is_container(widget)) && !widget->isWindow() && widget->isVisible())
            return true;
    }
    return false;
}

std::vector<QWidget*> CanvasWidget::drawn_over() const {
    std::vector<QWidget*> over;
    const QWidget* level = this;
    QRect area = geometry();
    while (const QWidget* parent = level->parentWidget()) {
        bool above = false;  // siblings before the level lie beneath it
        for (QObject* child : parent->children()) {
            if (child == level) {
                above = true;
                continue;
            }
            auto* widget = qobject_cast<QWidget*>(child);
            if (!above || !widget || widget->isWindow() || !widget->isVisible() || !marked_drawn(*widget)) continue;
            if (widget->geometry().intersects(area)) over.push_back(widget);
        }
        if (parent->isWindow()) break;
        area.translate(parent->pos());
        level = parent;
    }
    return over;
}

void CanvasWidget::overlay_changed(QWidget* changed) {
    if (grabbing_) return;
    overlay_stale_ = true;
    if (!changed) overlay_all_stale_ = true;
    else if (std::find(overlay_changed_.begin(), overlay_changed_.end(), changed) == overlay_changed_.end())
        overlay_changed_.emplace_back(changed);
    if (!surface_live()) return;
    // A widget that changes often is drawn with the frame that comes next (a playing video's), not with a frame
    // of its own at each change: one is drawn for it only when none came meanwhile.
    if (changed && marked_often(*changed)) {
        if (!overlay_due_->isActive()) overlay_due_->start();
        return;
    }
    request_frame();
}

void CanvasWidget::follow_fade(QObject* watched) {
    QWidget* widget = drawn_ancestor(watched);
    if (!widget || !surface_live()) return;
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!fade || !fade->isEnabled()) return;
    if (!fade->property(kFadeFollowed).toBool()) {
        fade->setProperty(kFadeFollowed, true);
        const QPointer<QWidget> followed(widget);
        // Each step while the widget paints nowhere else: grabbed again for the surface's next frame.
        connect(fade, &QGraphicsOpacityEffect::opacityChanged, this, [this, followed] {
            if (!followed || followed->updatesEnabled()) return;  // its paint says it
            overlay_changed(followed);
            quiet_end_->start();
        });
        // Faded in, the effect goes: the widget paints in the window again as it now looks.
        connect(fade, &QObject::destroyed, this, [this, followed] {
            QMetaObject::invokeMethod(this, [this, followed] { end_quiet(followed, false); }, Qt::QueuedConnection);
        });
    }
    if (widget->updatesEnabled()) quiet_soon(widget, true);  // else quiet already: its steps are followed
}

void CanvasWidget::quiet_soon(QWidget* widget, bool fading) {
    // Not within a paint under way: the widget stops painting in the window once it is done.
    QMetaObject::invokeMethod(this, [this, fading, quiet = QPointer<QWidget>(widget)] {
        if (!quiet || !quiet->isVisible() || !quiet->updatesEnabled() || !surface_live()) return;
        if (!fading && !marked_often(*quiet)) return;
        quiet->setUpdatesEnabled(false);
        if (std::find(quiet_.begin(), quiet_.end(), quiet) == quiet_.end()) quiet_.push_back(quiet);
        if (fading) quiet_end_->start();
    }, Qt::QueuedConnection);
}

void CanvasWidget::post_refresh() {
    if (!surface_ || refresh_posted_) return;
    refresh_posted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        refresh_posted_ = false;
        refresh_surface();
    }, Qt::QueuedConnection);
}

void CanvasWidget::drawn_changed(QWidget* widget) {
    // Its mark changed since last seen: whether the surface may show is judged anew.
    const bool drawn = marked_drawn(*widget);
    if (widget->property(kDrawnSeen) != QVariant(drawn)) {
        widget->setProperty(kDrawnSeen, drawn);
        if (!drawn) end_quiet(widget, true);
        overlay_changed();
        post_refresh();
        return;
    }
    // Hidden, it is in no piece: nothing to draw again.
    if (!drawn || !widget->isVisible()) return;
    overlay_changed(widget);
    follow_fade(widget);
}

void CanvasWidget::quiet_often(const std::vector<QWidget*>& over) {
    if (!surface_live()) return;
    for (QWidget* widget : over)
        if (marked_often(*widget) && widget->updatesEnabled()) quiet_soon(widget, false);
}

void CanvasWidget::end_quiet(QWidget* widget, bool surface_gone) {
    const auto it = std::find(quiet_.begin(), quiet_.end(), widget);
    if (!widget || it == quiet_.end()) return;
    if (!surface_gone && marked_often(*widget) && widget->isVisible() && surface_live()) {
        // Its fade ended: it stays quiet over the surface, drawn there as it now looks.
        overlay_changed(widget);
        return;
    }
    quiet_.erase(it);
    // Shown, it paints anew in the window (updates enabled again ask for it). Gone, what it left there is
    // painted over with the canvas's next frame through the window, which repaints all that lies over it.
    widget->setUpdatesEnabled(true);
}

void CanvasWidget::end_quiet_fades(bool surface_gone) {
    quiet_end_->stop();
    for (const QPointer<QWidget>& widget : std::vector(quiet_)) end_quiet(widget, surface_gone);
    std::erase_if(quiet_, [](const QPointer<QWidget>& widget) { return !widget; });
}

void CanvasWidget::grab_overlay() {
    overlay_stale_ = false;
    overlay_due_->stop();
    std::vector<OverlayPiece> before = std::move(overlay_);
    overlay_.clear();
    const bool all = std::exchange(overlay_all_stale_, false);
    const std::vector<QPointer<QWidget>> changed = std::move(overlay_changed_);
    overlay_changed_.clear();
    ++overlay_generation_;
    const std::vector<QWidget*> over = drawn_over();
    if (over.empty()) return;
    bool painted = false;
    const QWidget* top = window();
    const QPoint origin = mapTo(top, QPoint(0, 0));
    const qreal dpr = devicePixelRatioF();
    const auto [pw, ph] = size_px();
    // Each widget's whole device pixels within the canvas's; widgets whose pixels overlap share a piece,
    // painted in their order (the numbers in `over`, bottom to top).
    struct Group {
        QRect rect;
        std::vector<std::size_t> widgets;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < over.size(); ++i) {
        const QRect area = QRect(over[i]->mapTo(top, QPoint(0, 0)) - origin, over[i]->size()) & rect();
        if (area.isEmpty()) continue;
        const int left = std::max(0, static_cast<int>(std::floor(area.x() * dpr)));
        const int top_px = std::max(0, static_cast<int>(std::floor(area.y() * dpr)));
        const int right = std::min(static_cast<int>(pw), static_cast<int>(std::ceil((area.x() + area.width()) * dpr)));
        const int bottom =
            std::min(static_cast<int>(ph), static_cast<int>(std::ceil((area.y() + area.height()) * dpr)));
        if (right <= left || bottom <= top_px) continue;
        groups.push_back({QRect(left, top_px, right - left, bottom - top_px), {i}});
    }
    // Each merge takes a group away, so this ends within as many rounds as there are widgets.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t a = 0; a < groups.size() && !merged; ++a)
            for (std::size_t b = a + 1; b < groups.size() && !merged; ++b) {
                if (!groups[a].rect.intersects(groups[b].rect)) continue;
                groups[a].rect |= groups[b].rect;
                groups[a].widgets.insert(groups[a].widgets.end(), groups[b].widgets.begin(), groups[b].widgets.end());
                std::sort(groups[a].widgets.begin(), groups[a].widgets.end());
                groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(b));
                merged = true;
            }
    }
    for (const Group& group : groups) {
        std::vector<QPointer<QWidget>> members;
        for (const std::size_t i : group.widgets) members.emplace_back(over[i]);
        // A piece whose widgets did not change and lie as they did is kept as it was painted.
        const bool unchanged = std::none_of(members.begin(), members.end(), [&](const QPointer<QWidget>& w) {
            return std::find(changed.begin(), changed.end(), w) != changed.end();
        });
        const auto kept = std::find_if(before.begin(), before.end(), [&](const OverlayPiece& piece) {
            return piece.rect == group.rect && piece.widgets == members;
        });
        if (!all && unchanged && kept != before.end()) {
            overlay_.push_back(std::move(*kept));
            continue;
        }
        painted = true;
        QImage image(group.rect.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) continue;
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            // Each widget as the window's backing store holds it over the canvas: painted over nothing, its
            // own background only where it fills one.
            QPainter painter(&image);
            const QPointF corner(group.rect.x() / dpr, group.rect.y() / dpr);
            grabbing_ = true;
            for (const std::size_t i : group.widgets) {
                QWidget* widget = over[i];
                const QPointF at = QPointF(widget->mapTo(top, QPoint(0, 0)) - origin) - corner;
                // A widget fading in or out is painted at its fade's opacity: through its opacity effect, a
                // widget rendered onto a painter of ours leaves nothing.
                auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
                const bool faded = fade && fade->isEnabled();
                painter.save();
                // Setting the effect aside and back asks the whole parent to paint again (Qt's composition
                // of the whole window, for nothing that changed there): the parent lets that pass.
                QWidget* parent = widget->parentWidget();
                const bool hold = faded && parent && parent->updatesEnabled();
                // A widget whose fade is followed paints for the grab all the same (Qt paints nothing whose
                // updates are off), without the paint in the window that turning them on asks for.
                std::vector<QWidget*> lifted;
                if (!widget->updatesEnabled()) {
                    lifted.push_back(widget);
                    for (QWidget* child : widget->findChildren<QWidget*>())
                        if (child->testAttribute(Qt::WA_UpdatesDisabled)) lifted.push_back(child);
                }
                for (QWidget* quiet : lifted) quiet->setAttribute(Qt::WA_UpdatesDisabled, false);
                if (hold) parent->setAttribute(Qt::WA_UpdatesDisabled, true);
                if (faded) {
                    painter.setOpacity(fade->opacity());
                    fade->setEnabled(false);
                }
                widget->render(&painter, at.toPoint(), QRegion(), QWidget::DrawChildren);
                if (faded) fade->setEnabled(true);
                if (hold) parent->setAttribute(Qt::WA_UpdatesDisabled, false);
                for (QWidget* quiet : lifted) quiet->setAttribute(Qt::WA_UpdatesDisabled, true);
                painter.restore();
                // Its paints (and its children's, a button lit by the pointer) grab it again.
                widget->installEventFilter(this);
                for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
            }
            grabbing_ = false;
        }
        // The renderer takes bytes in RGBA order.
        image.convertTo(QImage::Format_RGBA8888_Premultiplied);
        overlay_.push_back({std::move(image), group.rect, std::move(members)});
    }
    if (painted) ++overlay_grabs_;
    quiet_often(over);
}

bool CanvasWidget::lay_overlay(bool on_surface) {
    const std::uint64_t wanted = on_surface ? overlay_generation_ : 0;
    if (overlay_laid_ == wanted) return true;
    std::vector<render::UiPiece> pieces;
    if (on_surface)
        for (const OverlayPiece& piece : overlay_)
            pieces.push_back({{{piece.image.constBits(), static_cast<std::size_t>(piece.image.sizeInBytes())},
                               static_cast<std::uint32_t>(piece.image.width()),
                               static_cast<std::uint32_t>(piece.image.height())},
                              piece.rect.x(),
                              piece.rect.y()});
    const bool laid = client_.set_surface_overlay(pieces);
    overlay_laid_ = laid ? wanted : 0;
    return laid;
}

bool CanvasWidget::surface_wanted() const {
    const QWidget* top = window();
    // Paints held (the window waits for its first picture) hold the surface's frames too.
    return attached_ && isVisible() && updatesEnabled() && top->windowHandle() && top->windowHandle()->isExposed() &&
           !covered();
}

FrameRoute CanvasWidget::route() const { return surface_ ? surface_->route() : FrameRoute::Widget; }

bool CanvasWidget::surface_live() const { return surface_ && surface_->state() == SurfaceState::On; }

void CanvasWidget::surface_step(SurfaceEvent event) {
    if (!surface_) return;
    const FrameRoute was = surface_->route();
    const SurfaceStep step = surface_->apply(event, {surface_wanted(), surface_->readied_at(size_px())});
    if (surface_->route() != was) Q_EMIT routeChanged(surface_->route());
    // The window's picture shows again: the widgets drawn on the surface paint there as they look.
    if (step.state != SurfaceState::On) end_quiet_fades(true);
    if (step.post_start && !start_posted_) {
        // Readied (at need) and put in place outside any paint under way; the widget takes the frames
        // until then.
        start_posted_ = true;
        QMetaObject::invokeMethod(this, [this] {
            start_posted_ = false;
            surface_step(SurfaceEvent::StartDue);
        }, Qt::QueuedConnection);
    }
    if (step.ready) {
        surface_step(ready_parked() ? SurfaceEvent::StartDue : SurfaceEvent::ReadyFailed);
        return;
    }
    if (step.widget_frame) update();
    if (step.surface_frame) {
        if (event == SurfaceEvent::Resized) {
            // At once, before the window around it is composed at the new size (a frame asked for would
            // come after that): drawn out of sight at the new size and placed.
            draw_on_surface();
        } else if (event == SurfaceEvent::StartDue) {
            // A moving picture's next frame puts it in place (the widget's last one, already on the screen,
            // is not drawn again there first); a still asks for none, so one is asked a little later.
            QTimer::singleShot(kPlaceWait, this, [this] {
                if (surface_ && surface_->state() == SurfaceState::Placing) request_frame();
            });
        } else {
            request_frame();
        }
    }
}

void CanvasWidget::refresh_surface() { surface_step(SurfaceEvent::Changed); }

void CanvasWidget::size_asked() { surface_step(SurfaceEvent::SizeAsked); }

void CanvasWidget::ready_surface() {
    if (!surface_) return;
    if (const SurfaceState state = surface_->state(); state == SurfaceState::Hidden || state == SurfaceState::Parked)
        (void)ready_parked();
}

void CanvasWidget::ready_straight(const std::function<bool(std::uint32_t framebuffer)>& draw) {
    QOpenGLContext* ctx = context();
    if (!draw || !ctx || !surface_ || !attached_) return;
    // Out of sight, or taking the frames (a poster's): the frame is drawn into its back buffer and not
    // swapped, and the next frame there draws over all of it.
    const SurfaceState state = surface_->state();
    if (state != SurfaceState::Parked && state != SurfaceState::Starting && state != SurfaceState::Placing &&
        state != SurfaceState::Resizing && state != SurfaceState::On)
        return;
    if (!surface_->readied_at(size_px()) || !surface_->window()->handle()) return;
    const double began = system_uptime();
    if (!ctx->makeCurrent(surface_->window())) {
        makeCurrent();
        return;
    }
    const auto [w, h] = size_px();
    QOpenGLExtraFunctions& gl = *ctx->extraFunctions();
    const GLboolean scissor = gl.glIsEnabled(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glViewport(0, 0, static_cast<GLint>(w), static_cast<GLint>(h));
    const bool drawn = draw(0);
    if (scissor) gl.glEnable(GL_SCISSOR_TEST);
    makeCurrent();
    trace(std::string("native surface: straight frames ") + (drawn ? "readied" : "not readied") + " in " +
          std::to_string(std::lround((system_uptime() - began) * 1000)) + " ms");
}

bool CanvasWidget::ready_parked() {
    QOpenGLContext* ctx = context();
    if (!surface_ || !attached_ || !ctx) return false;
    if (!surface_out_of_sight(surface_->state())) return false;
    const auto px = size_px();
    if (px.first == 0 || px.second == 0) return false;
    if (surface_->readied_at(px)) return true;
    const double began = system_uptime();
    if (overlay_stale_) grab_overlay();
    // What lies over the canvas goes through the widget when it cannot be drawn: no surface now.
    if (!lay_overlay(true)) return false;
    QWindow* window = surface_->window();
    if (!surface_->map_out_of_sight() || !ctx->makeCurrent(window)) {
        makeCurrent();
        return false;
    }
    // The picture on the canvas drawn straight into the window's own framebuffer, as the frames on it will
    // be, with what is drawn over it, and swapped as a frame is: the window's buffers, the programs the
    // picture and the overlay need for this window's format and the window's image are made now, out of
    // sight, not at the first frame it shows (a software rasteriser makes each program anew for each kind
    // of target, a tenth of a second: a moving picture would stand that long). A picture that is not the
    // client's to draw again (a player's) is copied from the widget's framebuffer, nothing over it (the UI
    // layer's program for this target is then made at the first frame it shows, a small one). What this
    // draws is never shown: the window is placed only with a frame drawn for the moment it shows.
    const auto width = static_cast<GLint>(px.first), height = static_cast<GLint>(px.second);
    QOpenGLExtraFunctions& gl = *ctx->extraFunctions();
    const GLboolean scissor = gl.glIsEnabled(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glViewport(0, 0, width, height);
    drawing_direct_ = true;
    const bool drawn = client_.draw_again();
    drawing_direct_ = false;
    if (QOpenGLContext::currentContext() != ctx || ctx->surface() != window) {
        makeCurrent();  // the context left the window within the draw: readied at the next start
        return false;
    }
    if (!drawn) {
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, defaultFramebufferObject());
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        gl.glDisable(GL_SCISSOR_TEST);
        gl.glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (scissor) gl.glEnable(GL_SCISSOR_TEST);
    ctx->swapBuffers(window);
    makeCurrent();
    surface_->drew(px);
    trace("native surface: readied " + std::to_string(px.first) + "x" + std::to_string(px.second) +
          (drawn ? " with the picture drawn" : " with the widget's copied") + " in " +
          std::to_string(std::lround((system_uptime() - began) * 1000)) + " ms");
    return true;
}

void CanvasWidget::draw_on_surface() {
    surface_draw_posted_ = false;
    refresh_surface();
    if (route() != FrameRoute::Surface) {
        if (surface_ && surface_->state() != SurfaceState::Stopping) update();
        return;
    }
    QOpenGLContext* ctx = context();
    if (overlay_stale_) grab_overlay();
    if (!attached_ || !ctx || !make_current()) {
        update();
        return;
    }
    if (!lay_overlay(true)) {
        // What lies over the canvas cannot be drawn here: it goes through the widget.
        overlay_broken_ = true;
        surface_step(SurfaceEvent::SurfaceFailed);
        return;
    }
    // The frame is drawn straight into the surface's own framebuffer, as the widget's paint would draw it
    // into the widget's (what reads a video's picture back draws it again offscreen), with the marked
    // widgets over it (the renderer's UI layer).
    check_size();
    const auto px = size_px();
    const auto width = static_cast<GLint>(px.first), height = static_cast<GLint>(px.second);
    QWindow* window = surface_->window();
    drawing_on_surface_ = true;
    drawing_direct_ = true;
    QOpenGLExtraFunctions& gl = *ctx->extraFunctions();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
    gl.glViewport(0, 0, width, height);
    client_.render();
    drawing_direct_ = false;
    if (QOpenGLContext::currentContext() != ctx || ctx->surface() != window) {
        // The context left the surface within the frame: it is drawn again through the widget.
        drawing_on_surface_ = false;
        surface_step(SurfaceEvent::SurfaceFailed);
        return;
    }
    ctx->swapBuffers(window);
    surface_->drew(px);
    ++surface_frames_;
    ++straight_frames_;
    if (surface_->state() == SurfaceState::Placing || surface_->state() == SurfaceState::Resizing) {
        // Out of sight still: the frame's pixels reach the window's buffers before the window comes in
        // place (the window system takes the move after them), so the move shows this frame, never what
        // the buffers held before. A software rasteriser does its work within the swap; the finish covers
        // a driver that queues it.
        gl.glFinish();
        surface_step(SurfaceEvent::SurfaceSwapped);
    }
    drawing_on_surface_ = false;
    if (surface_live()) Q_EMIT framePresented();
}

void CanvasWidget::resizeEvent(QResizeEvent* event) {
    overlay_stale_ = true;
    overlay_all_stale_ = true;
    // A surface taking the frames holds one of the old size: it goes out of sight at the new size, and the
    // frame at that size is drawn there and put in place at once, before the window around it is composed
    // at the new size. First, so that the renderer, told the new size within the widget's resize, finds
    // the window at its new size (a software GL sizes the window's buffers as the context is made current).
    if (surface_) surface_step(SurfaceEvent::Resized);
    QOpenGLWidget::resizeEvent(event);
    if (surface_) surface_->follow_canvas();
}

// Another widget shown or hidden beside the canvas may start or stop the surface.
void CanvasWidget::watch_siblings() {
    QWidget* parent = parentWidget();
    if (siblings_watched_ || !parent) return;
    siblings_watched_ = true;
    parent->installEventFilter(this);
    for (QObject* child : parent->children())
        if (child != this && child->isWidgetType()) child->installEventFilter(this);
}

bool CanvasWidget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded: {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (watched == parentWidget() && child != this && child->isWidgetType()) child->installEventFilter(this);
            if (child->isWidgetType() && within_drawn(watched)) {
                child->installEventFilter(this);
                overlay_changed();
            }
            break;
        }
        case QEvent::Paint:
            // A widget drawn on the surface painted anew in the window: the surface shows it too.
            if (!grabbing_ && within_drawn(watched)) {
                overlay_changed(drawn_ancestor(watched));
                follow_fade(watched);
            }
            break;
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::Wheel:
            // The pointer over a widget that paints nowhere else now may light or press a part of it.
            if (QWidget* drawn = drawn_ancestor(watched); drawn && !drawn->updatesEnabled() && marked_often(*drawn))
                overlay_changed(drawn);
            break;
        case QEvent::Hide:
            // Once it has gone (still quiet meanwhile: its going paints nothing beneath the surface).
            if (std::find(quiet_.begin(), quiet_.end(), watched) != quiet_.end())
                QMetaObject::invokeMethod(this, [this, gone = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                    end_quiet(gone, true);
                }, Qt::QueuedConnection);
            [[fallthrough]];
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (!grabbing_ && within_drawn(watched)) overlay_changed();
            // Seen before the change is drawn: a widget showing over the surface stops it now.
            if (watched != parentWidget()) post_refresh();
            break;
        default:
            if (event->type() == drawn_changed_event() && watched->isWidgetType()) drawn_changed(static_cast<QWidget*>(watched));
            break;
    }
    return QOpenGLWidget::eventFilter(watched, event);
}

void CanvasWidget::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    watch_siblings();
    if (screen_watch_) return;
    if (QWindow* window = this->window()->windowHandle()) {
        screen_watch_ = true;
        connect(window, &QWindow::screenChanged, this, [this](QScreen*) { check_size(); });
    }
}

void CanvasWidget::check_size() {
    if (!attached_) return;
    if (size_px() != last_size_ || scale() != last_scale_) report();
}

void CanvasWidget::report() {
    last_size_ = size_px();
    last_scale_ = scale();
    trace("report px=" + std::to_string(last_size_.first) + "x" + std::to_string(last_size_.second) +
          " scale=" + scale_text(last_scale_) + " bounds=" + std::to_string(width()) + "x" +
          std::to_string(height()) + " onResize=true");
    client_.resized(last_size_.first, last_size_.second, last_scale_);
}

void CanvasWidget::release_renderer() {
    if (!attached_) return;
    attached_ = false;
    client_.detach();
}

std::pair<float, float> CanvasWidget::core_point(QPointF local) const {
    const double s = devicePixelRatioF();
    return {static_cast<float>(local.x() * s), static_cast<float>(local.y() * s)};
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event) {
    const auto [x, y] = core_point(event->position());
    client_.pointer_moved(x, y);
}

void CanvasWidget::mousePressEvent(QMouseEvent* event) {
    const auto [x, y] = core_point(event->position());
    if (event->button() == Qt::LeftButton) {
        client_.pointer_moved(x, y);  // the position is drained before the press is sent
        client_.mouse_left(true);
    } else if (event->button() == Qt::RightButton) {
        client_.pointer_moved(x, y);
        client_.context_menu(event->globalPosition().toPoint());
    }
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) client_.mouse_left(false);
}

// Qt sends a double click in place of the second press: the first press already acted as a click,
// so the second must not click the tree or the strip again. The release that follows still ends a drag.
void CanvasWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto [x, y] = core_point(event->position());
    client_.pointer_moved(x, y);
    client_.double_click();
}

void CanvasWidget::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    if (!pixels.isNull()) {
        const double s = devicePixelRatioF();
        client_.scroll_pixels(static_cast<float>(pixels.x() * s), static_cast<float>(pixels.y() * s), ctrl);
    } else {
        const QPoint angle = event->angleDelta();  // eighths of a degree; one notch is 120
        client_.scroll_lines(static_cast<float>(angle.x()) / 120.0f, static_cast<float>(angle.y()) / 120.0f, ctrl);
    }
    event->accept();
}

bool CanvasWidget::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            client_.pinch(static_cast<float>(gesture->value()));
            return true;
        }
    }
    return QOpenGLWidget::event(event);
}

std::vector<std::string> dropped_local_files(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) return {};
        paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());  // file names are bytes
    }
    return paths;
}

void CanvasWidget::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime && mime->hasUrls() && !dropped_local_files(mime->urls()).empty()) event->acceptProposedAction();
}

void CanvasWidget::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls()) return;
    auto paths = dropped_local_files(mime->urls());
    if (paths.empty()) return;
    event->acceptProposedAction();
    client_.open_paths(paths);
}

}  // namespace kz::shell
