// Scrolling the side panels in a window like the viewer's, each beside a plain QListView of the same
// rows put in the same place of the same window, in one run (p95 of the frame times, as a ratio;
// target <= 1.2x):
// - the folder tree with 100,000 rows, moved top to bottom in 400 even steps (every frame a new
//   screenful of rows);
// - the inspector with 2,000 label-and-value rows, moved top to bottom half a view at a time.
// A frame is the move and the events that follow it: the repaint of what moved and the window's one
// flush, as a wheel step or a fling's tick gets them. The window holds an OpenGL canvas under the panels, as the viewer's does, so each frame also
// pays Qt's composition of the window (with `--no-canvas`, a plain window, which isolates the panels'
// own painting). Best of three runs each, ours and the reference alternating; beside the frames, the GUI
// thread's CPU time per frame, which a loaded machine disturbs less.
// Run under X: tests/shell/run_under_xvfb.sh build/bench/bench_panel_scroll [--no-canvas]

#include <QApplication>
#include <QListView>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "shell/look/panel_chrome.h"
#include "shell/panels/folder_tree_panel.h"
#include "shell/panels/inspector_panel.h"
#include "shell/panels/left_pane_actions.h"

namespace {

using namespace kz::shell;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double p95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// A canvas that clears to the viewer's letterbox grey: what the window composes under the panels.
class Canvas final : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    using QOpenGLWidget::QOpenGLWidget;

protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override {
        glClearColor(10 / 255.f, 10 / 255.f, 12 / 255.f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

// The viewer-like window: 1280 x 800, the canvas filling it when asked for.
struct Window {
    QWidget top;
    explicit Window(bool canvas) {
        top.resize(1280, 800);
        if (canvas) (new Canvas(&top))->setGeometry(0, 0, 1280, 800);
        top.show();
        QApplication::processEvents();
    }
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A scroll's frames: wall time, and the GUI thread's CPU time (which a loaded machine disturbs less).
struct Frames {
    std::vector<double> wall, cpu;
};

// Moves `area` from top to bottom in `steps` even moves; each frame is the move and the events after
// it. Frame times in ms.
Frames scroll_frames(QAbstractScrollArea* area, int steps) {
    Frames frames;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    for (int s = 1; s <= steps; ++s) {
        const int v = static_cast<int>(static_cast<long long>(bar->maximum()) * s / steps);
        const auto start = Clock::now();
        const double cpu0 = thread_cpu_ms();
        bar->setValue(v);
        QApplication::processEvents();
        frames.wall.push_back(ms_since(start));
        frames.cpu.push_back(thread_cpu_ms() - cpu0);
    }
    return frames;
}

// The reference: a plain QListView of `rows` at `geometry` in the window.
Frames list_view_frames(QWidget* window, const QRect& geometry, const QStringList& rows, int steps) {
    QStringListModel model(rows);
    QListView list(window);
    list.setUniformItemSizes(true);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setModel(&model);
    list.setGeometry(geometry);
    list.show();
    QApplication::processEvents();
    return scroll_frames(&list, steps);
}

struct NoActions final : LeftPaneActions {
    void menu_action(std::string_view) override {}
    void resize_cursor(bool) override {}
    void tree_activate(std::size_t) override {}
    void tree_toggle(std::size_t) override {}
    void open_tree_folder(std::string_view) override {}
    ThumbCellInfo thumb_cell(std::size_t) override { return {}; }
    QImage thumb_image(std::size_t) override { return {}; }
    QImage door_artwork() override { return {}; }
    void thumb_click(std::size_t) override {}
    void thumbs_set_viewport(std::size_t, std::size_t, std::size_t, std::size_t) override {}
    void thumbs_user_scrolled() override {}
    void thumbs_scroll_done(std::uint64_t) override {}
};

void report(const char* what, const Frames& ours, const Frames& ref) {
    std::printf("%-28s p95 frame ours %6.2f ms, plain QListView %6.2f ms: ratio %.2f (target <= 1.2)\n", what,
                p95(ours.wall), p95(ref.wall), p95(ours.wall) / std::max(p95(ref.wall), 1e-3));
    std::printf("%-28s p95 GUI CPU ours %6.2f ms, plain QListView %6.2f ms: ratio %.2f\n", "", p95(ours.cpu),
                p95(ref.cpu), p95(ours.cpu) / std::max(p95(ref.cpu), 1e-3));
}

void tree(bool canvas) {
    std::vector<FolderTreeRow> rows;
    QStringList names;
    for (int i = 0; i < 100000; ++i) {
        FolderTreeRow r;
        r.id = i;
        r.depth = 1 + i % 3;
        r.name = "folder " + std::to_string(i);
        r.count = i % 5 == 0 ? -1 : i % 1000;
        r.has_children = i % 2 == 0;
        r.has_target = true;
        rows.push_back(std::move(r));
        names << QString::fromStdString(rows.back().name);
    }
    constexpr int kSteps = 400;
    Frames ours, ref;
    double best_ours = std::numeric_limits<double>::max(), best_ref = best_ours;
    for (int run = 0; run < 3; ++run) {
        Window window(canvas);
        NoActions actions;
        ObservedState state;
        state.tree_uses_fs.set(true);
        state.tree_rows.set(rows);
        QRect geometry;
        {
            FolderTreePanelView panel(state, actions, &window.top);
            panel.set_room(600, 760);
            panel.resize(panel.sizeHint());
            panel.move(0, 40);
            panel.show();
            panel.set_active(true);
            QApplication::processEvents();
            geometry = QRect(panel.list()->mapTo(&window.top, QPoint(0, 0)), panel.list()->size());
            auto frames = scroll_frames(panel.list(), kSteps);
            if (p95(frames.wall) < best_ours) best_ours = p95(frames.wall), ours = std::move(frames);
        }
        auto frames = list_view_frames(&window.top, geometry, names, kSteps);
        if (p95(frames.wall) < best_ref) best_ref = p95(frames.wall), ref = std::move(frames);
    }
    report("folder tree, 100,000 rows:", ours, ref);
}

void inspector(bool canvas) {
    std::vector<InspectorRow> rows;
    QStringList lines;
    for (int i = 0; i < 2000; ++i) {
        if (i % 25 == 0) rows.push_back({i, 0, "Section " + std::to_string(i / 25), ""});
        else rows.push_back({i, 1, "Field " + std::to_string(i), "value of field " + std::to_string(i) + " in pixels"});
        lines << QString::fromStdString(rows.back().a + "  " + rows.back().b);
    }
    Frames ours, ref;
    double best_ours = std::numeric_limits<double>::max(), best_ref = best_ours;
    for (int run = 0; run < 3; ++run) {
        Window window(canvas);
        ObservedState state;
        state.inspector_rows.set(rows);
        QRect geometry;
        int steps = 0;
        {
            InspectorPanelView panel(state, {}, &window.top);
            panel.set_room(800, 700);
            panel.resize(panel.sizeHint());
            panel.move(1280 - panel.width(), 50);
            panel.show();
            QApplication::processEvents();
            QScrollArea* area = panel.scroll_area();
            geometry = QRect(area->mapTo(&window.top, QPoint(0, 0)), area->size());
            // Half a view a step, as a wheel or a fling moves it.
            steps = std::max(area->verticalScrollBar()->maximum() / std::max(area->viewport()->height() / 2, 1), 1);
            auto frames = scroll_frames(area, steps);
            if (p95(frames.wall) < best_ours) best_ours = p95(frames.wall), ours = std::move(frames);
        }
        auto frames = list_view_frames(&window.top, geometry, lines, steps);
        if (p95(frames.wall) < best_ref) best_ref = p95(frames.wall), ref = std::move(frames);
    }
    report("inspector, 2,000 rows:", ours, ref);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bool canvas = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-canvas") == 0) canvas = false;
    QApplication app(argc, argv);
    set_instant_fades(true);
    std::printf("window: 1280 x 800, %s\n", canvas ? "an OpenGL canvas under the panels" : "no canvas");
    tree(canvas);
    inspector(canvas);
    return 0;
}
