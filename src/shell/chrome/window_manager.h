#pragma once
// What the window manager does around our windows. Without one (a bare X server such as Xvfb),
// asking for full screen only sets the window's state flag and the window keeps its size, so the
// shell covers the screen itself. With one, the frame it draws around a window (title bar and
// borders) is read from the X server: Qt learns of it late and keeps a stale copy after full
// screen, so frames computed from Qt's margins drift by a title bar. GUI thread only, after
// QApplication exists.

#include <functional>
#include <optional>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QRect>

class QWidget;

namespace kz::shell {

// True when an X server's root window names a supporting window-manager window, and on every
// platform that is not X (there the platform's own full screen is trusted).
bool window_manager_running();
// Whether the application talks to an X server.
bool on_x11();

// The frame the window manager draws around a top-level window, in the window's logical pixels
// (_NET_FRAME_EXTENTS; all zero for an undecorated or full-screen window). None off X, before the
// window exists natively, or while no manager has framed it.
std::optional<QMargins> frame_extents(const QWidget& window);

// The outer frames, in the window's logical pixels, of the top-level windows that other processes of
// this program show on the X server (same WM_CLASS as `window`, another _NET_WM_PID), decorations
// included. Empty off X or before `window` exists natively; at most 256 are looked at.
std::vector<QRect> other_program_frames(const QWidget& window);

// Whether the X server forgets what `window` shows when it next shrinks or grows, the window black from
// now until it paints at its new size, or keeps it at the window's top-left (Qt's way, and the way back
// with `forget` false). Nothing off X or before the window exists natively.
void forget_contents_on_resize(const QWidget& window, bool forget);

// Calls `changed` with a window's native id whenever a window manager sets or changes the frame it
// draws around it. Installed on the application for its lifetime; does nothing off X.
class FrameExtentsWatch final : public QAbstractNativeEventFilter {
public:
    explicit FrameExtentsWatch(std::function<void(unsigned long window)> changed);
    ~FrameExtentsWatch() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::function<void(unsigned long)> changed_;
    unsigned long atom_ = 0;
};

}  // namespace kz::shell
