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
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include "common/trace.h"
#include "shell/frame_pump.h"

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

// The native window the canvas's frames go to: it reports its exposures and takes no input.
class NativeSurface final : public QWindow {
public:
    explicit NativeSurface(std::function<void()> exposed) : exposed_(std::move(exposed)) {
        setSurfaceType(QSurface::OpenGLSurface);
        setFlag(Qt::WindowTransparentForInput);
    }

protected:
    void exposeEvent(QExposeEvent* event) override {
        QWindow::exposeEvent(event);
        if (isExposed()) exposed_();
    }
    // A frame swapped before the window system took the new size showed at the old one: draw again.
    void resizeEvent(QResizeEvent* event) override {
        QWindow::resizeEvent(event);
        if (isExposed()) exposed_();
    }

private:
    std::function<void()> exposed_;
};

// The property that marks a widget drawn over the frames on the surface.
constexpr char kDrawnOnSurface[] = "kzDrawnOnSurface";

bool marked_drawn(const QWidget& widget) { return widget.property(kDrawnOnSurface).toBool(); }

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

// A quad over the whole viewport showing a premultiplied texture, its first row at the top.
constexpr char kOverlayVertex[] = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    uv = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";
constexpr char kOverlayFragment[] = R"(#version 330 core
in vec2 uv;
uniform sampler2D overlay;
out vec4 colour;
void main() { colour = texture(overlay, uv); }
)";

}  // namespace

void set_drawn_on_surface(QWidget& widget, bool drawn) { widget.setProperty(kDrawnOnSurface, drawn); }

bool native_surface_allowed() {
    const char* env = std::getenv("KZ_NATIVE_SURFACE");
    if (env && std::strcmp(env, "0") == 0) return false;
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

CanvasWidget::CanvasWidget(CanvasClient& client, QWidget* parent) : QOpenGLWidget(parent), client_(client) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setAlphaBufferSize(8);
    setFormat(format);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
    setAcceptDrops(true);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
        if (!drawing_on_surface_) widget_swapped();
    });
    quiet_end_ = new QTimer(this);
    quiet_end_->setSingleShot(true);
    quiet_end_->setInterval(kQuietFadeEndMs);
    connect(quiet_end_, &QTimer::timeout, this, [this] { end_quiet_fades(); });
}

CanvasWidget::~CanvasWidget() {
    end_quiet_fades();
    surface_state_ = SurfaceState::Off;  // the renderer goes with the widget's own surface current
    // The renderer dies with its own context current; QOpenGLWidget's destructor frees the context.
    if (attached_ || overlay_program_) makeCurrent();
    release_overlay();
    release_renderer();
    doneCurrent();
}

bool CanvasWidget::make_current() {
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) return false;
    // A picture drawn straight into the surface as it is readied keeps the context there.
    if (drawing_direct_ && QOpenGLContext::currentContext() == ctx && ctx->surface() == surface_.data()) {
        ctx->functions()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return true;
    }
    // While the surface takes the frames, the context stays current on it (a change of drawable costs a flush
    // and more under a software GL), with the frame's target bound: the surface's own framebuffer
    // while a frame is drawn straight there, the widget's (as its paint binds it) otherwise.
    if (surface_state_ == SurfaceState::On && surface_drawable()) {
        if ((QOpenGLContext::currentContext() == ctx && ctx->surface() == surface_.data()) ||
            ctx->makeCurrent(surface_)) {
            ctx->functions()->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
            return true;
        }
    }
    makeCurrent();
    return QOpenGLContext::currentContext() == ctx;
}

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
        release_overlay();
        release_renderer();
        doneCurrent();
        context_id_ = 0;
    }, Qt::DirectConnection);
    last_size_ = size_px();
    last_scale_ = scale();
    trace("attach px=" + std::to_string(last_size_.first) + "x" + std::to_string(last_size_.second) +
          " scale=" + scale_text(last_scale_));
    attached_ = true;
    client_.attach(*this, last_size_.first, last_size_.second, last_scale_);
    make_surface();
}

void CanvasWidget::make_surface() {
    if (surface_ || !native_surface_allowed() || !context()) return;
    auto* surface = new NativeSurface([this] { surface_exposed(); });
    surface->setFormat(context()->format());
    surface_ = surface;
    // Only the container is a native window: the canvas and the windows above it stay as they are.
    QWidget* box = QWidget::createWindowContainer(surface, this);
    box->setAttribute(Qt::WA_DontCreateNativeAncestors);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    box->setGeometry(rect());
    box->hide();
    surface_box_ = box;
    watch_siblings();
}

void CanvasWidget::resizeGL(int, int) { check_size(); }

void CanvasWidget::paintGL() {
    if (attached_) client_.render();
}

void CanvasWidget::request_frame() {
    refresh_surface();
    if (surface_state_ != SurfaceState::On) {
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
        if (widget && widget != surface_box_ && !widget->isWindow() && widget->isVisible()) return true;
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

void CanvasWidget::overlay_changed() {
    if (grabbing_) return;
    overlay_stale_ = true;
    if (surface_state_ == SurfaceState::On) request_frame();
}

void CanvasWidget::follow_fade(QObject* watched) {
    QWidget* widget = drawn_ancestor(watched);
    if (!widget || surface_state_ != SurfaceState::On || !surface_shows()) return;
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!fade || !fade->isEnabled() || !widget->updatesEnabled()) return;
    if (!fade->property(kFadeFollowed).toBool()) {
        fade->setProperty(kFadeFollowed, true);
        const QPointer<QWidget> followed(widget);
        // Each step while the widget paints nowhere else: grabbed again for the surface's next frame.
        connect(fade, &QGraphicsOpacityEffect::opacityChanged, this, [this, followed] {
            if (!followed || followed->updatesEnabled()) return;  // its paint says it
            overlay_changed();
            quiet_end_->start();
        });
        // Faded in, the effect goes: the widget paints in the window again as it now looks.
        connect(fade, &QObject::destroyed, this, [this, followed] {
            QMetaObject::invokeMethod(this, [this, followed] { end_quiet(followed); }, Qt::QueuedConnection);
        });
    }
    // Not within the paint under way: the widget stops painting in the window once it is done.
    QMetaObject::invokeMethod(this, [this, quiet = QPointer<QWidget>(widget)] {
        if (!quiet || !quiet->isVisible() || !quiet->updatesEnabled() || surface_state_ != SurfaceState::On ||
            !surface_shows())
            return;
        quiet->setUpdatesEnabled(false);
        quiet_.push_back(quiet);
        quiet_end_->start();
    }, Qt::QueuedConnection);
}

void CanvasWidget::end_quiet(QWidget* widget) {
    const auto it = std::find(quiet_.begin(), quiet_.end(), widget);
    if (!widget || it == quiet_.end()) return;
    quiet_.erase(it);
    // Shown, it paints anew in the window (updates enabled again ask for it). Gone, what it left there is
    // painted over with the canvas's next frame through the window, which repaints all that lies over it.
    widget->setUpdatesEnabled(true);
}

void CanvasWidget::end_quiet_fades() {
    quiet_end_->stop();
    for (const QPointer<QWidget>& widget : std::vector(quiet_)) end_quiet(widget);
    quiet_.clear();
}

void CanvasWidget::grab_overlay() {
    overlay_stale_ = false;
    overlay_.clear();
    const std::vector<QWidget*> over = drawn_over();
    if (over.empty()) return;
    ++overlay_grabs_;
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
        overlay_.push_back({std::move(image), group.rect, false});
    }
}

bool CanvasWidget::draw_overlay(QOpenGLContext& ctx, int height) {
    if (overlay_.empty()) return true;
    QOpenGLExtraFunctions& gl = *ctx.extraFunctions();
    if (!overlay_program_) {
        auto program = std::make_unique<QOpenGLShaderProgram>();
        if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kOverlayVertex) ||
            !program->addShaderFromSourceCode(QOpenGLShader::Fragment, kOverlayFragment) || !program->link()) {
            trace("native surface: the overlay's program failed: " + program->log().toStdString());
            return false;
        }
        GLuint vao = 0;
        gl.glGenVertexArrays(1, &vao);
        if (vao == 0) return false;
        overlay_vao_ = vao;
        overlay_program_ = std::move(program);
    }
    while (overlay_textures_.size() < overlay_.size()) {
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        if (texture == 0) return false;
        overlay_textures_.push_back(texture);
    }
    // What the frame's draw relies on is put back as it was.
    GLint program = 0, vao = 0, texture = 0, active = 0, sampler = 0, unpack = 0, row_length = 0, alignment = 0;
    GLint src_rgb = 0, dst_rgb = 0, src_alpha = 0, dst_alpha = 0, eq_rgb = 0, eq_alpha = 0;
    GLint viewport[4] = {};
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    gl.glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    gl.glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
    gl.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    gl.glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl.glGetIntegerv(GL_BLEND_SRC_RGB, &src_rgb);
    gl.glGetIntegerv(GL_BLEND_DST_RGB, &dst_rgb);
    gl.glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_alpha);
    gl.glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_alpha);
    gl.glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq_rgb);
    gl.glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq_alpha);
    gl.glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean blend = gl.glIsEnabled(GL_BLEND);
    const GLboolean scissor = gl.glIsEnabled(GL_SCISSOR_TEST);

    gl.glBindSampler(0, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    overlay_program_->bind();
    overlay_program_->setUniformValue("overlay", 0);
    gl.glBindVertexArray(overlay_vao_);
    for (std::size_t i = 0; i < overlay_.size(); ++i) {
        OverlayPiece& piece = overlay_[i];
        gl.glBindTexture(GL_TEXTURE_2D, overlay_textures_[i]);
        if (!piece.uploaded) {
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(piece.image.bytesPerLine() / 4));
            gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            // 32-bit ARGB words, premultiplied.
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, piece.image.width(), piece.image.height(), 0, GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, piece.image.constBits());
            gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack));
            gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
            gl.glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            piece.uploaded = true;
        }
        // GL's rows go up from the bottom.
        gl.glViewport(piece.rect.x(), height - piece.rect.y() - piece.rect.height(), piece.rect.width(),
                      piece.rect.height());
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    gl.glBindVertexArray(static_cast<GLuint>(vao));
    gl.glUseProgram(static_cast<GLuint>(program));
    gl.glBlendEquationSeparate(static_cast<GLenum>(eq_rgb), static_cast<GLenum>(eq_alpha));
    gl.glBlendFuncSeparate(static_cast<GLenum>(src_rgb), static_cast<GLenum>(dst_rgb), static_cast<GLenum>(src_alpha),
                           static_cast<GLenum>(dst_alpha));
    if (!blend) gl.glDisable(GL_BLEND);
    if (scissor) gl.glEnable(GL_SCISSOR_TEST);
    gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl.glBindSampler(0, static_cast<GLuint>(sampler));
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    gl.glActiveTexture(static_cast<GLenum>(active));
    return true;
}

void CanvasWidget::release_overlay() {
    if (!overlay_program_) return;
    if (QOpenGLContext* ctx = QOpenGLContext::currentContext(); ctx && ctx == context()) {
        QOpenGLExtraFunctions& gl = *ctx->extraFunctions();
        gl.glDeleteVertexArrays(1, &overlay_vao_);
        if (!overlay_textures_.empty())
            gl.glDeleteTextures(static_cast<GLsizei>(overlay_textures_.size()), overlay_textures_.data());
    }
    overlay_vao_ = 0;
    overlay_textures_.clear();
    overlay_program_.reset();
    for (OverlayPiece& piece : overlay_) piece.uploaded = false;
}

void CanvasWidget::refresh_surface() {
    if (!surface_ || !surface_box_) return;
    const QWidget* top = window();
    // Paints held (the window waits for its first picture) hold the surface's frames too.
    const bool want = attached_ && isVisible() && updatesEnabled() && top->windowHandle() &&
                      top->windowHandle()->isExposed() && !covered();
    if (want) {
        if (surface_state_ == SurfaceState::Stopping) {
            trace("native surface: kept");
            surface_state_ = SurfaceState::On;
        } else if (surface_state_ == SurfaceState::Off) {
            // Readied (at need) and put in place outside any paint under way; the widget takes the frames
            // until then.
            trace("native surface: starting");
            surface_state_ = SurfaceState::Starting;
            if (!start_posted_) {
                start_posted_ = true;
                QMetaObject::invokeMethod(this, [this] { start_surface(); }, Qt::QueuedConnection);
            }
        }
        return;
    }
    // The window's picture shows again: the widgets drawn on the surface paint there as they look.
    end_quiet_fades();
    if (surface_state_ == SurfaceState::Off || surface_state_ == SurfaceState::Stopping) return;
    if (surface_state_ == SurfaceState::Starting) {
        // Nothing was drawn there yet: the widget's picture is still the one on screen.
        if (!parked_) surface_box_->hide();
        surface_state_ = SurfaceState::Off;
        trace("native surface: off before it showed");
        return;
    }
    // The surface goes once the widget's frame, with what shows over it, is on screen beneath.
    surface_state_ = SurfaceState::Stopping;
    trace("native surface: stopping");
    update();
}

void CanvasWidget::start_surface() {
    start_posted_ = false;
    if (surface_state_ != SurfaceState::Starting) return;
    refresh_surface();
    if (surface_state_ != SurfaceState::Starting) return;
    if (ready_parked()) {
        // Its buffers and copy are ready: it takes the frames, and the next one drawn puts it in place
        // (the widget's last frame, already on the screen, is not drawn again there first).
        surface_state_ = SurfaceState::On;
        placing_ = true;
        trace("native surface: on");
        // A still picture asks for no frame: it is put in place with the one it shows.
        QTimer::singleShot(kPlaceWait, this, [this] {
            if (placing_ && surface_state_ == SurfaceState::On) request_frame();
        });
        return;
    }
    // Not readied: shown in place, it takes the frames once the window system says it shows.
    parked_ = false;
    surface_box_->setGeometry(rect());
    surface_box_->show();
    if (surface_->isExposed()) surface_exposed();
}

QRect CanvasWidget::parked_rect() const {
    // Window positions are 16-bit: far enough left that no canvas in any window reaches back to it.
    return QRect(QPoint(-30000, 0), size());
}

bool CanvasWidget::surface_shows() const {
    return surface_ && surface_box_ && !parked_ && (surface_->isExposed() || placed_);
}

bool CanvasWidget::surface_drawable() const { return surface_shows() || (placing_ && parked_ && surface_); }

void CanvasWidget::ready_surface() {
    if (surface_state_ == SurfaceState::Off) (void)ready_parked();
}

void CanvasWidget::ready_straight(const std::function<bool(std::uint32_t framebuffer)>& draw) {
    QOpenGLContext* ctx = context();
    if (!draw || !ctx || !surface_ || !attached_) return;
    // Parked, or taking the frames (a poster's): the frame is drawn into its back buffer and not swapped,
    // and the next frame there draws over all of it.
    const bool taking = surface_state_ == SurfaceState::On && surface_drawable();
    if (!(parked_ && surface_state_ != SurfaceState::On) && !taking) return;
    if (readied_px_ != size_px() || !surface_->handle()) return;
    const double began = system_uptime();
    if (!ctx->makeCurrent(surface_)) {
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
    if (!surface_ || !surface_box_ || !attached_ || !ctx) return false;
    if (surface_state_ == SurfaceState::On || surface_state_ == SurfaceState::Stopping) return false;
    const auto px = size_px();
    if (px.first == 0 || px.second == 0) return false;
    if (parked_ && readied_px_ == px) return true;
    const double began = system_uptime();
    surface_box_->setGeometry(parked_rect());
    if (!parked_) {
        surface_box_->show();
        parked_ = true;
        placed_ = false;
    }
    if (overlay_stale_) grab_overlay();
    if (!surface_->handle() || !ctx->makeCurrent(surface_)) {
        makeCurrent();
        return false;
    }
    // The picture on the canvas drawn straight into the window's own framebuffer, as the frames on it will
    // be, with what is drawn over it, and swapped as a frame is: the window's buffers, the programs the
    // picture and the overlay need for this window's format and the window's image are made now, out of
    // sight, not at the first frame it shows (a software rasteriser makes each program anew for each kind
    // of target, a tenth of a second: a moving picture would stand that long). A picture that is not the
    // client's to draw again (a player's) is copied from the widget's framebuffer.
    const auto width = static_cast<GLint>(px.first), height = static_cast<GLint>(px.second);
    QOpenGLExtraFunctions& gl = *ctx->extraFunctions();
    const GLboolean scissor = gl.glIsEnabled(GL_SCISSOR_TEST);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glViewport(0, 0, width, height);
    drawing_direct_ = true;
    const bool drawn = client_.draw_again();
    drawing_direct_ = false;
    if (QOpenGLContext::currentContext() != ctx || ctx->surface() != surface_.data()) {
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
    const bool overlay = draw_overlay(*ctx, height);
    if (scissor) gl.glEnable(GL_SCISSOR_TEST);
    ctx->swapBuffers(surface_);
    makeCurrent();
    if (!overlay) return false;  // what lies over the canvas goes through the widget: no surface now
    readied_px_ = px;
    trace("native surface: readied " + std::to_string(px.first) + "x" + std::to_string(px.second) +
          (drawn ? " with the picture drawn" : " with the widget's copied") + " in " +
          std::to_string(std::lround((system_uptime() - began) * 1000)) + " ms");
    return true;
}

void CanvasWidget::take_surface_away() {
    placed_ = false;
    placing_ = false;
    if (!surface_box_) return;
    if (readied_px_ == size_px()) {
        surface_box_->setGeometry(parked_rect());
        parked_ = true;
    } else {
        surface_box_->hide();
        parked_ = false;
    }
}

void CanvasWidget::surface_exposed() {
    if (surface_state_ != SurfaceState::Starting || parked_) {
        if (surface_state_ == SurfaceState::On) request_frame();  // the window system lost its pixels
        return;
    }
    surface_state_ = SurfaceState::On;
    trace("native surface: on");
    draw_on_surface();
}

void CanvasWidget::widget_swapped() {
    ++widget_frames_;
    if (surface_state_ != SurfaceState::Stopping) return;
    surface_state_ = SurfaceState::Off;
    take_surface_away();
    trace("native surface: off");
}

void CanvasWidget::draw_on_surface() {
    surface_draw_posted_ = false;
    refresh_surface();
    if (surface_state_ != SurfaceState::On) {
        if (surface_state_ != SurfaceState::Stopping) update();
        return;
    }
    QOpenGLContext* ctx = context();
    if (overlay_stale_) grab_overlay();
    if (!attached_ || !ctx || !surface_drawable() || !make_current()) {
        update();
        return;
    }
    // The frame is drawn straight into the surface's own framebuffer, as the widget's paint would draw it
    // into the widget's (what reads a video's picture back draws it again offscreen), and what is drawn on
    // the surface goes over it.
    check_size();
    const auto [w, h] = size_px();
    const auto width = static_cast<GLint>(w), height = static_cast<GLint>(h);
    drawing_on_surface_ = true;
    drawing_direct_ = true;
    QOpenGLExtraFunctions& gl = *ctx->extraFunctions();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer());
    gl.glViewport(0, 0, width, height);
    client_.render();
    drawing_direct_ = false;
    if (QOpenGLContext::currentContext() != ctx || ctx->surface() != surface_.data()) {
        // The context left the surface within the frame: it is drawn again through the widget.
        drawing_on_surface_ = false;
        update();
        return;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!draw_overlay(*ctx, height)) {
        // What lies over the canvas cannot be drawn here: it goes through the widget.
        drawing_on_surface_ = false;
        overlay_broken_ = true;
        refresh_surface();
        update();
        return;
    }
    if (placing_) {
        // The frame is in the surface's buffers: the window goes in place and shows it at once, where the
        // widget's last frame stood (the window has no background of its own to paint meanwhile).
        surface_box_->setGeometry(rect());
        parked_ = false;
        placed_ = true;
        placing_ = false;
        trace("native surface: in place");
    }
    ctx->swapBuffers(surface_);
    readied_px_ = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    ++surface_frames_;
    ++straight_frames_;
    Q_EMIT frameSwapped();
    drawing_on_surface_ = false;
}

void CanvasWidget::resizeEvent(QResizeEvent* event) {
    // The surface's window takes its new size first: the renderer, told the new size within the widget's
    // resize, makes its context current on it, and a software GL sizes the window's buffers then.
    if (surface_box_) surface_box_->setGeometry(parked_ ? parked_rect() : rect());
    QOpenGLWidget::resizeEvent(event);
    overlay_stale_ = true;
    // The surface still holds the frame drawn at the old size, the picture small in its corner: the frame
    // at the new size is drawn there at once, before the window around it is composed at the new size (a
    // frame asked for would come only after that).
    if (surface_state_ == SurfaceState::On) draw_on_surface();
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
                overlay_changed();
                follow_fade(watched);
            }
            break;
        case QEvent::Hide:
            // Once it has gone (still quiet meanwhile: its going paints nothing beneath the surface).
            if (std::find(quiet_.begin(), quiet_.end(), watched) != quiet_.end())
                QMetaObject::invokeMethod(this, [this, gone = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                    end_quiet(gone);
                }, Qt::QueuedConnection);
            [[fallthrough]];
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (!grabbing_ && within_drawn(watched)) overlay_changed();
            if (watched != parentWidget() && surface_ && !refresh_posted_) {
                // Seen before the change is drawn: a widget showing over the surface stops it now.
                refresh_posted_ = true;
                QMetaObject::invokeMethod(this, [this] {
                    refresh_posted_ = false;
                    refresh_surface();
                }, Qt::QueuedConnection);
            }
            break;
        default: break;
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
