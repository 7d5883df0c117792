#include "shell/chrome/on_screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "common/trace.h"
#include "shell/chrome/window_chrome.h"
#include "shell/chrome/window_manager.h"

namespace kz::shell {
namespace {

// The manager places and frames a window within a few hundred milliseconds of its show; past this,
// a frame off the screen is the user's doing.
constexpr int kKeepMs = 2000;
// A manager that insists on its own place wins after this many moves.
constexpr int kMaxCorrections = 4;
// Second looks after a show, for a manager that frames a window without moving it.
constexpr int kLookAgainMs[] = {300, 1000};

}  // namespace

QRect kept_on_screen(const QRect& frame, const QRect& room) {
    if (room.isEmpty() || room.contains(frame)) return frame;
    return shrunk_to_fit(QRectF(frame), QRectF(room)).toRect();
}

OnScreenKeeper::OnScreenKeeper(QWidget& window) : QObject(&window), window_(&window) {
    window.installEventFilter(this);
    if (window.isVisible()) arm();
}

bool OnScreenKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::Show:
            arm();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            check();
            break;
        default:
            break;
    }
    return false;
}

void OnScreenKeeper::arm() {
    // Only a window manager places windows; without one a window stays where the program put it.
    armed_ = on_x11() && window_manager_running();
    if (!armed_) return;
    corrections_ = 0;
    shown_.start();
    // Not from inside the show: the window system has not placed the window yet.
    QTimer::singleShot(0, this, [this] { check(); });
    for (const int ms : kLookAgainMs) QTimer::singleShot(ms, this, [this] { check(); });
}

void OnScreenKeeper::check() {
    if (!armed_ || !window_) return;
    QWidget& w = *window_;
    if (shown_.elapsed() > kKeepMs || !w.isVisible() || QGuiApplication::mouseButtons() != Qt::NoButton ||
        (w.windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))) {
        armed_ = false;
        return;
    }
    const std::optional<QMargins> margins = WindowChrome::margins_now(w);
    if (!margins) return;  // the manager has not framed it yet: the frame it will have is not known
    const QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect frame = w.geometry().marginsAdded(*margins);
    const QRect kept = kept_on_screen(frame, screen->availableGeometry());
    if (kept == frame) return;
    if (++corrections_ > kMaxCorrections) {
        armed_ = false;
        return;
    }
    trace("a new window kept on its screen");
    WindowChrome::set_frame(w, kept, *margins);
}

}  // namespace kz::shell
