#pragma once
// Whether a window manager runs on the display. Without one (a bare X server such as Xvfb), asking
// for full screen only sets the window's state flag and the window keeps its size, so the shell
// covers the screen itself. GUI thread only, after QApplication exists.

namespace kz::shell {

// True when an X server's root window names a supporting window-manager window, and on every
// platform that is not X (there the platform's own full screen is trusted).
bool window_manager_running();

}  // namespace kz::shell
