#pragma once
// ThumbnailsPanelView: the "Thumbnails" page of the left pane, every item of the playlist as a
// vertical strip of cells (image, badge, name). The panel owns no thumbnails: it tells the core
// which cells are on screen (a report 120 ms after the last change of the visible range, with two
// screens of rows either side to prefetch), tells it when the user scrolls, and carries out the
// core's requests to bring an item into view (a glide of 0.14 s up to two screens away, else a
// jump; the first request after the page comes on screen always jumps). The strip is a QListView
// of uniform cells whose delegate reads each cell's facts and image afresh on every paint, so only
// the cells on screen cost anything. Timers come from an injected factory. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

#include "shell/hints.h"
#include "shell/look/panel_chrome.h"
#include "shell/observed_state.h"
#include "shell/panels/left_pane_actions.h"
#include "shell/panels/panel_room.h"

namespace kz::shell {

class FolderBreadcrumbView;
class LeftPaneTabBar;

namespace thumb_layout {

inline constexpr qreal kTabsHeight = 38;  // the tab bar and its divider
inline constexpr qreal kBreadcrumbHeight = 33;
inline constexpr qreal kStripPad = 8;
inline constexpr qreal kInnerPad = 7;
inline constexpr qreal kLabelGap = 4;
inline constexpr qreal kLabelHeight = 15;
inline constexpr qreal kCellGap = 6;
inline constexpr qreal kLeastStrip = 160;
inline constexpr int kStripInset = 4;  // above the first cell and below the last

struct Geometry {
    qreal width = 0;     // W: the panel's
    qreal chrome = 0;    // C: tabs, and the breadcrumb while it shows
    qreal box_width = 0;  // bw
    qreal box_height = 0; // bh
    qreal cell_height = 0;
    qreal pitch = 0;
    std::int64_t visible_rows = 1;
    qreal strip_height = 0;
    bool operator==(const Geometry&) const = default;
};
Geometry geometry(qreal max_width, qreal tree_width, qreal max_height, bool breadcrumb_shown);

// The report for cells lo..hi on screen with r rows to a screen: that range, and it widened by two
// screens either side as the range to prefetch.
struct Viewport {
    std::size_t first_visible, last_visible, first_prefetch, last_prefetch;
    bool operator==(const Viewport&) const = default;
};
Viewport viewport_report(std::size_t lo, std::size_t hi, std::int64_t visible_rows);

// How a scroll request is carried out.
enum class Follow { None, Jump, Glide };
// `last_centered` -1: the first request since the page came on screen.
Follow follow_kind(std::int64_t item, std::uint64_t gen, std::uint64_t animating_gen, std::int64_t last_centered,
                   std::int64_t visible_rows);

}  // namespace thumb_layout

// The items as a list model: a count, and each item's name as its tooltip.
class ThumbStripModel final : public QAbstractListModel {
public:
    ThumbStripModel(LeftPaneActions& actions, QObject* parent = nullptr)
        : QAbstractListModel(parent), actions_(actions) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }
    QVariant data(const QModelIndex& index, int role) const override;
    // The count changed: grows or shrinks at the end, so the strip keeps its place.
    void set_count(std::int64_t count);
    // The thumbnails changed: the cells on screen repaint.
    void touch();

private:
    LeftPaneActions& actions_;
    int count_ = 0;
};

class ThumbCellDelegate final : public QStyledItemDelegate {
public:
    ThumbCellDelegate(const ObservedState& state, LeftPaneActions& actions, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), state_(state), actions_(actions) {}
    void set_geometry(const thumb_layout::Geometry& g) { g_ = g; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const ObservedState& state_;
    LeftPaneActions& actions_;
    thumb_layout::Geometry g_;
};

class ThumbnailsPanelView final : public PanelFrame, public PanelRoom {
public:
    static constexpr double kMinWidth = 120;
    static constexpr int kReportMs = 120;
    static constexpr int kGlideMs = 140;

    // The state and actions must outlive the panel.
    ThumbnailsPanelView(ObservedState& state, LeftPaneActions& actions, const OneShotFactory& timers = make_qt_one_shot,
                        QWidget* parent = nullptr);
    ~ThumbnailsPanelView() override;

    void set_room(qreal max_width, qreal max_height) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The page came on screen (the last scroll request is carried out again, at once) or left it
    // (a glide in flight ends and reports; the next showing starts afresh).
    void set_active(bool active);

    const thumb_layout::Geometry& layout_geometry() const { return g_; }
    // The range of cells on screen as last read; none while the strip shows no cell.
    std::optional<std::pair<std::size_t, std::size_t>> visible_range() const { return range_; }
    std::uint64_t animating_gen() const { return animating_gen_; }
    std::int64_t last_centered() const { return last_centered_; }
    // The scroll value that centres `item`.
    int centre_value(std::int64_t item) const;
    // For tests and benchmarks.
    QListView* strip() const { return strip_; }
    ThumbStripModel* model() const { return model_; }
    LeftPaneTabBar* tab_bar() const { return tabs_; }
    FolderBreadcrumbView* breadcrumb() const { return breadcrumb_; }
    const QVariantAnimation& glide() const { return glide_; }
    // Reads the visible range again (on scroll, resize and model changes).
    void read_visible_range();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow_scroll();
    void finish_glide();
    void send_report();
    void relayout_panel();
    void count_changed();
    // Lays out every cell of the strip again.
    void lay_out_strip();

    ObservedState& state_;
    LeftPaneActions& actions_;
    std::vector<std::function<void()>> unwatch_;
    qreal max_width_ = 280;
    qreal max_height_ = 600;
    thumb_layout::Geometry g_;
    bool active_ = false;
    // The cells' number, size or room changed since the strip was last laid out.
    bool strip_stale_ = true;
    std::optional<std::pair<std::size_t, std::size_t>> range_;
    std::uint64_t animating_gen_ = 0;
    std::int64_t last_centered_ = -1;
    std::uint64_t gliding_gen_ = 0;  // the glide in flight, 0 = none
    int glide_target_ = 0;
    std::unique_ptr<OneShot> report_timer_;
    std::unique_ptr<OneShot> glide_timer_;
    QVariantAnimation glide_;
    LeftPaneTabBar* tabs_ = nullptr;
    FolderBreadcrumbView* breadcrumb_ = nullptr;
    QWidget* breadcrumb_divider_ = nullptr;
    QListView* strip_ = nullptr;
    ThumbStripModel* model_ = nullptr;
    ThumbCellDelegate* delegate_ = nullptr;
    ResizeHandle* handle_ = nullptr;
};

}  // namespace kz::shell
