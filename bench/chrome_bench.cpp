// The main window's chrome, under X (software GL not needed):
//   menu sync: MenuBar::sync with a menu state that flips every mark, flag and the Undo title, against
//   the same twenty writes on plain actions;
//   chrome assertion with nothing changed (once per frame while the pump runs), against reading the
//   window's geometry and title once;
//   quick full screen: from the switch until the window has painted at the screen's size, against a
//   bare frameless widget given the screen's geometry;
//   holding Next on the toolbar against holding the Space key, pictures passed per second;
//   what the bars add to start-up: a main window with its menu bar and toolbar built, synced and
//   shown, against the same window without them (the difference is what the bars cost the first
//   picture; bench_shell gives the whole start-up).
// Run: tests/shell/run_under_xvfb.sh build/bench/bench_chrome
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <memory>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/chrome/menu_bar.h"
#include "shell/chrome/toolbar.h"
#include "shell/chrome/window_chrome.h"

// The waits below are paced, not judged: a bench times what it gets, and a window that never showed
// reads as an outlier in its figures, not as a failure.
namespace {

using namespace kz::shell;
using Clock = std::chrono::steady_clock;

kz::bridge::AppCoreHandle& core() {
    static kz::bridge::AppCoreHandle handle(kz::engine::AppCore::headless(640, 480, 1.0f));
    return handle;
}

kz::bridge::MenuStateFfi state(bool on) {
    kz::bridge::MenuStateFfi s;
    s.scale = on ? decltype(s.scale)::Original : decltype(s.scale)::Fit;
    s.info_basic = s.info_full = s.panels_hidden = s.hide_panels_enabled = s.recursive = s.fullscreen = on;
    s.slideshow = s.mute_live_audio = s.subtitles = s.compare_pin_enabled = s.compare_pinned_here = on;
    s.compare_toggle_enabled = s.save_rotation_enabled = s.reveal_enabled = s.cancel_scan_enabled = on;
    s.undo_enabled = on;
    s.undo_label = on ? "Undo Move to Trash" : "Undo";
    return s;
}

void BM_Ours_MenuSync(benchmark::State& st) {
    QMainWindow window;
    MenuBar menus(core(), window, {});
    const auto a = state(true), b = state(false);
    bool flip = false;
    for (auto _ : st) {
        menus.sync((flip = !flip) ? a : b);
    }
}

void BM_Ref_TwentyActionWrites(benchmark::State& st) {
    std::vector<std::unique_ptr<QAction>> actions;
    for (int i = 0; i < 20; ++i) {
        actions.push_back(std::make_unique<QAction>("item"));
        actions.back()->setCheckable(true);
    }
    bool flip = false;
    for (auto _ : st) {
        flip = !flip;
        for (int i = 0; i < 19; ++i) i % 2 ? actions[i]->setEnabled(flip) : actions[i]->setChecked(flip);
        actions[19]->setText(flip ? "Undo Move to Trash" : "Undo");
    }
}

struct ChromeScene {
    ChromeScene() : toolbar(core(), {}) {
        WindowChrome::Hooks hooks;
        hooks.toolbar = [this] { return toolbar.toolbar(); };
        hooks.after_launch_period = [](std::function<void()>) {};
        chrome = std::make_unique<WindowChrome>(core(), state, hooks);
        window.setCentralWidget(new QWidget);
        window.addToolBar(toolbar.toolbar());
        window.setGeometry(100, 100, 800, 600);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10000);
        chrome->set_window(&window);
        chrome->assert_chrome();
    }
    kz::shell::ObservedState state;
    QMainWindow window;
    ToolbarController toolbar;
    std::unique_ptr<WindowChrome> chrome;
};

void BM_Ours_ChromeAssertUnchanged(benchmark::State& st) {
    ChromeScene scene;
    for (auto _ : st) scene.chrome->assert_chrome();
}

void BM_Ref_ReadGeometryAndTitle(benchmark::State& st) {
    ChromeScene scene;
    for (auto _ : st) {
        benchmark::DoNotOptimize(scene.window.geometry());
        benchmark::DoNotOptimize(scene.window.windowTitle());
    }
}

// A widget that notes when it has painted at a given size.
class PaintProbe final : public QWidget {
public:
    QSize want;
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::darkGray);
        if (size() == want) painted = true;
    }
};

void BM_Ours_QuickFullScreen(benchmark::State& st) {
    ChromeScene scene;
    auto* probe = new PaintProbe;
    scene.window.setCentralWidget(probe);
    const QRect screen = scene.window.screen()->geometry();
    probe->want = screen.size();  // the bars hide: the content fills the screen
    for (auto _ : st) {
        probe->painted = false;
        const auto t0 = Clock::now();
        scene.chrome->set_window_mode(true);
        (void)QTest::qWaitFor([&] { return scene.window.geometry() == screen && probe->painted; }, 5000);
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        scene.chrome->set_window_mode(false);
        QTest::qWait(100);
    }
}

void BM_Ref_BareFramelessWidget(benchmark::State& st) {
    PaintProbe bare;
    bare.setWindowFlags(Qt::FramelessWindowHint);
    bare.setGeometry(100, 100, 800, 600);
    bare.show();
    (void)QTest::qWaitForWindowExposed(&bare, 10000);
    const QRect screen = bare.screen()->geometry();
    bare.want = screen.size();
    for (auto _ : st) {
        bare.painted = false;
        const auto t0 = Clock::now();
        bare.setGeometry(screen);
        (void)QTest::qWaitFor([&] { return bare.geometry() == screen && bare.painted; }, 5000);
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        bare.setGeometry(100, 100, 800, 600);
        QTest::qWait(100);
    }
}

// What the bars add to start-up: the main window built with its menu bar and toolbar (first sync
// included) and shown until exposed, against the same window without them.
void BM_Ours_WindowWithBars(benchmark::State& st) {
    for (auto _ : st) {
        const auto t0 = Clock::now();
        QMainWindow window;
        window.setCentralWidget(new QWidget);
        MenuBar menus(core(), window, {});
        ToolbarController toolbar(core(), {});
        window.addToolBar(toolbar.toolbar());
        toolbar.sync(false, false);
        window.resize(1280, 800);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10000);
        QCoreApplication::processEvents();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_Ref_WindowWithoutBars(benchmark::State& st) {
    for (auto _ : st) {
        const auto t0 = Clock::now();
        QMainWindow window;
        window.setCentralWidget(new QWidget);
        window.resize(1280, 800);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10000);
        QCoreApplication::processEvents();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

// Holding Next: pictures passed per second while the toolbar's Next segment is held (pointer
// navigation), against holding the Space key with the X server's repeats (30 a second) - both on the
// real window, canvas and renderer, through a folder of 400 small pictures.
struct HoldScene {
    HoldScene() {
        folder = std::filesystem::temp_directory_path() / ("kz-chrome-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "config");
        qputenv("XDG_CONFIG_HOME", (folder / "config").c_str());
        for (int i = 0; i < 400; ++i) {
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i % 360, 200, 200));
            char name[32];
            std::snprintf(name, sizeof name, "p%03d.png", i);
            image.save(QString::fromStdString((folder / name).string()));
        }
        const std::vector<std::string> args = {"vorla"};
        model = std::make_unique<CoreModel>(std::make_unique<kz::bridge::AppCoreHandle>(640, 480, 1.0f), args, "bench",
                                            ShellPorts{});
        window = std::make_unique<MainWindow>(*model, model->state(), model->overlay_actions());
        model->set_host(window.get(), &window->canvas());
        window->resize(800, 600);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get(), 10000);
    }
    ~HoldScene() {
        window.reset();
        model.reset();
        std::filesystem::remove_all(folder);
    }
    // From the first picture, held for `seconds`: how many pictures went by.
    int hold(bool toolbar, double seconds) {
        model->open_paths({(folder / "p000.png").string()});
        (void)QTest::qWaitFor([&] { return model->state().window_title_text.get().starts_with("p000.png"); }, 10000);
        QTest::qWait(300);
        int passed = 0;
        std::string last = model->state().window_title_text.get();
        if (toolbar) model->begin_pointer_nav("next");
        if (!toolbar) model->key_down("Space", {}, false);
        const auto t0 = Clock::now();
        auto next_repeat = t0 + std::chrono::milliseconds(500);
        while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
            QTest::qWait(1);
            if (!toolbar && Clock::now() >= next_repeat) {
                model->key_down("Space", {}, true);
                next_repeat += std::chrono::milliseconds(33);
            }
            const std::string& now = model->state().window_title_text.get();
            if (now != last) {
                ++passed;
                last = now;
            }
        }
        if (toolbar) model->end_pointer_nav();
        if (!toolbar) model->key_up("Space");
        return passed;
    }
    std::filesystem::path folder;
    std::unique_ptr<CoreModel> model;
    std::unique_ptr<MainWindow> window;
};

std::unique_ptr<HoldScene> g_hold_scene;  // goes before the application does

HoldScene& hold_scene() {
    if (!g_hold_scene) g_hold_scene = std::make_unique<HoldScene>();
    return *g_hold_scene;
}

void BM_Ours_HoldNextOnTheToolbar(benchmark::State& st) {
    int passed = 0;
    for (auto _ : st) passed += hold_scene().hold(true, 3.0);
    st.counters["pictures_per_s"] = passed / (3.0 * static_cast<double>(st.iterations()));
}

void BM_Ref_HoldTheNextKey(benchmark::State& st) {
    int passed = 0;
    for (auto _ : st) passed += hold_scene().hold(false, 3.0);
    st.counters["pictures_per_s"] = passed / (3.0 * static_cast<double>(st.iterations()));
}

BENCHMARK(BM_Ours_HoldNextOnTheToolbar)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_HoldTheNextKey)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WindowWithBars)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_WindowWithoutBars)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_MenuSync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ref_TwentyActionWrites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_ChromeAssertUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ref_ReadGeometryAndTitle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours_QuickFullScreen)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ref_BareFramelessWidget)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us;
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (const auto it = run.counters.find("pictures_per_s"); it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
            const double per = run.GetAdjustedRealTime();
            us[run.benchmark_name()] = per * (run.time_unit == benchmark::kMillisecond ? 1e3 : 1.0);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double find(const std::string& prefix) const {
        for (const auto& [name, v] : us)
            if (name.rfind(prefix, 0) == 0) return v;
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_hold_scene.reset();
    const auto line = [&](const char* what, const char* ours, const char* ref, double target_us) {
        const double a = reporter.find(ours), b = reporter.find(ref);
        if (a > 0 && b > 0)
            std::printf("%s: %.2f us vs %.2f us, ratio %.2f (target <= %.0f us)\n", what, a, b, a / b, target_us);
    };
    line("menu sync / twenty action writes", "BM_Ours_MenuSync", "BM_Ref_TwentyActionWrites", 100);
    line("chrome assertion unchanged / geometry and title read", "BM_Ours_ChromeAssertUnchanged",
         "BM_Ref_ReadGeometryAndTitle", 10);
    std::printf("start-up cost of the bars: %.2f ms (window with bars %.2f ms, without %.2f ms)\n",
                (reporter.find("BM_Ours_WindowWithBars") - reporter.find("BM_Ref_WindowWithoutBars")) / 1000,
                reporter.find("BM_Ours_WindowWithBars") / 1000, reporter.find("BM_Ref_WindowWithoutBars") / 1000);
    double toolbar_rate = 0, key_rate = 0;
    for (const auto& [name, r] : reporter.rates) (name.rfind("BM_Ours_Hold", 0) == 0 ? toolbar_rate : key_rate) = r;
    if (key_rate > 0)
        std::printf("holding Next: toolbar %.1f vs key %.1f pictures/s, ratio %.2f (target >= 0.95)\n", toolbar_rate,
                    key_rate, toolbar_rate / key_rate);
    line("quick full screen / bare frameless widget", "BM_Ours_QuickFullScreen", "BM_Ref_BareFramelessWidget", 150000);
    return 0;
}
