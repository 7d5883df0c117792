// The side panels' costs on the GUI thread, each beside a reference built in the same run from plain
// labels, reported as ratios (best of several runs; frame times as p95):
// - the inspector with 2,000 label-and-value rows: from the rows' arrival to the first paint
//   (target <= 50 ms), then scrolling it a screenful at a time (p95 frame target <= 18 ms); the
//   reference is the same rows as pairs of plain labels in a scroll area;
// - the help panel's build for the core's sections (target <= 10 ms); the reference builds the same
//   items as plain labels;
// - a sheet from the core's effect to its first paint (on screen at the first paint after it).
// Run under X (tests/shell/run_under_xvfb.sh build/bench/bench_panels); offscreen otherwise.

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include "shell/dialogs.h"
#include "shell/panels/help_panel.h"
#include "shell/panels/inspector_panel.h"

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

double p95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

std::vector<InspectorRow> detail_rows(int n) {
    std::vector<InspectorRow> rows;
    for (int i = 0; i < n; ++i) {
        if (i % 25 == 0) rows.push_back({i, 0, "Section " + std::to_string(i / 25), ""});
        else rows.push_back({i, 1, "Field " + std::to_string(i), "value of field " + std::to_string(i) + " in pixels"});
    }
    return rows;
}

// Scrolls a screenful at a time from top to bottom, painting each frame; frame times in ms.
std::vector<double> scroll_frames(QScrollArea* area, QWidget* painted) {
    std::vector<double> frames;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    for (int v = 0; v <= bar->maximum(); v += std::max(area->viewport()->height() / 2, 20)) {
        const auto start = Clock::now();
        bar->setValue(v);
        painted->repaint();
        frames.push_back(ms_since(start));
    }
    return frames;
}

void inspector() {
    const std::vector<InspectorRow> rows = detail_rows(2000);
    double ours_first = std::numeric_limits<double>::max();
    std::vector<double> ours_frames;
    for (int run = 0; run < 3; ++run) {
        ObservedState state;
        InspectorPanelView panel(state, {});
        panel.set_room(800, 700);
        panel.resize(panel.sizeHint());
        panel.show();
        QApplication::processEvents();
        const auto start = Clock::now();
        state.inspector_rows.set_always(rows);
        panel.resize(panel.sizeHint());
        panel.repaint();
        ours_first = std::min(ours_first, ms_since(start));
        ours_frames = scroll_frames(panel.scroll_area(), &panel);
    }
    double ref_first = std::numeric_limits<double>::max();
    std::vector<double> ref_frames;
    for (int run = 0; run < 3; ++run) {
        QScrollArea area;
        area.resize(378, 700);
        area.setWidgetResizable(true);
        area.show();
        QApplication::processEvents();
        const auto start = Clock::now();
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            grid->addWidget(new QLabel(QString::fromStdString(rows[i].a)), static_cast<int>(i), 0);
            grid->addWidget(new QLabel(QString::fromStdString(rows[i].b)), static_cast<int>(i), 1);
        }
        area.setWidget(content);
        area.repaint();
        ref_first = std::min(ref_first, ms_since(start));
        ref_frames = scroll_frames(&area, &area);
    }
    std::printf("inspector, 2000 rows to first paint: ours %.1f ms, plain labels %.1f ms: ratio %.2f "
                "(target <= 50 ms)\n",
                ours_first, ref_first, ours_first / ref_first);
    std::printf("inspector, scrolling 2000 rows: p95 frame ours %.2f ms, plain labels %.2f ms: ratio %.2f "
                "(target <= 18 ms)\n",
                p95(ours_frames), p95(ref_frames), p95(ours_frames) / std::max(p95(ref_frames), 1e-3));
}

void help() {
    std::vector<HelpSection> sections;
    for (int s = 0; s < 8; ++s) {
        HelpSection section{s, "Section " + std::to_string(s), {}};
        for (int i = 0; i < 9; ++i)
            section.items.push_back({s * 9 + i, "Command number " + std::to_string(i), "Shift+Ctrl+K / F" + std::to_string(i)});
        sections.push_back(std::move(section));
    }
    ObservedState state;
    HelpPanelView panel(state, {});
    panel.set_room(1000, 800);
    const double ours = best_ms(5, [&] {
        state.help_sections.set({});
        state.help_sections.set(sections);
        panel.resize(panel.sizeHint());
    });
    const double ref = best_ms(5, [&] {
        QWidget content;
        auto* column = new QVBoxLayout(&content);
        for (const HelpSection& section : sections) {
            column->addWidget(new QLabel(QString::fromStdString(section.title)));
            for (const HelpItem& item : section.items)
                column->addWidget(new QLabel(QString::fromStdString(item.label + "  " + item.shortcut)));
        }
        content.adjustSize();
    });
    std::printf("help panel build, %zu sections of 9: ours %.2f ms, plain labels %.2f ms: ratio %.2f "
                "(target <= 10 ms)\n",
                sections.size(), ours, ref, ours / ref);
}

void sheet() {
    QWidget host;
    host.resize(800, 600);
    host.show();
    QApplication::processEvents();
    const double ours = best_ms(5, [&] {
        SheetDialog sheet(SheetKind::Password, &host, {});
        sheet.set_message("\xE2\x80\x9C" "a.zip\xE2\x80\x9D is protected.");
        sheet.present();
        sheet.repaint();
        sheet.hide();
    });
    const double ref = best_ms(5, [&] {
        QDialog dialog(&host);
        auto* column = new QVBoxLayout(&dialog);
        column->addWidget(new QLabel("a.zip is protected."));
        dialog.open();
        dialog.repaint();
        dialog.hide();
    });
    std::printf("password sheet, effect to first paint: ours %.2f ms, a bare dialog %.2f ms: ratio %.2f "
                "(on screen at the first paint)\n",
                ours, ref, ours / ref);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    inspector();
    help();
    sheet();
    return 0;
}
