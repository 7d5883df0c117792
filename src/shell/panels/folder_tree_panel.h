#pragma once
// FolderTreePanelView: the "Folders" page of the left pane. It lists the core's folder tree, one
// row per folder, archive or archive subfolder, indented by depth; a click on a row opens it, a
// click on its chevron (file-system trees only) expands or collapses it. The rows are the core
// model's `tree_rows`; the list is a QListView of uniform rows over them, painted by a delegate
// that also hit-tests the chevron, so 100,000 rows cost only the ones on screen. When the current
// folder changes, and when the page comes on screen, the first current row is scrolled into view
// with the least movement. GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVariantAnimation>

#include "shell/look/panel_chrome.h"
#include "shell/observed_state.h"
#include "shell/panels/left_pane_actions.h"
#include "shell/panels/panel_room.h"

namespace kz::shell {

class LeftPaneTabBar;

namespace tree_layout {

inline constexpr qreal kChromeHeight = 38;  // the tab bar and its divider
inline constexpr qreal kLeastScroll = 120;
inline constexpr int kListInset = 6;       // above the first row and below the last
inline constexpr int kRowGap = 1;
inline constexpr int kDisclosureWidth = 16;
inline constexpr int kIconWidth = 16;

// Where a row's parts sit inside its rectangle (the full width of the list, one row high).
struct RowParts {
    QRect disclosure;  // empty unless the tree shows the file system
    QRect icon;
    QRect name;
    QRect badge;       // empty without a badge
};
// A count badge's text, its digits grouped by thousands as the title and the scan pill show counts
// ("100,000"), in every locale; empty for a negative count (no badge).
QString badge_text(std::int64_t count);
// `badge_width` is the badge's width with its padding (0 for none).
RowParts row_parts(const FolderTreeRow& row, bool uses_fs, const QRect& rect, int badge_width);
// The list's full height: every row one pitch (its height and the 1-px gap under it), with 6
// above and below.
qreal content_height(std::size_t rows, int row_height);
// The scroll area's height: within the room left under the chrome (at least 120), no taller than
// the content once it has been measured (content > 0).
qreal scroll_height(qreal max_height, qreal content);
// The scroll value that brings [top, bottom) into a viewport of `view` pixels at `value` with the
// least movement; the value itself when the span is already in view.
int reveal_value(int value, int view, int top, int bottom);

}  // namespace tree_layout

// The rows as a list model: one row per tree row, nothing but the count; the delegate reads the rows.
class FolderTreeModel final : public QAbstractListModel {
public:
    explicit FolderTreeModel(const std::vector<FolderTreeRow>& rows, QObject* parent = nullptr)
        : QAbstractListModel(parent), rows_(rows), count_(static_cast<int>(rows.size())) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }
    QVariant data(const QModelIndex& index, int role) const override;
    // The rows changed: grows or shrinks at the end and repaints the rest, so the scroll stays put.
    void sync();

private:
    const std::vector<FolderTreeRow>& rows_;
    int count_;
};

class FolderTreeDelegate final : public QStyledItemDelegate {
public:
    struct Hooks {
        std::function<void(std::size_t)> activate;
        std::function<void(std::size_t)> toggle;
    };
    FolderTreeDelegate(const ObservedState& state, Hooks hooks, QObject* parent = nullptr);
    int row_height(const QFont& font) const;
    void set_spinner_step(int step) { spinner_step_ = step; }
    // The rows changed: a press before it makes no click.
    void forget_press();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The badge's width with its padding; 0 without a badge.
    int badge_width(const FolderTreeRow& row, const QFont& font) const;

private:
    enum class Part { None, Row, Chevron };
    Part part_at(const FolderTreeRow& row, const QStyleOptionViewItem& option, QPoint at) const;
    QPixmap symbol(std::string_view name, int height, qreal dpr, QColor colour) const;

    // The fonts a row is drawn with, derived once per base font: a fling paints thousands of rows.
    struct Fonts {
        QFont base, bold, caption, caption2;
        int caption_height = 0, caption2_ascent = 0;
        std::optional<QFontMetrics> caption_metrics;
    };
    const Fonts& fonts_for(const QFont& base) const;

    const ObservedState& state_;
    Hooks hooks_;
    int spinner_step_ = 0;
    std::optional<std::pair<int, Part>> pressed_;  // the row and part under the last press
    mutable std::optional<Fonts> fonts_;
    mutable std::map<std::tuple<std::string_view, int, int, QRgb>, QPixmap> pixmaps_;
};

class FolderTreePanelView final : public PanelFrame, public PanelRoom {
public:
    static constexpr double kMinWidth = 120;
    static constexpr int kScrollMs = 200;

    // The state and actions must outlive the panel.
    FolderTreePanelView(ObservedState& state, LeftPaneActions& actions, QWidget* parent = nullptr);
    ~FolderTreePanelView() override;

    void set_room(qreal max_width, qreal max_height) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The page came on screen (the current row is scrolled into view) or left it.
    void set_active(bool active);

    int panel_width() const { return width_; }
    int scroll_height() const { return scroll_height_; }
    // For tests and benchmarks.
    QListView* list() const { return list_; }
    FolderTreeModel* model() const { return model_; }
    FolderTreeDelegate* delegate() const { return delegate_; }
    LeftPaneTabBar* tab_bar() const { return tabs_; }
    ResizeHandle* resize_handle() const { return handle_; }
    const QVariantAnimation& scroll_animation() const { return scroll_anim_; }
    // The scroll value the last move to the current row aims at; none when nothing moved.
    std::optional<int> scroll_target() const { return scroll_target_; }
    // Moves the list to the first current row now (the watchers queue this).
    void scroll_to_current();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rows_changed();
    void relayout_panel();
    void refresh_spinner();

    ObservedState& state_;
    LeftPaneActions& actions_;
    std::vector<std::function<void()>> unwatch_;
    qreal max_width_ = 280;
    qreal max_height_ = 600;
    int width_ = 280;
    int scroll_height_ = 120;
    bool active_ = false;
    bool scroll_queued_ = false;
    std::optional<int> scroll_target_;
    LeftPaneTabBar* tabs_ = nullptr;
    QListView* list_ = nullptr;
    FolderTreeModel* model_ = nullptr;
    FolderTreeDelegate* delegate_ = nullptr;
    ResizeHandle* handle_ = nullptr;
    QTimer spinner_;
    int spinner_step_ = 0;
    QVariantAnimation scroll_anim_;
};

}  // namespace kz::shell
