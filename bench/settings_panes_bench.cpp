// The settings panes as the user drives them, each beside a reference in the same run, reported as
// ratios:
// - a key captured in the Shortcuts pane through the core's commit and the menu badges' refresh
//   (target <= 20 ms per key), beside the core's keymap commit alone for the same change;
// - the GUI thread's frame time, 99th percentile, with the AI pane in view while its connection test
//   waits on a server that never answers (target <= 16 ms and <= 1.1x), beside the same window with
//   no test running; frames are paced at 60 Hz;
// - the subtitle preview redrawn for one slider step (target <= 1.3x) beside the core's rasterizer
//   alone at the same size (the pane's 560 x 150 points at scale 2); "skipped" while the core draws
//   no preview.
// Everything runs in a private home, offscreen without a display.


#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "../tests/engine/describe/mock_chat_server.h"
#include "engine/app_core.h"
#include "shell/core_model.h"
#include "shell/key_names.h"
#include "shell/chrome/menu_bar.h"
#include "shell/settings/ai_pane.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/settings_window.h"
#include "shell/settings/shortcuts_pane.h"
#include "shell/settings/subtitles_pane.h"

namespace {

using namespace kz::shell;
using Clock = std::chrono::steady_clock;
using kz::bridge::CoreEffectFfi;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::ranges::sort(v);
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(at, v.size() - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// A loopback listener that accepts connections into its backlog and never answers.
using SilentServer = kz::engine::describe::testing::LoopbackSocket;

// The core, the real menu bar on a main window, and the settings window as Ctrl+, opens it.
class Rig {
public:
    Rig() {
        auto core = kz::engine::AppCore::headless(1280, 800, 1.0f);
        core->prefs.settings.describe_endpoint.clear();
        core->prefs.settings.describe_backend = kz::engine::DescribeBackend::LocalEndpoint;
        core->prefs.persist = true;  // a commit saves keymap.toml, as in the viewer
        auto handle = std::make_unique<kz::bridge::AppCoreHandle>(std::move(core));
        handle->set_refresh_rate(60);
        MenuCallbacks callbacks;
        callbacks.menu_action = [](std::string_view) {};
        callbacks.select_audio_track = [](std::size_t) {};
        callbacks.wake = [] {};
        callbacks.tracking = [](int) {};
        callbacks.menu_open = [] { return false; };
        ShellPorts ports;
        ports.menu = std::make_unique<MenuBar>(*handle, main_window_, std::move(callbacks));
        auto host = std::make_unique<SettingsWindowHost>();
        host_ = host.get();
        ports.settings = std::move(host);
        const std::vector<std::string> args = {"vorla"};
        model_ = std::make_unique<CoreModel>(std::move(handle), args, "bench", std::move(ports));
        host_->bind(*model_);
    }
    SettingsWindow& open(int tab) {
        model_->apply({CoreEffectFfi::ShowDialog{"settings"}});
        SettingsWindow& w = *host_->window();
        w.tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        return w;
    }
    CoreModel& model() { return *model_; }

private:
    QMainWindow main_window_;
    SettingsWindowHost* host_ = nullptr;
    std::unique_ptr<CoreModel> model_;
};

void press(QWidget* target, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &down);  // through the application's filters, as a real key
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &up);
}

void shortcut_capture() {
    Rig rig;
    SettingsWindow& w = rig.open(4);
    ShortcutsPane& pane = *w.shortcuts();
    const Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::ShiftModifier;
    constexpr int kKeys = 36;
    std::vector<double> ours;
    for (int i = 0; i < kKeys; ++i) {
        pane.slot_button("zoom_in", 1)->click();
        const auto start = Clock::now();
        press(&w, Qt::Key_F1 + i % 12, mods);
        ours.push_back(ms_since(start));
    }
    const bool bound = !pane.armed() && rig.model().core().keymap_slot_display("zoom_in", 1) != "";
    w.close();

    Rig ref_rig;
    kz::bridge::AppCoreHandle& core = ref_rig.model().core();
    core.keymap_begin_edit();
    const CoreModifiers m = core_modifiers(mods);
    std::vector<double> ref;
    for (int i = 0; i < kKeys; ++i) {
        const auto name = core_key_name(Qt::Key_F1 + i % 12, mods);
        if (!name || !core.keymap_capture("zoom_in", 1, *name, m.ctrl, m.shift, m.alt, m.cmd)) continue;
        const auto start = Clock::now();
        core.keymap_commit();
        ref.push_back(ms_since(start));
    }
    core.settings_closed();
    const double o = median(ours), r = median(ref);
    std::printf(
        "shortcut capture -> commit -> badges, per key (median of %d%s): ours %.2f ms (worst %.2f ms), "
        "keymap_commit alone %.2f ms: ratio %.2f (target <= 20 ms)\n",
        kKeys, bound ? "" : ", NOT BOUND", o, percentile(ours, 1.0), r, o / std::max(r, 1e-3));
}

std::vector<double> paced_frames(QWidget& w, int n) {
    std::vector<double> times;
    auto next = Clock::now();
    for (int i = 0; i < n; ++i) {
        next += std::chrono::microseconds(16'667);
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        QCoreApplication::processEvents();
        w.repaint();
        times.push_back(ms_since(start));
    }
    return times;
}

void frames_while_probing() {
    SilentServer silent(true);
    Rig rig;
    SettingsWindow& w = rig.open(2);
    AiPane& pane = *w.ai();
    std::vector<double> idle, probing;
    constexpr int kRounds = 3, kFrames = 120;  // 2 s per phase: well inside the probe's 10 s
    bool all_waiting = true;
    for (int round = 0; round < kRounds; ++round) {
        pane.endpoint()->selectAll();
        pane.endpoint()->del();
        (void)paced_frames(w, 5);
        for (double t : paced_frames(w, kFrames)) idle.push_back(t);
        pane.endpoint()->insert(QString::fromStdString(silent.base()));
        pane.test_button()->click();
        (void)paced_frames(w, 5);
        for (double t : paced_frames(w, kFrames)) probing.push_back(t);
        all_waiting = all_waiting && pane.conn_testing();
    }
    pane.endpoint()->selectAll();
    pane.endpoint()->del();
    const double o = percentile(probing, 0.99), r = percentile(idle, 0.99);
    std::printf(
        "AI pane frame p99 (%d paced frames each, whole window redrawn%s): probe waiting on a silent server "
        "%.2f ms (median %.2f), no probe %.2f ms (median %.2f): ratio %.2f (target <= 16 ms, <= 1.1x)\n",
        kRounds * kFrames, all_waiting ? "" : ", A PROBE ENDED EARLY", o, median(probing), r, median(idle),
        o / std::max(r, 1e-3));
}

void subtitle_preview() {
    Rig rig;
    SettingsWindow& w = rig.open(3);
    SubtitlesPane& pane = *w.subtitles();
    for (int i = 0; i < 100 && !pane.preview_ready(); ++i) {
        pane.poll_ready();
        if (!pane.preview_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!pane.preview_ready()) {
        std::printf("subtitle preview per slider step: skipped (the core draws no preview yet)\n");
        return;
    }
    const double dpr = pane.preview()->devicePixelRatioF();
    const int width = static_cast<int>(std::lround(dpr * std::max(pane.preview()->width(), 1)));
    const int height = static_cast<int>(std::lround(dpr * 150));
    QSlider* slider = pane.row("Size")->slider();
    constexpr int kSteps = 40;
    std::vector<double> ours;
    const int base = slider->value();
    for (int i = 1; i <= kSteps; ++i) {
        const auto start = Clock::now();
        slider->setValue(base + (i % 2 ? 10 : -10));
        ours.push_back(ms_since(start));
    }
    const kz::bridge::SubtitleStyleFfi style = pane.draft().to_form();
    kz::bridge::AppCoreHandle& core = rig.model().core();
    std::vector<double> ref;
    for (int i = 0; i < kSteps; ++i) {
        const auto start = Clock::now();
        const auto rgba =
            core.subtitle_preview_rgba(style, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        ref.push_back(ms_since(start));
        if (rgba.empty()) ref.back() = 0;
    }
    w.close();
    const double o = median(ours), r = median(ref);
    std::printf(
        "subtitle preview per slider step at %d x %d px (median of %d): ours %.2f ms, rasterizer alone %.2f ms: "
        "ratio %.2f (target <= 1.3x)\n",
        width, height, kSteps, o, r, o / std::max(r, 1e-3));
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
    qputenv("QT_SCALE_FACTOR", "2");  // the preview at scale 2, as on a high-density screen
    QApplication app(argc, argv);
    shortcut_capture();
    frames_while_probing();
    subtitle_preview();
    return 0;
}
