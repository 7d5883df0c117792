#pragma once
// What the window tests share: a window shown with its launch paths opened, and frames compared.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/root_view.h"

#include "../patience.h"

namespace kz::shell {

// Hosts the model in the window, shows it at `width` x `height`, opens the launch paths and waits until
// the core names the file it opened.
inline void show_and_open(CoreModel& model, MainWindow& window, int width, int height) {
    model.set_host(&window, &window.canvas());
    window.resize(width, height);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
    window.activateWindow();
    model.open_launch_paths_once();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.core().current_file_name().empty(); }, kPatienceMs));
}

// Hosts the model in the window, shows it at `width` x `height` as main does (the first picture prepared,
// the window shown, then told it appeared), waits until the window is active and the core names the file
// it opened.
inline void show_as_main_does(CoreModel& model, MainWindow& window, int width, int height) {
    model.set_host(&window, &window.canvas());
    window.resize(width, height);
    const auto [canvas_width, canvas_height] = window.canvas_size_before_show();
    model.prepare_first_picture(canvas_width, canvas_height);
    window.show();
    model.window_appeared(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.core().current_file_name().empty(); }, kPatienceMs));
}

// Runs a program to its end (10 s at most); whether it succeeded, and what it said on failure.
inline bool run_program(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                        QByteArray* said = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool ended = p.waitForFinished(10'000);
    if (!ended) {
        p.kill();
        p.waitForFinished(-1);
    }
    if (out) *out = p.readAllStandardOutput();
    if (said) *said = p.readAllStandardError();
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The cores this process may run on (its affinity, as `taskset` sets it), and the idle clock ticks they
// have had (/proc/stat); none when unread.
struct OurCores {
    int count = 0;
    long long idle = 0;
};
inline std::optional<OurCores> our_cores() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return std::nullopt;
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return std::nullopt;
    OurCores cores;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        // "cpuN user nice system idle iowait ..."; the line for all of them has no number.
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
        if (std::strncmp(line, "cpu", 3) != 0 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        if (std::sscanf(line + 3, "%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle, &iowait) != 6)
            continue;
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &mine)) continue;
        ++cores.count;
        cores.idle += static_cast<long long>(idle + iowait);
    }
    std::fclose(f);
    if (cores.count == 0) return std::nullopt;
    return cores;
}

// Whether a core of ours is free, where pace on the screen is judged: the last minute's load stayed below
// the number of cores this process may run on, and those cores were idle for most of a core's time over
// a look of 300 ms now (the load is the whole machine's, and lags: a test started beside this one a few
// seconds ago barely shows in it).
inline bool machine_is_quiet() {
    const std::optional<OurCores> before = our_cores();
    if (!before) return false;
    double load = 0;
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return false;
    const bool read = std::fscanf(f, "%lf", &load) == 1;
    std::fclose(f);
    if (!read || load >= static_cast<double>(before->count)) return false;
    constexpr int kLookMs = 300;
    QTest::qWait(kLookMs);
    const std::optional<OurCores> after = our_cores();
    const long hz = sysconf(_SC_CLK_TCK);
    return after && hz > 0 && static_cast<double>(after->idle - before->idle) >= 0.9 * hz * kLookMs / 1000.0;
}

// The share of sampled pixels that differ between two frames.
inline double frames_differ(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 0;
    int differ = 0, n = 0;
    for (int y = 0; y < a.height(); y += 8)
        for (int x = 0; x < a.width(); x += 8, ++n) differ += a.pixel(x, y) != b.pixel(x, y);
    return n ? double(differ) / n : 0;
}

// The error card as the window shows it: its reason's text while it is visible, else empty.
inline std::string card_text(MainWindow& window) {
    auto& card = window.root().decode_error();
    return card.isVisible() ? card.reason().lines().join(' ').toStdString() : std::string();
}

// The two roads a frame takes to the screen, for tests that run on each: the native surface, and
// the widget alone (KZ_NATIVE_SURFACE=0), which any covered picture takes.
enum class WindowRoad { Surface, Widget };

inline std::string window_road_name(const ::testing::TestParamInfo<WindowRoad>& info) {
    return info.param == WindowRoad::Surface ? "Surface" : "Widget";
}

// Puts the process on one road for a test's life, the switch as it was put back at its end; `skip` says
// why the road cannot be run here (the screen is not X's, or the surface is switched off), else empty.
class WindowRoadSwitch {
public:
    explicit WindowRoadSwitch(WindowRoad road)
        : had_(qEnvironmentVariableIsSet("KZ_NATIVE_SURFACE")), value_(qgetenv("KZ_NATIVE_SURFACE")) {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) skip = "the screen is read from X";
        else if (road == WindowRoad::Widget) qputenv("KZ_NATIVE_SURFACE", "0");
        else if (value_ == "0") skip = "the surface is switched off (KZ_NATIVE_SURFACE=0)";
    }
    ~WindowRoadSwitch() {
        if (had_) qputenv("KZ_NATIVE_SURFACE", value_);
        else qunsetenv("KZ_NATIVE_SURFACE");
    }
    WindowRoadSwitch(const WindowRoadSwitch&) = delete;
    WindowRoadSwitch& operator=(const WindowRoadSwitch&) = delete;
    std::string skip;

private:
    bool had_;
    QByteArray value_;
};

// The three ways the window plays a video, for tests that run on each.
enum class PlayerPath { FilePlayer, SampleBuffer, CoreSession };

inline const auto kEachPlayerPath =
    ::testing::Values(PlayerPath::FilePlayer, PlayerPath::SampleBuffer, PlayerPath::CoreSession);

inline std::string player_path_name(const ::testing::TestParamInfo<PlayerPath>& info) {
    switch (info.param) {
        case PlayerPath::FilePlayer: return "FilePlayer";
        case PlayerPath::SampleBuffer: return "SampleBuffer";
        case PlayerPath::CoreSession: return "CoreSession";
    }
    return "Unknown";
}

// Types `key` into the only viewer's window on this X server (a child process), trying until the window
// takes the focus or the viewer has ended.
inline bool type_key(QProcess& vorla, const char* key) {
    bool typed = false;
    (void)QTest::qWaitFor(
        [&] {
            QProcess xdotool;
            xdotool.start("xdotool",
                          {"search", "--onlyvisible", "--class", "vorla", "windowfocus", "--sync", "key", key});
            if (!xdotool.waitForFinished(5000)) {
                xdotool.kill();
                xdotool.waitForFinished(-1);
            }
            typed = xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
            return typed || vorla.state() != QProcess::Running;
        },
        kPatienceMs);
    return typed;
}

}  // namespace kz::shell
