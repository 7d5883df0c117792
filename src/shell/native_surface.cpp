#include "shell/native_surface.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>

#include "common/trace.h"

namespace kz::shell {
namespace {

// The native window the canvas's frames go to: it reports its exposures and takes no input.
class SurfaceWindow final : public QWindow {
public:
    explicit SurfaceWindow(std::function<void()> exposed) : exposed_(std::move(exposed)) {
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

}  // namespace

void fit_surface_context(QSurfaceFormat& format) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) format.setSwapInterval(0);
}

NativeSurface::NativeSurface(QWidget& canvas, const QOpenGLContext& context, std::function<void()> exposed)
    : canvas_(canvas) {
    auto* window = new SurfaceWindow(std::move(exposed));
    window->setFormat(context.format());
    window_ = window;
    // Only the container is a native window: the canvas and the windows above it stay as they are.
    QWidget* container = QWidget::createWindowContainer(window, &canvas);
    container->setAttribute(Qt::WA_DontCreateNativeAncestors);
    container->setAttribute(Qt::WA_TransparentForMouseEvents);
    container->setFocusPolicy(Qt::NoFocus);
    container->setGeometry(canvas.rect());
    container->hide();
    container_ = container;
}

// The container is the canvas's child and goes with it (and the window with the container).
NativeSurface::~NativeSurface() = default;

QWindow* NativeSurface::window() const { return window_.data(); }

bool NativeSurface::is_container(const QWidget* widget) const { return widget && widget == container_.data(); }

SurfaceStep NativeSurface::apply(SurfaceEvent event, const SurfaceFacts& facts) {
    const SurfaceStep step = next_surface_step(state_, event, facts);
    if (step.state != state_)
        trace(std::string("native surface: ") + std::string(surface_state_name(step.state)));
    state_ = step.state;
    if (step.hide) hide();
    if (step.park) park();
    if (step.place) place();
    if (step.map_in_place) map_in_place();
    return step;
}

bool NativeSurface::readied_at(std::pair<std::uint32_t, std::uint32_t> px) const {
    return container_ && !container_->isHidden() && readied_px_ == px && px.first > 0 && px.second > 0;
}

bool NativeSurface::map_out_of_sight() {
    if (!container_ || !window_) return false;
    container_->setGeometry(parked_rect());
    if (container_->isHidden()) container_->show();
    return window_->handle() != nullptr;
}

void NativeSurface::follow_canvas() {
    if (!container_) return;
    container_->setGeometry(surface_out_of_sight(state_) ? parked_rect() : canvas_.rect());
}

void NativeSurface::hide() {
    readied_px_ = {0, 0};
    if (container_) container_->hide();
}

void NativeSurface::park() {
    if (container_) container_->setGeometry(parked_rect());
}

void NativeSurface::place() {
    if (!container_) return;
    container_->setGeometry(canvas_.rect());
    trace("native surface: in place");
}

void NativeSurface::map_in_place() {
    if (!container_) return;
    readied_px_ = {0, 0};
    container_->setGeometry(canvas_.rect());
    container_->show();
}

QRect NativeSurface::parked_rect() const {
    // Window positions are 16-bit: far enough left that no canvas in any window reaches back to it.
    return QRect(QPoint(-30000, 0), canvas_.size());
}

}  // namespace kz::shell
