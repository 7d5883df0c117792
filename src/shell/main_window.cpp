/*
 * Builds the window around its root view and picks its first size. Both constructors run the same
 * steps and differ in who owns the state the root view watches: the caller or the window itself.
 * The canvas's pixel size can then be asked for before the window shows.
 */
#include "shell/main_window.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include "shell/frame_pump.h"
#include "shell/launch_preflight.h"

namespace kz::shell {

// Before the minimum is applied, a free area of 1366 x 768 gives 1229 x 691. The minimum comes
// last, so it wins even on a smaller screen.
QSize first_window_size(QSize available) {
    const QSize preferred(1280, 800);
    if (available.isEmpty()) return preferred;
    // A tenth of the free area is left for the frame and the panels around it.
    return preferred.boundedTo(available * 0.9).expandedTo(kMinimumWindowSize);
}

MainWindow::MainWindow(CanvasClient& client, ObservedState& state, OverlayActions actions)
    : canvas_(new CanvasWidget(client)), root_(new RootView(state, std::move(actions), canvas_, this)) {
    setWindowTitle(QString::fromUtf8(launch::kAppName.data(), static_cast<qsizetype>(launch::kAppName.size())));
    setCentralWidget(root_);
    setMinimumSize(kMinimumWindowSize);
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(first_window_size(screen ? screen->availableGeometry().size() : QSize()));
    setAttribute(Qt::WA_QuitOnClose);
}

// own_state_ is declared ahead of root_, so it exists when the root view is handed it.
MainWindow::MainWindow(CanvasClient& client)
    : own_state_(std::make_unique<ObservedState>()),
      canvas_(new CanvasWidget(client)),
      root_(new RootView(*own_state_, {}, canvas_, this)) {
    setWindowTitle(QString::fromUtf8(launch::kAppName.data(), static_cast<qsizetype>(launch::kAppName.size())));
    setCentralWidget(root_);
    setMinimumSize(kMinimumWindowSize);
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(first_window_size(screen ? screen->availableGeometry().size() : QSize()));
    setAttribute(Qt::WA_QuitOnClose);
}

std::pair<std::uint32_t, std::uint32_t> MainWindow::canvas_size_before_show() {
    ensurePolished();
    // Activating the layout gives root_ its size now; a hidden window would otherwise wait for its
    // show.
    if (QLayout* lay = layout()) lay->activate();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    return canvas_pixel_size(root_->width(), root_->height(), scale);
}

// The root view watches the state: it goes before a state of the window's own.
MainWindow::~MainWindow() { delete root_; }

}  // namespace kz::shell
