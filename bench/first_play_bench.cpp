// The wait from P to the first moving frame of an MP4 on the file player (libmpv), read off the screen
// under X with software GL (Mesa's llvmpipe), beside the reference player's wait from its start to its first
// moving frame on the same clip in a window of the same size under the same X server ("mpv --no-config
// --vo=gpu --gpu-sw=yes --ao=null --hwdec=no").
//
// Each play runs in a process of its own (this program started again with "--child"), so that the first
// play of a process is what is timed: the player's library not mapped yet, mpv's GL programs not built in
// the process. A fresh home has a new, empty cache folder (Mesa's shader cache and mpv's own among it);
// a warm home keeps one folder that a first, untimed play of each player has filled.
//
// Ours: the viewer as its main function builds it in a 960 x 640 window on a 640 x 360 clip whose frames
// carry their numbers (a band of nine blocks and their complements); the poster stands 1.5 s before P, as
// a person looks before pressing, so that the player is readied meanwhile. The first moving frame is the
// first number above the first frame's seen on the screen after P. The reference is timed from its start
// to its first moving frame, its window's making included. With KZ_TRACE set, our children print the
// stages of each start with their times since P.
//
// Run: tests/shell/run_under_xvfb.sh build/bench/bench_first_play [rounds]   (default 3 rounds of each;
// needs ffmpeg and mpv on PATH, see bench/install_peers.sh)
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_core_handle.h"
#include "checked_band.h"
#include "gl_format.h"
#include "mpv_ipc.h"
#include "run_tool.h"
#include "screen_row.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/heap_tuning.h"
#include "shell/main_window.h"
#include "shell/players/native_video_player.h"

namespace {

using namespace kz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960, kHeight = 640;
constexpr int kClipW = 648, kClipH = 360;
std::filesystem::path make_clip(const std::filesystem::path& dir) {
    return bench::ffmpeg_clip(dir, "first_play.mp4",
                              {"-f", "lavfi", "-i", bench::checked_band_video(kClipW, 6), "-f", "lavfi", "-i", "sine=d=6",
                               "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac",
                               "-shortest"});
}

// Milliseconds from `t0` to the first change to a number above the first one seen; none when none came.
std::optional<double> first_moving_ms(bench::ScreenRowWatch& watch, Clock::time_point t0) {
    std::optional<int> first;
    while (Clock::now() - t0 < 20s) {
        for (const auto& c : watch.take()) {
            if (!first) first = c.value;
            else if (c.value > *first) return std::chrono::duration<double, std::milli>(c.at - t0).count();
        }
        QTest::qWait(5);
    }
    return std::nullopt;
}

// Ours, in this process: the poster stands 1.5 s, then P.
std::optional<double> ours(const std::filesystem::path& clip) {
    shell::ShellPorts ports;
    ports.quit = [] {};
    auto player = std::make_unique<shell::NativeVideoPlayer>(shell::NativeVideoPlayer::Options{"null", {}, {}});
    shell::NativeVideoPlayer& file = *player;
    ports.file_video = std::move(player);
    const std::vector<std::string> args = {"vorla", clip.string()};
    shell::CoreModel model(std::make_unique<bridge::AppCoreHandle>(kWidth, kHeight, 1.0f), args, "bench",
                           std::move(ports));
    file.bind(model);
    shell::MainWindow window(model, model.state(), model.overlay_actions());
    model.set_host(&window, &window.canvas());
    window.resize(kWidth, kHeight);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 60'000)) return std::nullopt;
    window.activateWindow();
    model.open_launch_paths_once();
    // The poster placed (before it decodes the picture stands in as a square).
    const auto placed = [&] {
        const bridge::VideoPlacementFfi p = model.core().video_placement();
        return p.valid && p.h > 0 && std::abs(p.w / p.h - double(kClipW) / kClipH) < 0.05;
    };
    if (!QTest::qWaitFor(placed, 60'000)) return std::nullopt;
    const bridge::VideoPlacementFfi place = model.core().video_placement();
    const QPoint at = window.canvas().mapToGlobal(QPoint(0, static_cast<int>(place.y + place.h / 2)));
    bench::ScreenRowWatch watch(at.x(), at.y(), window.canvas().width(), [place](const std::uint8_t* row, int width) {
        return bench::checked_band_number(row, width, place.x, place.w);
    });
    if (!QTest::qWaitFor([&] { return watch.current() == 0; }, 60'000)) return std::nullopt;  // the poster shows
    QTest::qWait(1500);
    (void)watch.take();
    const auto t0 = Clock::now();
    model.key_down("P", {}, false), model.key_up("P");
    return first_moving_ms(watch, t0);
}

// The reference, started on the clip in a window of the same size at the screen's corner.
std::optional<double> reference(const std::filesystem::path& clip, const std::filesystem::path& dir) {
    // The picture fitted to the window, centred.
    const double scale = std::min(double(kWidth) / kClipW, double(kHeight) / kClipH);
    const double w = kClipW * scale, x = (kWidth - w) / 2;
    bench::ScreenRowWatch watch(0, kHeight / 2, kWidth, [x, w](const std::uint8_t* row, int width) {
        return bench::checked_band_number(row, width, x, w);
    });
    if (!QTest::qWaitFor([&] { return watch.ok(); }, 10'000)) return std::nullopt;
    QTest::qWait(50);
    (void)watch.take();
    const auto t0 = Clock::now();
    bench::MpvIpc mpv(dir / "mpv.sock", clip,
                      {"--vo=gpu", "--gpu-sw=yes", "--ao=null", "--hwdec=no", "--keep-open=yes",
                       "--geometry=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+0+0"});
    if (!mpv.ok()) return std::nullopt;
    return first_moving_ms(watch, t0);
}

// One play in a child process with `home` as its home; its figure in ms, none when it failed.
std::optional<double> child(const char* self, const char* who, const std::filesystem::path& home,
                            const std::filesystem::path& clip) {
    for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        setenv(var, (home / var).c_str(), 1);
    std::filesystem::create_directories(home / "XDG_CACHE_HOME");
    const std::filesystem::path out = home / "figure.txt";
    std::filesystem::remove(out);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--child", who, clip.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = -1;
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &ms) != 1) ms = -1;
        std::fclose(f);
    }
    return ms >= 0 ? std::optional(ms) : std::nullopt;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string listed(const std::vector<double>& v) {
    std::string text;
    for (const double ms : v) text += " " + std::to_string(static_cast<int>(ms));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    if (argc == 5 && std::string(argv[1]) == "--child") {
        bench::use_gl33_core();
        (void)shell::tune_heap_for_frames();
        int qt_argc = 1;
        QApplication app(qt_argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        const std::filesystem::path clip = argv[3];
        const auto ms = std::string(argv[2]) == "ours" ? ours(clip) : reference(clip, clip.parent_path());
        if (!ms) return 1;
        if (std::FILE* f = std::fopen(argv[4], "w")) {
            std::fprintf(f, "%.1f\n", *ms);
            std::fclose(f);
        }
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir top;  // the clip and the homes, gone at the end
    if (!top.isValid()) return 1;
    const std::filesystem::path dir = top.path().toStdString();
    const auto clip = make_clip(dir / "clip");
    if (clip.empty()) {
        std::fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::printf("P to the first moving frame, ours beside the reference's start to its first moving frame\n");
    std::printf("load average at start: %.1f on %ld cores (the targets assume a quiet machine)\n",
                bench::load_average(), sysconf(_SC_NPROCESSORS_ONLN));
    int home_count = 0;
    for (const bool fresh : {true, false}) {
        const std::filesystem::path warm_home = dir / "warm";
        if (!fresh) {
            (void)child(argv[0], "ours", warm_home, clip);  // the caches filled
            (void)child(argv[0], "mpv", warm_home, clip);
        }
        std::array<std::vector<double>, 2> figures;  // ours, the reference's
        for (int r = 0; r < rounds; ++r)
            for (int who = 0; who < 2; ++who) {
                const std::filesystem::path home = fresh ? dir / ("fresh" + std::to_string(home_count++)) : warm_home;
                if (const auto ms = child(argv[0], who == 0 ? "ours" : "mpv", home, clip)) figures[who].push_back(*ms);
            }
        const double ours_ms = median(figures[0]), mpv_ms = median(figures[1]);
        std::printf("%s home: ours %.0f ms (%s), mpv %.0f ms (%s), ratio %.2f; goal %s\n", fresh ? "fresh" : "warm",
                    ours_ms, listed(figures[0]).c_str(), mpv_ms, listed(figures[1]).c_str(),
                    mpv_ms > 0 ? ours_ms / mpv_ms : 0.0, fresh ? "ours at most 800 ms" : "ours at most 500 ms");
    }
    std::printf("load average at end: %.1f\n", bench::load_average());
    return 0;
}
