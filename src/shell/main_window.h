#pragma once
// The main window: its content is the root view, with the canvas at the bottom and every overlay
// above it. Closing it quits the application.

#include <cstdint>
#include <memory>
#include <utility>

#include <QMainWindow>

#include "shell/canvas_widget.h"
#include "shell/observed_state.h"
#include "shell/overlays/root_view.h"

namespace kz::shell {

inline constexpr QSize kMinimumWindowSize = kMinimumContentSize;

// The window's first size: 1280 x 800, or less so that it fits the screen's free area (the screen
// less its panels), framed.
QSize first_window_size(QSize available);

class MainWindow final : public QMainWindow {
public:
    // The overlays draw `state` and ask `actions` of the model.
    MainWindow(CanvasClient& client, ObservedState& state, OverlayActions actions);
    // Without a model: the overlays draw a state of the window's own, which stays empty.
    explicit MainWindow(CanvasClient& client);
    ~MainWindow() override;
    CanvasWidget& canvas() { return *canvas_; }
    RootView& root() { return *root_; }
    // The canvas's size in pixels once the window shows at its present size: lays the window out
    // (menu bar included) without showing it. The canvas fills the root view.
    std::pair<std::uint32_t, std::uint32_t> canvas_size_before_show();

private:
    std::unique_ptr<ObservedState> own_state_;
    CanvasWidget* canvas_;  // owned by the root view
    RootView* root_;        // owned by the window
};

}  // namespace kz::shell
