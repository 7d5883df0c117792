// The viewer's window in a benchmark's own process, shown as its main shows it.
#pragma once

#include <QTest>

#include "shell/core_model.h"
#include "shell/main_window.h"

namespace kz::bench {

// Hosts `model` in `window`, shows it at `width` x `height` at the screen's corner and opens the launch
// paths; false when the window was not shown or the core named no file within a minute.
inline bool show_viewer(shell::CoreModel& model, shell::MainWindow& window, int width, int height) {
    model.set_host(&window, &window.canvas());
    window.resize(width, height);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 60'000)) return false;
    window.activateWindow();
    model.open_launch_paths_once();
    return QTest::qWaitFor([&] { return !model.core().current_file_name().empty(); }, 60'000);
}

}  // namespace kz::bench
