// The window's overlays over the real canvas, in one window of 1920 x 1080 under X (software GL):
//   frame time with the info line, a toast half-way through its fade, the play hint and the scan pill
//   (spinner turning) over a 6000 x 4000 picture, against the same frames of the canvas alone;
//   the relayout of all layers on a resize (GUI time of the resize event), against moving fourteen
//   plain widgets the same way;
//   whether a toast is in the first paint after the state says so;
//   DoorShot's ten PNGs from `vorla --kz-door-shot`, against rendering ten plain widgets of the same
//   sizes to PNG.
// Run: KZ_XVFB_SCREEN=1920x1080x24 tests/shell/run_under_xvfb.sh build/bench/bench_overlays
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QGraphicsOpacityEffect>
#include <QResizeEvent>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "shell/canvas_widget.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/root_view.h"
#include "shell/overlays/toast_view.h"
#include "shell/look/panel_chrome.h"
#include "shell/renderer_canvas_client.h"

// The waits below are paced, not judged: a bench times what it gets, and a window that never showed
// reads as an outlier in its figures, not as a failure.
namespace {

using namespace kz::shell;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kW = 6000, kH = 4000;

std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            auto* p = &px[(std::size_t{y} * kW + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / kW);
            p[1] = static_cast<std::uint8_t>(y * 255 / kH);
            p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01));
            p[3] = 255;
        }
    return px;
}

// One window: the real canvas with a 6000 x 4000 picture under the root view.
struct Scene {
    Scene() : client(picture(), kW, kH, {10, 10, 12}) {
        auto* canvas = new CanvasWidget(client);
        root = std::make_unique<RootView>(state, OverlayActions{}, canvas);
        root->setWindowFlags(Qt::FramelessWindowHint);
        root->setGeometry(0, 0, 1920, 1080);
        root->show();
        (void)QTest::qWaitForWindowExposed(root.get(), 60000);
        (void)QTest::qWaitFor([&] { return client.frames() > 0; }, 60000);
    }
    void overlays(bool on) {
        set_instant_fades(true);
        state.info_line_text.set("photo.jpg  6000 x 4000  24.0 MP  ·  Pictures");
        state.info_line_codec.set("JPEG");
        state.info_line_visible.set(on);
        state.toast_message.set("Rotated");
        state.toast_icon.set(10);
        state.toast_visible.set(on);
        state.play_hint_kind.set(2);
        state.play_hint_visible.set(on);
        state.scan_pill_name.set("Pictures");
        state.scan_pill_found.set(1234);
        state.scan_pill_current.set("/home/me/Pictures/2024/summer");
        state.scan_pill_visible.set(on);
        set_instant_fades(false);
        if (on) {
            // The toast half-way through its fade.
            auto* effect = new QGraphicsOpacityEffect(&root->toast());
            effect->setOpacity(0.5);
            root->toast().setGraphicsEffect(effect);
        }
        QApplication::processEvents();
        root->relayout();
    }
    // One frame: the canvas draws anew and the window is composed.
    void frame() {
        root->canvas()->update();
        root->repaint();
    }

    ObservedState state;
    RendererCanvasClient client;
    std::unique_ptr<RootView> root;
};

// Made at first use and left to the end of the process: its widgets must not outlive QApplication's
// end in a static destructor.
Scene& scene() {
    static Scene* s = new Scene;
    return *s;
}

void frames(benchmark::State& state, bool overlays) {
    Scene& s = scene();
    s.overlays(overlays);
    for (int i = 0; i < 5; ++i) s.frame();
    for (auto _ : state) s.frame();
    s.overlays(false);
}

void BM_Ours_FramesWithOverlays(benchmark::State& state) { frames(state, true); }
void BM_Ref_FramesCanvasAlone(benchmark::State& state) { frames(state, false); }

void BM_Ours_RelayoutOnResize(benchmark::State& state) {
    Scene& s = scene();
    s.overlays(true);
    int i = 0;
    for (auto _ : state) {
        const QSize from = s.root->size();
        const QSize to(1920 - (i++ % 2) * 40, 1080);
        QResizeEvent e(to, from);
        s.root->resize(to);  // the widget's size, then the event's handling is timed below
        const auto t0 = Clock::now();
        QApplication::sendEvent(s.root.get(), &e);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    s.root->resize(1920, 1080);
    s.overlays(false);
}

void BM_Ref_MoveFourteenPlainWidgets(benchmark::State& state) {
    QWidget parent;
    std::vector<QWidget*> kids;
    for (int i = 0; i < 14; ++i) kids.push_back(new QWidget(&parent));
    parent.resize(1920, 1080);
    parent.show();
    int i = 0;
    for (auto _ : state) {
        const int dx = (i++ % 2) * 40;
        const auto t0 = Clock::now();
        for (int k = 0; k < 14; ++k) kids[k]->setGeometry(24 + k * 10 + dx, 24, 200, 40 + k);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

// The toast in the first paint after the state shows it: 1 when it is, 0 when not.
void BM_Ours_ToastAtFirstPaint(benchmark::State& state) {
    Scene& s = scene();
    int in_first = 0, runs = 0;
    for (auto _ : state) {
        s.state.toast_message.set("Copied file path");
        s.state.toast_visible.set(true);
        s.frame();
        ++runs;
        if (s.root->toast().isVisible() && s.root->rect().contains(s.root->toast().geometry())) ++in_first;
        s.state.toast_visible.set(false);
        (void)QTest::qWaitFor([&] { return s.root->toast().isHidden(); }, 2000);
    }
    state.counters["in_first_paint"] = runs ? static_cast<double>(in_first) / runs : 0;
}

double door_shot_ms(std::string& error) {
    const fs::path dir = fs::temp_directory_path() / ("kz-door-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(KZ_VORLA, "vorla", "--kz-door-shot", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".png";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || files != 10)
        error = "door shot wrote " + std::to_string(files) + " files";
    fs::remove_all(dir);
    return ms;
}

void BM_Ours_DoorShot(benchmark::State& state) {
    for (auto _ : state) {
        std::string error;
        const double ms = door_shot_ms(error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}

// Ten plain widgets of the door shot's sizes rendered at 2 px a point and encoded as PNG, in process.
void BM_Ref_TenPlainPngs(benchmark::State& state) {
    const QSize sizes[] = {{640, 520}, {640, 520}, {640, 520}, {640, 520}, {640, 520},
                           {640, 520}, {400, 400}, {400, 400}, {640, 560}, {420, 320}};
    for (auto _ : state) {
        for (QSize size : sizes) {
            QWidget w;
            w.resize(size);
            QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            w.render(&image);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            benchmark::DoNotOptimize(png.size());
        }
    }
}

BENCHMARK(BM_Ours_FramesWithOverlays)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ref_FramesCanvasAlone)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_RelayoutOnResize)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ref_MoveFourteenPlainWidgets)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_ToastAtFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_DoorShot)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_TenPlainPngs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const double per = run.GetAdjustedRealTime();
            const double unit = run.time_unit == benchmark::kMicrosecond ? 1e-3 : 1.0;
            ms[run.benchmark_name()] = per * unit;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double find(const std::string& prefix) const {
        for (const auto& [name, v] : ms)
            if (name.rfind(prefix, 0) == 0) return v;
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run KZ_XVFB_SCREEN=1920x1080x24 tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* what, const char* ours, const char* ref, double limit) {
        const double a = reporter.find(ours), b = reporter.find(ref);
        if (a > 0 && b > 0)
            std::printf("%s: %.3f ms vs %.3f ms, ratio %.2f (target <= %.2f)\n", what, a, b, a / b, limit);
    };
    ratio("frame with overlays / canvas alone", "BM_Ours_FramesWithOverlays", "BM_Ref_FramesCanvasAlone", 1.25);
    std::printf("relayout on resize: %.3f ms GUI time (target <= 2 ms)\n", reporter.find("BM_Ours_RelayoutOnResize"));
    ratio("relayout / fourteen plain widgets moved", "BM_Ours_RelayoutOnResize", "BM_Ref_MoveFourteenPlainWidgets", 0);
    std::printf("door shot: %.0f ms (target <= 3000 ms)\n", reporter.find("BM_Ours_DoorShot"));
    ratio("door shot / ten plain PNGs", "BM_Ours_DoorShot", "BM_Ref_TenPlainPngs", 0);
    return 0;
}
