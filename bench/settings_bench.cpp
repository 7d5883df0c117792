// The settings window and the default-viewer services, each beside a reference in the same run,
// reported as ratios (best of several runs):
// - the window from Ctrl+, to its first paint (target <= 150 ms) and a tab switch to its paint
//   (target <= 30 ms), beside a bare QTabWidget of five empty tabs shown and switched the same way;
// - counting the types that open here (target <= 50 ms) beside `gio mime TYPE` for each type, and
//   registering every type (target <= 200 ms) beside `gio mime TYPE vorla-viewer.desktop` for each.
// Everything runs in a private home (temporary HOME and XDG folders), so nothing of the user's
// changes. Offscreen without a display.

#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>

#include "engine/app_core.h"
#include "run_tool.h"
#include "shell/core_model.h"
#include "shell/settings/default_viewer.h"
#include "shell/settings/settings_window.h"

namespace {

using namespace kz::shell;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double best_ms(int runs, const std::function<void()>& f) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

void window() {
    constexpr int kRuns = 5;
    double ours_first = 0;  // the process's first opening: fonts, styles and icons made once
    double ours_open = std::numeric_limits<double>::max();
    double ours_switch = std::numeric_limits<double>::max();
    for (int run = 0; run < kRuns; ++run) {
        auto handle = std::make_unique<kz::bridge::AppCoreHandle>(kz::engine::AppCore::headless(1280, 800, 1.0f));
        ShellPorts ports;
        auto host = std::make_unique<SettingsWindowHost>();
        SettingsWindowHost* settings = host.get();
        ports.settings = std::move(host);
        const std::vector<std::string> args = {"vorla"};
        CoreModel model(std::move(handle), args, "bench", std::move(ports));
        settings->bind(model);
        auto start = Clock::now();
        model.apply({kz::bridge::CoreEffectFfi::ShowDialog{"settings"}});
        settings->window()->repaint();
        if (run == 0) ours_first = ms_since(start);
        ours_open = std::min(ours_open, ms_since(start));
        start = Clock::now();
        settings->window()->tabs()->setCurrentIndex(1);
        settings->window()->repaint();
        ours_switch = std::min(ours_switch, ms_since(start));
        settings->window()->close();
    }
    double ref_open = std::numeric_limits<double>::max();
    double ref_switch = std::numeric_limits<double>::max();
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        QTabWidget tabs;
        for (const char* name : {"General", "Appearance", "AI", "Subtitles", "Shortcuts"})
            tabs.addTab(new QWidget, name);
        tabs.resize(580, 760);
        tabs.show();
        tabs.repaint();
        ref_open = std::min(ref_open, ms_since(start));
        start = Clock::now();
        tabs.setCurrentIndex(1);
        tabs.repaint();
        ref_switch = std::min(ref_switch, ms_since(start));
    }
    std::printf(
        "settings window, open to first paint: ours %.1f ms (first in the process %.1f ms), bare five-tab "
        "QTabWidget %.1f ms: ratio %.2f (target <= 150 ms)\n",
        ours_open, ours_first, ref_open, ours_open / std::max(ref_open, 1e-3));
    std::printf(
        "settings window, tab switch to paint: ours %.2f ms, bare QTabWidget %.2f ms: ratio %.2f "
        "(target <= 30 ms)\n",
        ours_switch, ref_switch, ours_switch / std::max(ref_switch, 1e-3));
}

void default_viewer() {
    const std::vector<std::string>& types = default_target_types();
    FreedesktopDefaultViewer viewer(types, "/usr/bin/vorla");
    // Each registration starts from nothing: no desktop entry, no mimeapps.list.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    double ours_register = std::numeric_limits<double>::max();
    for (int run = 0; run < 5; ++run) {
        std::filesystem::remove(config.toStdString() + "/mimeapps.list");
        std::filesystem::remove(data.toStdString() + "/applications/" + std::string(kDesktopId));
        ours_register = std::min(ours_register, best_ms(1, [&] { (void)viewer.set_as_default(); }));
    }
    std::size_t counted = 0;
    const double ours_count = best_ms(5, [&] { counted = viewer.count_ours(); });
    const double ref_count = best_ms(3, [&] {
        for (const std::string& t : types) kz::bench::run_tool({"gio", "mime", t});
    });
    const double ref_register = best_ms(3, [&] {
        for (const std::string& t : types) kz::bench::run_tool({"gio", "mime", t, std::string(kDesktopId)});
    });
    std::printf(
        "default viewer, counting %zu types (%zu ours): ours %.2f ms, gio mime per type %.1f ms: ratio %.2g "
        "(target <= 50 ms)\n",
        types.size(), counted, ours_count, ref_count, ours_count / std::max(ref_count, 1e-3));
    std::printf(
        "default viewer, registering %zu types: ours %.2f ms, gio mime set per type %.1f ms: ratio %.2g "
        "(target <= 200 ms)\n",
        types.size(), ours_register, ref_register, ours_register / std::max(ref_register, 1e-3));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    window();
    default_viewer();
    return 0;
}
