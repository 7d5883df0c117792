#pragma once
// Keeps a new top-level window whole on its screen. A window manager places a window that asks for
// no position where it likes, and may leave part of its frame off the screen's free area (openbox
// puts a second viewer below the first, its bottom edge past the screen's; a settings window opened
// beside a large main window runs past the bottom). For a short while after each show, until the user
// takes hold of the window, the window is moved, and made smaller where it must be, until its frame,
// the manager's title bar and borders included, lies inside the free area of its screen. A window the
// user moves off the edge later stays where the user left it. Only a window manager on X places
// windows: without one, or off X, nothing is done. GUI thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>

class QWidget;

namespace kz::shell {

// Where a frame goes: unchanged inside `room`, else pushed inside it, and cut to its size when larger.
QRect kept_on_screen(const QRect& frame, const QRect& room);

class OnScreenKeeper final : public QObject {
public:
    // Watches `window` (a top-level widget) as its child; a window already shown is kept from now on.
    explicit OnScreenKeeper(QWidget& window);

    // The corrections made since the window last showed.
    int corrections() const { return corrections_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm();
    void check();

    QPointer<QWidget> window_;
    QElapsedTimer shown_;
    bool armed_ = false;
    int corrections_ = 0;
};

}  // namespace kz::shell
