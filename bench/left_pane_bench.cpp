// The left pane's costs on the GUI thread, each beside a reference in the same run, as ratios
// (frame times as p95 over the frames of a run):
// - the folder tree with 100,000 rows: from the rows' arrival to the first paint (target <= 300 ms),
//   then scrolling through all of them (p95 frame target <= 18 ms, <= 1.2x a QListView with the
//   default delegate over the same 100,000 names);
// - the thumbnail strip of 10,000 items flung top to bottom while thumbnails arrive (p95 frame
//   target <= 18 ms, <= 1.2x the same fling over placeholders only), with the viewport reports
//   counted against the time (<= 1 per 120 ms) and the image cache's size (<= 96);
// - one scroll step of the strip of 100,000 and 480,000 items, the visible range read as the panel
//   reads it (mean per step; target <= 1.5x a QListView of as many uniform cells scrolled alike);
// - the breadcrumb fit of a 40-component path (target <= 1 ms), beside eliding the same path once.
// Run under X (tests/shell/run_under_xvfb.sh build/bench/bench_left_pane); offscreen otherwise.

#include <QAbstractListModel>
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "shell/look/panel_chrome.h"
#include "shell/panels/breadcrumb_bar.h"
#include "shell/panels/folder_tree_panel.h"
#include "shell/panels/thumb_image_cache.h"
#include "shell/panels/thumbnails_panel.h"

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

// Thumbnails that "arrive" as the fling passes: an item has pixels once its turn has come.
struct ArrivingPixels final : ThumbPixelSource {
    std::size_t arrived_below = 0;
    std::uint64_t thumb_gen(std::size_t i) override { return i < arrived_below ? 1 : 0; }
    std::uint32_t thumb_width(std::size_t) override { return 240; }
    std::uint32_t thumb_height(std::size_t) override { return 160; }
    std::vector<std::uint8_t> thumb_rgba(std::size_t i) override {
        return std::vector<std::uint8_t>(240 * 160 * 4, static_cast<std::uint8_t>(i * 37));
    }
};

struct BenchActions final : LeftPaneActions {
    bool images = false;
    ArrivingPixels pixels;
    ThumbImageCache cache;
    std::size_t most_cached = 0;
    int reports = 0;
    void menu_action(std::string_view) override {}
    void resize_cursor(bool) override {}
    void tree_activate(std::size_t) override {}
    void tree_toggle(std::size_t) override {}
    void open_tree_folder(std::string_view) override {}
    ThumbCellInfo thumb_cell(std::size_t i) override {
        return {"IMG_" + std::to_string(10000 + i) + ".jpg", static_cast<std::uint8_t>(i % 7 == 0), 0, false, false};
    }
    QImage thumb_image(std::size_t i) override {
        if (!images) return {};
        QImage image = cache.image(i, pixels);
        most_cached = std::max(most_cached, cache.size());
        return image;
    }
    QImage door_artwork() override { return {}; }
    void thumb_click(std::size_t) override {}
    void thumbs_set_viewport(std::size_t, std::size_t, std::size_t, std::size_t) override { ++reports; }
    void thumbs_user_scrolled() override {}
    void thumbs_scroll_done(std::uint64_t) override {}
};

// Scrolls from top to bottom in `steps` even moves, painting the scrolled viewport each frame (as a
// scroll does); frame times in ms. `before`
// runs ahead of each frame (thumbnails arriving).
std::vector<double> scroll_frames(QAbstractScrollArea* area, QWidget* painted, int steps,
                                  const std::function<void(int)>& before = {}) {
    std::vector<double> frames;
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(0);
    QApplication::processEvents();
    for (int s = 0; s <= steps; ++s) {
        const int v = static_cast<int>(static_cast<long long>(bar->maximum()) * s / steps);
        if (before) before(v);
        const auto start = Clock::now();
        bar->setValue(v);
        painted->repaint();
        QApplication::processEvents();
        frames.push_back(ms_since(start));
    }
    return frames;
}

void tree() {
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
    BenchActions actions;
    double first = std::numeric_limits<double>::max();
    std::vector<double> ours;
    for (int run = 0; run < 3; ++run) {
        ObservedState state;
        state.tree_uses_fs.set(true);
        FolderTreeRow loading;
        loading.name = "big";
        loading.has_children = true;
        loading.expanded = true;
        loading.loading = true;
        loading.has_target = true;
        state.tree_rows.set({loading});
        FolderTreePanelView panel(state, actions);
        panel.set_room(600, 800);
        panel.resize(panel.sizeHint());
        panel.show();
        panel.set_active(true);
        QApplication::processEvents();
        const auto start = Clock::now();
        state.tree_rows.set(rows);
        panel.resize(panel.sizeHint());
        panel.repaint();
        first = std::min(first, ms_since(start));
        ours = scroll_frames(panel.list(), panel.list()->viewport(), 400);
    }
    std::vector<double> ref;
    for (int run = 0; run < 3; ++run) {
        QStringListModel model(names);
        QListView list;
        list.setUniformItemSizes(true);
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.setModel(&model);
        list.resize(280, 762);
        list.show();
        QApplication::processEvents();
        ref = scroll_frames(&list, list.viewport(), 400);
    }
    std::printf("folder tree, 100000 rows to first paint: %.1f ms (target <= 300 ms)\n", first);
    std::printf("folder tree, scrolling 100000 rows: p95 frame ours %.2f ms, default QListView %.2f ms: ratio %.2f "
                "(target <= 18 ms and <= 1.2)\n",
                p95(ours), p95(ref), p95(ours) / std::max(p95(ref), 1e-3));
}

void strip() {
    const auto fling = [](bool images, int* reports, std::size_t* most, double* seconds) {
        BenchActions actions;
        actions.images = images;
        ObservedState state;
        ThumbnailsPanelView panel(state, actions);
        panel.set_room(600, 800);
        state.thumb_count.set(10000);
        panel.resize(panel.sizeHint());
        panel.show();
        panel.set_active(true);
        QApplication::processEvents();
        const auto start = Clock::now();
        const double pitch = panel.layout_geometry().pitch;
        auto frames = scroll_frames(panel.strip(), panel.strip()->viewport(), 600, [&](int value) {
            // Thumbnails arrive just ahead of the strip.
            actions.pixels.arrived_below = static_cast<std::size_t>(value / pitch) + 12;
        });
        if (reports) *reports = actions.reports;
        if (most) *most = actions.most_cached;
        if (seconds) *seconds = ms_since(start) / 1000;
        return frames;
    };
    std::vector<double> ours, ref;
    int reports = 0;
    std::size_t most = 0;
    double seconds = 0;
    for (int run = 0; run < 3; ++run) {
        ours = fling(true, &reports, &most, &seconds);
        ref = fling(false, nullptr, nullptr, nullptr);
    }
    std::printf("thumbnail strip, 10000 items flung while thumbnails arrive: p95 frame ours %.2f ms, placeholders "
                "only %.2f ms: ratio %.2f (target <= 18 ms and <= 1.2)\n",
                p95(ours), p95(ref), p95(ours) / std::max(p95(ref), 1e-3));
    std::printf("thumbnail strip, viewport reports: %d in %.2f s, %.2f per 120 ms (target <= 1); most images "
                "cached %zu (target <= 96)\n",
                reports, seconds, reports / std::max(seconds / 0.12, 1e-3), most);
}

// A list of `n` rows of one fixed size and no content: the reference strip.
class RowsOnly final : public QAbstractListModel {
public:
    RowsOnly(int n, QSize cell) : n_(n), cell_(cell) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : n_; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::SizeHintRole && index.isValid()) return cell_;
        return {};
    }

private:
    int n_;
    QSize cell_;
};

// The mean time of one scroll step (a move of a fifth of a screen, then the cells at the top and the
// bottom looked up) over `steps` steps, in ms.
double step_ms(QListView* list, int steps) {
    QScrollBar* bar = list->verticalScrollBar();
    const int stride = std::max(list->viewport()->height() / 5, 1);
    const int x = list->viewport()->width() / 2;
    const auto start = Clock::now();
    int found = 0;
    for (int s = 1; s <= steps; ++s) {
        bar->setValue(bar->value() + stride);
        found += list->indexAt(QPoint(x, 0)).isValid();
        found += list->indexAt(QPoint(x, list->viewport()->height() - 1)).isValid();
    }
    const double mean = ms_since(start) / steps;
    if (found == 0) std::printf("?");
    return mean;
}

void strip_steps() {
    for (const int n : {100000, 480000}) {
        double ours = std::numeric_limits<double>::max();
        double ref = std::numeric_limits<double>::max();
        for (int run = 0; run < 3; ++run) {
            BenchActions actions;
            ObservedState state;
            ThumbnailsPanelView panel(state, actions);
            panel.set_room(600, 800);
            state.thumb_count.set(n);
            panel.resize(panel.sizeHint());
            panel.show();
            panel.set_active(true);
            QApplication::processEvents();
            ours = std::min(ours, step_ms(panel.strip(), 300));

            const QRect cell = panel.strip()->visualRect(panel.model()->index(0));
            RowsOnly rows(n, cell.size());
            QListView list;
            list.setUniformItemSizes(true);
            list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            list.setModel(&rows);
            list.resize(panel.strip()->size());
            list.show();
            QApplication::processEvents();
            ref = std::min(ref, step_ms(&list, 300));
        }
        std::printf("thumbnail strip, %d items, one scroll step: ours %.3f ms, QListView %.3f ms: ratio %.2f "
                    "(target <= 1.5)\n",
                    n, ours, ref, ours / std::max(ref, 1e-4));
    }
}

void breadcrumb() {
    std::string path;
    for (int i = 0; i < 40; ++i) path += "/component number " + std::to_string(i);
    double ours = std::numeric_limits<double>::max();
    double ref = std::numeric_limits<double>::max();
    std::size_t first = 0;
    for (int run = 0; run < 20; ++run) {
        auto start = Clock::now();
        const auto crumbs = folder_breadcrumb::crumbs(path);
        std::vector<qreal> widths;
        for (const Crumb& c : crumbs) widths.push_back(breadcrumb_layout::crumb_width(c.name));
        first = breadcrumb_layout::first_visible(widths, 256, 15, 26);
        ours = std::min(ours, ms_since(start));
        start = Clock::now();
        const QFontMetrics fm(QApplication::font());
        const QString elided = fm.elidedText(QString::fromStdString(path), Qt::ElideMiddle, 256);
        ref = std::min(ref, ms_since(start));
        if (elided.isEmpty()) std::printf("?");
    }
    std::printf("breadcrumb fit of a 40-component path: ours %.3f ms, eliding the path once %.3f ms: ratio %.2f "
                "(target <= 1 ms; %zu crumbs overflow)\n",
                ours, ref, ours / std::max(ref, 1e-6), first);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    set_instant_fades(true);
    tree();
    strip();
    strip_steps();
    breadcrumb();
    return 0;
}
