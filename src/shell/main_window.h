#pragma once
// The main window: the canvas fills it and every overlay sits above it. Closing it quits the
// application.

#include <QMainWindow>

#include "shell/canvas_widget.h"

namespace kz::shell {

inline constexpr QSize kMinimumWindowSize{320, 240};

// The window's first size: 1280 x 800, or less so that it fits the screen's free area (the screen
// less its panels), framed.
QSize first_window_size(QSize available);

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(CanvasClient& client);
    CanvasWidget& canvas() { return *canvas_; }

private:
    CanvasWidget* canvas_;  // owned by the window
};

}  // namespace kz::shell
