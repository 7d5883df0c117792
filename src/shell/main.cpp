// vorla: the viewer and its terminal command. The command line is answered first (help, version and
// errors never create a window or the core); only a launch that goes on starts Qt, with argv[0]
// alone, since Qt would take options such as -reverse or -style for itself.

#include <clocale>
#include <string>
#include <vector>

#include <QApplication>
#include <QScreen>
#include <QSurfaceFormat>

#include "shell/frame_pump.h"
#include "shell/launch_preflight.h"
#include "shell/main_window.h"
#include "shell/renderer_canvas_client.h"

int main(int argc, char** argv) {
    using namespace kz::shell;
    const std::vector<std::string> raw_args(argv, argv + argc);
    const kz::cli::LaunchPreflight verdict = launch::preflight(raw_args);
    if (!verdict.proceed) return launch::finish(verdict, argv[0]);

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);

    static int qt_argc = 1;  // QApplication keeps a reference for its lifetime
    static char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    // QApplication adopts the environment's locale; numbers the core writes or parses must not.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromUtf8(launch::kAppName.data()));
    QApplication::setApplicationVersion(QString::fromStdString(launch::version_string()));

    RendererCanvasClient client;
    MainWindow window(client);
    window.show();
    return app.exec();
}
