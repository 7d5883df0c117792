#include "shell/main_window.h"

#include "shell/launch_preflight.h"

namespace kz::shell {

MainWindow::MainWindow(CanvasClient& client) : canvas_(new CanvasWidget(client, this)) {
    setWindowTitle(QString::fromUtf8(launch::kAppName.data(), static_cast<qsizetype>(launch::kAppName.size())));
    setCentralWidget(canvas_);
    setMinimumSize(320, 240);
    resize(1280, 800);
    setAttribute(Qt::WA_QuitOnClose);
}

}  // namespace kz::shell
