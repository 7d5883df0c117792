#pragma once
// The main window: the canvas fills it and every overlay sits above it. Closing it quits the
// application.

#include <QMainWindow>

#include "shell/canvas_widget.h"

namespace kz::shell {

class MainWindow final : public QMainWindow {
public:
    explicit MainWindow(CanvasClient& client);
    CanvasWidget& canvas() { return *canvas_; }

private:
    CanvasWidget* canvas_;  // owned by the window
};

}  // namespace kz::shell
