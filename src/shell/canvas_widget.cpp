#include "shell/canvas_widget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include "shell/frame_pump.h"
#include "shell/trace.h"

namespace kz::shell {
namespace {

// Context identities, unique within the process (GUI thread only).
std::uint64_t next_context_id() {
    static std::uint64_t last = 0;
    return ++last;
}

}  // namespace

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
}

CanvasWidget::~CanvasWidget() {
    // The renderer dies with its own context current; QOpenGLWidget's destructor frees the context.
    if (attached_) makeCurrent();
    release_renderer();
    doneCurrent();
}

bool CanvasWidget::make_current() {
    QOpenGLContext* ctx = context();
    if (!ctx || !ctx->isValid()) return false;
    makeCurrent();
    return QOpenGLContext::currentContext() == ctx;
}

std::uint32_t CanvasWidget::framebuffer() const { return defaultFramebufferObject(); }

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
    client_.attach(*this, last_size_.first, last_size_.second, last_scale_);
}

void CanvasWidget::resizeGL(int, int) { check_size(); }

void CanvasWidget::paintGL() {
    if (attached_) client_.render();
}

void CanvasWidget::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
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
