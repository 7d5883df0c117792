// How long a playing clip's picture stands still when the canvas's frames switch back from the widget to
// the native surface, in the real window under X with software GL (Mesa's llvmpipe): the real model,
// engine, renderer, frame pump and file player (libmpv) in a 960 x 640 window, a 20 s 648 x 360 H.264 clip
// at 30 fps (made once by ffmpeg in a temporary folder that goes at the end) whose band across the middle
// holds a white box moving 8 px at each frame, so that a row through it changes at every frame shown.
//
// A thread reads that row from the X server's frame buffer every 2 ms (screen_row.h): the picture stood
// from one change to the next. For each switch back (the info line, and the video bar with it, closed
// after 600 ms; the help closed after 600 ms), each round, the longest stand within 500 ms of the switch,
// beside the longest stand in as long a stretch of steady play (under the panel) before it: the ratio is
// the figure. The same rounds run on the widget road (KZ_NATIVE_SURFACE=0, every frame through the widget,
// where nothing switches) as the reference in the same run.
// The load average is printed at the start and the end: the figures assume a quiet machine.
//
// Run: tests/shell/run_under_xvfb.sh build/bench/bench_surface_switch [rounds]   (default 6; needs ffmpeg)
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/app_core_handle.h"
#include "gl_format.h"
#include "run_tool.h"
#include "screen_row.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/native_video_player.h"
#include "viewer_window.h"

namespace {

using namespace kz;
using Clock = bench::ScreenRowWatch::Clock;

constexpr int kWidth = 960, kHeight = 640;
constexpr auto kWatch = std::chrono::milliseconds(500);  // after a switch, and the steady stretch before it

// The clip in `dir`: a white box moving across the band at each frame; empty (and said) when ffmpeg failed.
std::filesystem::path make_clip(const std::filesystem::path& dir) {
    const std::filesystem::path clip = bench::ffmpeg_clip(
        dir, "box.mp4",
        {"-f", "lavfi", "-i",
         "testsrc2=s=648x360:r=30:d=20,drawbox=x=0:y=ih*0.4:w=iw:h=ih*0.2:color=black:t=fill[bg];"
         "color=c=white:s=40x58:r=30[box];[bg][box]overlay=x='mod(n*8,W-w)':y=H*0.42:shortest=1[out0]",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p"});
    if (clip.empty()) std::fprintf(stderr, "could not make the clip with ffmpeg\n");
    return clip;
}

// The application's event loop for `ms`, as the viewer's main runs it.
void run_event_loop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest the row stood between changes in [from, from + kWatch), counting from `from`.
double longest_stand(const std::vector<bench::ScreenRowWatch::Change>& changes, Clock::time_point from) {
    double longest = 0;
    Clock::time_point last = from;
    for (const auto& c : changes) {
        if (c.at < from) continue;
        if (c.at >= from + kWatch) break;
        longest = std::max(longest, std::chrono::duration<double, std::milli>(c.at - last).count());
        last = c.at;
    }
    return longest;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    bool ok = false;
    // Each switch's longest stand, and the steady play's before it, in ms, a value a round.
    std::vector<double> info_closed, info_steady, help_closed, help_steady;
};

// One road: the clip played in the viewer's window, `rounds` rounds of each switch.
Figures run_road(const std::filesystem::path& clip, bool surface, int rounds) {
    Figures out;
    if (surface) unsetenv("KZ_NATIVE_SURFACE");
    else setenv("KZ_NATIVE_SURFACE", "0", 1);
    shell::ShellPorts ports;
    ports.quit = [] {};
    auto file = std::make_unique<shell::NativeVideoPlayer>(shell::NativeVideoPlayer::Options{"null", {}, {}});
    shell::NativeVideoPlayer* player = file.get();
    ports.file_video = std::move(file);
    shell::CoreModel model(std::make_unique<bridge::AppCoreHandle>(kWidth, kHeight, 1.0f),
                           std::vector<std::string>{"vorla", clip.string()}, "bench", std::move(ports));
    player->bind(model);
    shell::MainWindow window(model, model.state(), model.overlay_actions());
    if (!bench::show_viewer(model, window, kWidth, kHeight)) return out;
    const auto press = [&](const char* key) { model.key_down(key, {}, false), model.key_up(key); };
    press("P");
    shell::CanvasWidget& canvas = window.canvas();
    const auto settled = [&] { return player->revealed() && canvas.surface_live() == surface; };
    if (!QTest::qWaitFor(settled, 60'000)) return out;
    run_event_loop(1000);
    const bridge::VideoPlacementFfi place = model.core().video_placement();
    if (!place.valid) return out;
    // The band's row, where the box moves.
    const QPoint at = canvas.mapToGlobal(QPoint(static_cast<int>(place.x), static_cast<int>(place.y + place.h / 2)));
    bench::ScreenRowWatch watch(at.x(), at.y(), static_cast<int>(place.w));
    for (int round = 0; round < rounds && player->revealed(); ++round) {
        // The info line (and the video bar with it) shown, then closed; the help opened, then closed.
        const auto show_and_close = [&](const char* key) {
            press(key);
            run_event_loop(600);
            const Clock::time_point closed = Clock::now();
            press(key);
            run_event_loop(700);
            return closed;
        };
        const Clock::time_point info = show_and_close("I");
        const Clock::time_point help = show_and_close("/");
        const std::vector<bench::ScreenRowWatch::Change> changes = watch.take();
        const auto steady = [](Clock::time_point at) { return at - kWatch - std::chrono::milliseconds(100); };
        out.info_closed.push_back(longest_stand(changes, info));
        out.info_steady.push_back(longest_stand(changes, steady(info)));
        out.help_closed.push_back(longest_stand(changes, help));
        out.help_steady.push_back(longest_stand(changes, steady(help)));
    }
    out.ok = watch.ok() && !out.info_closed.empty();
    return out;
}

void print_switch(const char* road, const char* what, const std::vector<double>& stands,
                  const std::vector<double>& steady) {
    std::string each;
    for (const double s : stands) each += " " + std::to_string(static_cast<int>(s));
    const double m = median(stands), base = median(steady);
    std::printf("  %-8s %-22s longest stand median %4.0f ms (each:%s), steady play %3.0f ms: %.2fx\n", road, what,
                m, each.c_str(), base, base > 0 ? m / base : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    QTemporaryDir home;  // settings, caches and the clip, gone at the end
    if (!home.isValid()) return 1;
    const std::filesystem::path dir = home.path().toStdString();
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        setenv(var, (dir / var).c_str(), 1);
    const std::filesystem::path clip = make_clip(dir);
    if (clip.empty()) return 1;
    bench::use_gl33_core();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other

    std::printf("load average at start: %.1f on %ld cores (the figures assume a quiet machine)\n",
                bench::load_average(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("switch back to the surface while a clip plays, %d rounds (the widget road: no switch)\n", rounds);
    int failed = 0;
    for (const bool surface : {true, false}) {
        const char* road = surface ? "surface" : "widget";
        const Figures f = run_road(clip, surface, rounds);
        if (!f.ok) {
            std::printf("  %s: did not play\n", road);
            ++failed;
            continue;
        }
        print_switch(road, "info line closed", f.info_closed, f.info_steady);
        print_switch(road, "help closed", f.help_closed, f.help_steady);
    }
    std::printf("load average at end: %.1f\n", bench::load_average());
    return failed;
}
