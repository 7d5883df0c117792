// vorla: the viewer and its terminal command. The command line is answered first (help, version and
// errors never create a window or the core); only a launch that goes on starts Qt, with argv[0]
// alone, since Qt would take options such as -reverse or -style for itself.

#include <stdlib.h>

#include <clocale>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QScreen>
#include <QSurfaceFormat>

#include "bridge/app_core_handle.h"
#include "common/trace.h"
#include "shell/chrome/app_style.h"
#include "shell/core_model.h"
#include "shell/heap_tuning.h"
#include "shell/launch_preflight.h"
#include "shell/look/symbols.h"
#include "shell/main_window.h"
#include "shell/overlays/door_shot.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/sample_buffer_port.h"
#include "shell/settings/settings_window.h"
#include "shell/shader_cache_guard.h"
#include "shell/termination.h"
#include "shell/thread_budget.h"

namespace {

// The core starts with the main screen's size in pixels; 1920 x 1080 points at scale 2 without one.
std::unique_ptr<kz::bridge::AppCoreHandle> handle_for_main_screen(std::optional<std::size_t> decode_workers) {
    double scale = 2.0;
    double width = 1920;
    double height = 1080;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        scale = screen->devicePixelRatio();
        width = screen->geometry().width();
        height = screen->geometry().height();
    }
    const auto px = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 1.0, 65535.0)); };
    return std::make_unique<kz::bridge::AppCoreHandle>(px(width * scale), px(height * scale), static_cast<float>(scale),
                                                       decode_workers);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kz::shell;
    using kz::trace;
    // SIGTERM and Ctrl+C end the viewer. SDL turns them into events of a queue nobody reads unless told
    // not to, and more than one SDL may come (our sound plugin's, the video player's): the environment
    // tells every one, and it is set before any thread or plugin starts.
    ::setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    // The GL driver's disk cache on a full or read-only home would end the process with a bus error
    // at the first window; it goes off for this run before anything loads GL (shader_cache_guard.h).
    const std::optional<std::string> shader_cache_off = launch::guard_shader_cache();
    trace("main");
    if (shader_cache_off) trace("GL shader cache off: " + *shader_cache_off);
    // The allocator's thresholds, before any thread starts (heap_tuning.h).
    if (!tune_heap_for_frames()) trace("heap thresholds left to the C library");
    const std::vector<std::string> raw_args(argv, argv + argc);
    const kz::cli::LaunchPreflight verdict = launch::preflight(raw_args);
    if (!verdict.proceed) return launch::finish(verdict, argv[0]);
    // The door-card snapshots render offscreen and need no display.
    const std::optional<std::string> door_shot = door_shot_folder(raw_args);
    if (door_shot) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!door_shot && !launch::display_available()) return launch::no_display();  // QApplication would abort
    // Before Qt or a GL library starts a thread: with too little room they would wait for ever on one
    // that never started (thread_budget.h).
    const std::optional<launch::ThreadRoom> room = launch::current_thread_room();
    const launch::ThreadPlan threads = launch::thread_plan(room);
    if (!threads.enough) return launch::too_few_threads(*room);
    launch::apply_gl_threads(threads);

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
    launch::apply_qt_pool(threads);
    trace("qt up");

    if (door_shot) return run_door_shot(*door_shot, load_door_artwork());
    QApplication::setStyle(new AppStyle);  // the application owns it

    auto handle = handle_for_main_screen(threads.decode_workers);
    ShellPorts ports;
    ports.session_audio = std::make_unique<SessionAudioAdapter>(handle->media_stashes());
    ports.live_audio = std::make_unique<LiveAudioAdapter>();
    auto settings_window = std::make_unique<SettingsWindowHost>();
    SettingsWindowHost* settings_host = settings_window.get();
    ports.settings = std::move(settings_window);
    auto sample_buffer = std::make_unique<SampleBufferPort>(handle->media_stashes());
    SampleBufferPort& presenter = *sample_buffer;
    ports.sample_buffer = std::move(sample_buffer);
    auto file_video = std::make_unique<NativeVideoPlayer>();
    NativeVideoPlayer& player = *file_video;
    ports.file_video = std::move(file_video);
    CoreModel model(std::move(handle), launch::filter_args(raw_args), launch::version_string(), std::move(ports));
    settings_host->bind(model);
    player.bind(model);
    presenter.bind(model);
    MainWindow window(model, model.state(), model.overlay_actions());
    model.set_host(&window, &window.canvas());
    // The first picture decodes while the window, its GL context and the renderer are made.
    const auto [canvas_width, canvas_height] = window.canvas_size_before_show();
    model.prepare_first_picture(canvas_width, canvas_height);
    // The saved frame or full screen follows once the canvas is attached.
    window.show();
    trace("window shown");
    model.window_appeared(std::ranges::find(raw_args, "--kz-f-smoke") != raw_args.end());
    // However quitting begins (the quit key, the window closed), the process ends within a second.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { arm_quit_watchdog(); });
    return app.exec();
}
