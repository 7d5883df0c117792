#pragma once
// The viewer's window with the file player (libmpv, its sound to nothing) as the window tests build it:
// the model over a new handle with the real ports, the player bound to it, the window shown at a size
// with its launch paths opened.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/app_core_handle.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/native_video_player.h"

#include "window_road.h"

namespace kz::shell {

// What a test changes on the way: the ports beside the file player (with the handle the model will own),
// the overlays' actions before the window takes them, the window before it shows.
struct FilePlayerWindowOptions {
    std::function<void(ShellPorts&, bridge::AppCoreHandle&)> ports;
    std::function<void(OverlayActions&)> actions;
    std::function<void(MainWindow&)> before_show;
};

// Builds `model` and `window` over `args` (the command line, "vorla" first) with the file player, which
// `player` then names, and shows the window at `width` x `height` with its launch paths opened.
inline void open_with_file_player(std::unique_ptr<CoreModel>& model, std::unique_ptr<MainWindow>& window,
                                  NativeVideoPlayer*& player, const std::vector<std::string>& args, int width,
                                  int height, const FilePlayerWindowOptions& options = {}) {
    auto handle = std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f);
    ShellPorts ports;
    ports.quit = [] {};
    if (options.ports) options.ports(ports, *handle);
    auto file = std::make_unique<NativeVideoPlayer>(NativeVideoPlayer::Options{"null", {}, {}});
    player = file.get();
    ports.file_video = std::move(file);
    model = std::make_unique<CoreModel>(std::move(handle), args, "test", std::move(ports));
    player->bind(*model);
    OverlayActions actions = model->overlay_actions();
    if (options.actions) options.actions(actions);
    window = std::make_unique<MainWindow>(*model, model->state(), std::move(actions));
    if (options.before_show) options.before_show(*window);
    show_and_open(*model, *window, width, height);
}

}  // namespace kz::shell
