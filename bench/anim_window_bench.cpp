// Animations in the real window under X with software GL (Mesa's llvmpipe): the real model, engine,
// renderer and frame pump in a 960 x 540 window, beside the reference player on the same files in a
// window of the same size under the same X server ("mpv --no-config --vo=gpu --gpu-sw=yes --ao=null
// --loop-file=inf"). The files, made once by ffmpeg in a temporary folder that goes at the end: a 25 fps
// GIF and a 30 fps APNG, 640 x 480 and 10 s each; every frame carries its number as blocks in a band
// across the middle, so each frame changes the picture's middle row. Then a tiny GIF of many frames
// (64 x 64, 10,000 frames at 50 fps, a moving test pattern): what each frame costs beside the picture's
// size (the CPU per second is the figure there; the window's row may cross the picture's edge).
//
// Each player is timed alone, for 8 s after 1 s of play. What it shows is read from the screen, the same
// way for both: a thread reads one row through the middle of the window's picture from the X server's
// frame buffer every 2 ms (across the whole width: the first block changes at every frame) and counts the times it changed (frames shown per second). CPU per second of
// play: ours is the process's less that thread's; the reference's comes from /proc.
//
// Run: tests/shell/run_under_xvfb.sh build/bench/bench_anim_window [--only N]   (needs ffmpeg and mpv on
// PATH, see bench/install_peers.sh)
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_core_handle.h"
#include "cpu_time.h"
#include "engine/app_core.h"
#include "gl_format.h"
#include "mpv_ipc.h"
#include "run_tool.h"
#include "screen_row.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/audio_ports.h"
#include "viewer_window.h"

namespace {

using kz::bench::load_average;
using kz::bench::own_cpu_seconds;
using kz::bench::process_cpu_seconds;
using kz::bench::seconds_since;
using namespace kz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960, kHeight = 540;
constexpr double kSettle = 1.0, kSeconds = 8.0;

// `fps` frames a second for 10 s of 640 x 480, numbered by nine blocks in a band across the middle.
std::filesystem::path make_animation(const std::filesystem::path& dir, const std::string& name, int fps,
                                     const std::vector<std::string>& codec) {
    std::string video = "testsrc2=size=640x480:rate=" + std::to_string(fps) +
                        ":duration=10,drawbox=x=0:y=160:w=640:h=160:color=black:t=fill";
    for (int k = 0; k < 9; ++k)
        video += ",drawbox=x=" + std::to_string(k * 71) + ":y=160:w=71:h=160:color=white:t=fill:enable='gte(mod(n\\," +
                 std::to_string(2 << k) + ")\\," + std::to_string(1 << k) + ")'";
    std::vector<std::string> args = {"-f", "lavfi", "-i", video};
    args.insert(args.end(), codec.begin(), codec.end());
    return bench::ffmpeg_clip(dir, name, args);
}

struct Figures {
    bool ok = false;
    double fps = 0;  // distinct pictures on the screen per second
    double cpu = 0;  // CPU seconds per second of play
    double composed = 0;  // ours: times a second Qt composed the window (the canvas's frameSwapped)
    double llvmpipe = 0;  // of the CPU per second, the software rasteriser's threads'
    double gui = 0;       // of the CPU per second, the GUI thread's
};

// The application's event loop for `seconds`, as the viewer's main runs it: it sleeps until an event or a
// timer is due. (QTest::qWait sleeps 10 ms between its looks at the events, which put the frame pump's
// ticks off by up to that much.)
void run_event_loop(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ours: the viewer as its main function builds it, on `file`, playing.
Figures ours(const std::filesystem::path& file) {
    Figures out;
    shell::ShellPorts ports;
    ports.quit = [] {};
    auto handle = std::make_unique<bridge::AppCoreHandle>(kWidth, kHeight, 1.0f);
    ports.session_audio = std::make_unique<shell::SessionAudioAdapter>(handle->media_stashes());
    const std::vector<std::string> args = {"vorla", file.string()};
    shell::CoreModel model(std::move(handle), args, "bench", std::move(ports));
    shell::MainWindow window(model, model.state(), model.overlay_actions());
    if (!bench::show_viewer(model, window, kWidth, kHeight)) return out;
    const auto playing = [&] {
        const auto& p = model.core().core().media.playback;
        return p && p->playing;
    };
    if (!QTest::qWaitFor(playing, 3'000)) {
        model.key_down("P", {}, false), model.key_up("P");
        if (!QTest::qWaitFor(playing, 20'000)) return out;
    }
    run_event_loop(kSettle);
    shell::CanvasWidget& canvas = window.canvas();
    const QPoint at = canvas.mapToGlobal(QPoint(0, canvas.height() / 2));
    int swaps = 0;
    QObject::connect(&canvas, &QOpenGLWidget::frameSwapped, &canvas, [&] { ++swaps; });
    bench::ScreenRowWatch watch(at.x(), at.y(), canvas.width());
    const std::string gui_stat = "/proc/self/task/" + std::to_string(getpid()) + "/stat";
    const double cpu0 = own_cpu_seconds(), pipe0 = bench::threads_cpu_seconds("llvmpipe"),
                 gui0 = bench::stat_cpu_seconds(gui_stat);
    const auto t0 = Clock::now();
    run_event_loop(kSeconds);
    const double wall = seconds_since(t0);
    watch.stop();
    const double cpu = own_cpu_seconds() - cpu0 - watch.cpu();
    out.llvmpipe = (bench::threads_cpu_seconds("llvmpipe") - pipe0) / wall;
    out.gui = (bench::stat_cpu_seconds(gui_stat) - gui0) / wall;
    out.ok = watch.ok() && playing();
    out.fps = watch.changes() / wall;
    out.cpu = cpu / wall;
    out.composed = swaps / wall;
    return out;
}

// The reference player in a window of the same size at the same place.
Figures reference(const std::filesystem::path& dir, const std::filesystem::path& file) {
    Figures out;
    bench::MpvIpc mpv(dir / "mpv.sock", file,
                      {"--vo=gpu", "--gpu-sw=yes", "--ao=null", "--hwdec=no", "--loop-file=inf",
                       "--geometry=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0"});
    if (!mpv.ok() || !mpv.wait_for("playback-restart", 20s) || mpv.value("vo-configured") != "true") return out;
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettle));
    bench::ScreenRowWatch watch(0, kHeight / 2, kWidth);
    const double cpu0 = process_cpu_seconds(mpv.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double wall = seconds_since(t0);
    const double cpu = process_cpu_seconds(mpv.pid()) - cpu0;
    watch.stop();
    out.ok = watch.ok();
    out.fps = watch.changes() / wall;
    out.cpu = cpu / wall;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    QTemporaryDir home;  // settings, caches and the files, gone at the end
    if (!home.isValid()) return 1;
    const std::filesystem::path dir = home.path().toStdString();
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        setenv(var, (dir / var).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Case {
        const char* what;
        int fps;
        std::filesystem::path file;
    };
    std::vector<Case> cases = {
        {"GIF", 25, make_animation(dir, "anim25.gif", 25, {})},
        {"APNG", 30, make_animation(dir, "anim30.png", 30, {"-plays", "0", "-f", "apng"})},
        {"64x64 GIF of 10,000 frames", 50,
         bench::ffmpeg_clip(dir, "tiny50.gif", {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=50:duration=200"})},
    };
    // `--only N`: the Nth case alone (1 is the first).
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--only") {
            const auto n = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
            if (n <= cases.size()) cases = {cases[n - 1]};
        }
    for (const Case& c : cases)
        if (c.file.empty()) {
            std::fprintf(stderr, "could not make the %s with ffmpeg\n", c.what);
            return 1;
        }
    bench::use_gl33_core();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    std::printf("load average at start: %.1f on %ld cores (the targets assume a quiet machine)\n", load_average(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("640x480, 10 s each; window %dx%d; %.0f s timed after %.0f s of play\n\n", kWidth, kHeight, kSeconds,
                kSettle);
    for (const Case& c : cases) {
        const Figures mine = ours(c.file);
        const Figures ref = reference(dir, c.file);
        std::printf("%d fps %s\n", c.fps, c.what);
        if (mine.ok)
            std::printf("  ours: %.1f frames shown/s (target %d), CPU %.2f s per second (GUI thread %.2f, llvmpipe %.2f); "
                        "the window composed %.1f times/s\n",
                        mine.fps, c.fps, mine.cpu, mine.gui, mine.llvmpipe, mine.composed);
        else
            std::printf("  ours: did not play\n");
        if (ref.ok)
            std::printf("  \"mpv --vo=gpu --gpu-sw=yes\": %.1f frames shown/s, CPU %.2f s per second\n", ref.fps, ref.cpu);
        else
            std::printf("  \"mpv --vo=gpu --gpu-sw=yes\" would not play here\n");
        if (mine.ok && ref.ok && ref.fps > 0 && ref.cpu > 0)
            std::printf("  ours / mpv: frames %.2fx (target >= 0.95x), CPU %.2fx (target <= 1.0x)\n", mine.fps / ref.fps,
                        mine.cpu / ref.cpu);
    }
    std::printf("\nload average at the end: %.1f\n", load_average());
    return 0;
}
