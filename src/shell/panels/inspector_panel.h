#pragma once
// InspectorPanelView: the floating panel at the window's right edge with three tabs about the item on
// screen, Details, Text and Describe. The core decides the tab and the rows; the panel draws the rows
// by kind (Describe's body text as Markdown), sends tab clicks and the close to the core, copies the
// tab's content with a short green check, and lets the user drag its leading edge to widen it.
// Off Describe the rows are painted from cached text layouts; the text under a press gets a
// selectable label over it, which takes the drag, Ctrl+C and the context menu as any label would.
// GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>

#include "shell/look/panel_chrome.h"
#include "shell/observed_state.h"
#include "shell/panels/panel_room.h"

class QLabel;
class QPainter;
class QScrollArea;
class QTextLayout;
class QToolButton;
class QVBoxLayout;

namespace kz::shell {

class ResizeHandle;

// One segment of the tab track: the symbol (when there is room) and the title, white on the accent
// colour while selected.
class InspectorTabButton final : public QAbstractButton {
public:
    InspectorTabButton(const QString& title, std::string_view symbol, QWidget* parent);
    void set_selected(bool selected);
    void set_symbol_shown(bool shown);
    bool symbol_shown() const { return symbol_shown_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string_view symbol_;
    bool selected_ = false;
    bool symbol_shown_ = true;
};

class InspectorPanelView final : public PanelFrame, public PanelRoom {
public:
    struct Actions {
        std::function<void(std::string_view)> menu_action;
        std::function<void(std::uint8_t)> show_tab;
        std::function<void()> close;
        std::function<void(bool)> resize_cursor;
    };
    static constexpr int kChromeHeight = 38;
    static constexpr int kCopyConfirmMs = 550;

    // The state must outlive the panel.
    InspectorPanelView(ObservedState& state, Actions actions, QWidget* parent = nullptr);
    ~InspectorPanelView() override;

    void set_room(qreal max_width, qreal max_height) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The panel body's width and the scroll area's height as last laid out.
    int panel_width() const;
    int scroll_height() const;
    // The copy button's confirmation ends (its timer calls this 0.55 s after a copy).
    void end_copy_confirmation();
    bool copied() const { return copied_; }

    // A row text as drawn: its place in the content, text, font and colour. Rows off the Describe tab are
    // painted by the content itself; a press on a text puts a selectable label over just that text.
    struct ShownText {
        QRect rect;
        QString text;
        QFont font;
        QColor colour;
    };
    // Part 0 is the row's `a`, part 1 its `b` (a label-and-value row's value); an empty rect when the
    // row has no such text or is not painted (Describe, "Nothing to show").
    ShownText shown_text(std::size_t row, int part) const;
    // The selectable label over the text being selected, if any (null until the first press).
    QLabel* selection_label() const { return editor_; }
    // Rows whose text layouts are kept: those near the view.
    std::size_t laid_out_rows() const;

    // For tests.
    const std::array<InspectorTabButton*, 3>& tabs() const { return tabs_; }
    QToolButton* copy_button() const { return copy_; }
    QAbstractButton* close_button() const { return close_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QWidget* content() const { return content_; }
    ResizeHandle* resize_handle() const { return handle_; }
    const QTimer& copy_timer() const { return copy_timer_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where each row sits in the content; on Describe and for "Nothing to show", the row's widget.
    struct RowSlot {
        int top = 0;
        int height = 0;
        QWidget* view = nullptr;
        std::array<float, 2> natural{-1, -1};  // the texts' one-line widths, or -1 to measure
        std::array<int, 2> text_height{};      // the texts' heights as laid out
        // A painted row's texts laid out at `laid_width` (the content's), while the row is near the view.
        std::array<std::unique_ptr<QTextLayout>, 2> layouts;
        int laid_width = -1;
    };

    void rebuild_rows();
    void build_row(std::size_t i);
    // `label_column`: the text is a detail row's label, which may also break where its case turns.
    int text_height(int style, float natural, std::string_view text, int width, bool label_column = false) const;
    int row_height(std::size_t i, int width, std::array<int, 2>& texts) const;
    bool painted() const { return !describe_ && !shown_rows_.empty(); }
    // A painted row text's place in the content at the laid-out width, its text, style and colour.
    QRect text_rect(std::size_t i, int part) const;
    int text_style(std::size_t i, int part) const;
    QColor text_colour(std::size_t i, int part) const;
    std::string_view row_text(std::size_t i, int part) const;
    void ensure_layouts(std::size_t i);
    void paint_rows(QPainter& painter, const QRect& exposed);
    // The painted text under `pos` (content coordinates): its row and part, or false.
    bool text_at(QPoint pos, std::size_t& row, int& part) const;
    bool canvas_event(QEvent* event);
    void open_selection(std::size_t row, int part);
    void close_selection();
    void place_selection();
    int content_height(int width);
    bool lay_out_rows(int width);
    void place_rows();
    void refresh_tabs();
    void refresh_copy_button();
    void copy_tab();
    void relayout_panel();
    QWidget* row_view(const InspectorRow& row, bool describe);

    ObservedState& state_;
    Actions actions_;
    std::vector<std::function<void()>> unwatch_;
    qreal max_width_ = 360;
    qreal max_height_ = 600;
    int width_ = 360;
    int scroll_height_ = 140;
    bool copied_ = false;
    QTimer copy_timer_;
    std::array<InspectorTabButton*, 3> tabs_{};
    QToolButton* copy_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<InspectorRow> shown_rows_;
    bool describe_ = false;
    std::vector<RowSlot> slots_;
    int laid_width_ = -1;
    int placed_width_ = -1;
    std::map<int, int> heights_;  // the content's height by its width, for the rows shown
    std::array<QLabel*, 2> measure_{};  // hidden labels in the headline and callout fonts
    QLabel* editor_ = nullptr;          // the selectable label over one painted text
    std::size_t editor_row_ = 0;
    int editor_part_ = -1;              // -1 while no text is open for selection
    bool forwarding_ = false;           // a press on the content went to the editor: so do its moves
    bool delivering_ = false;           // an event is being handed to the editor
    std::array<int, 2> one_line_{};
    std::array<std::array<float, 95>, 2> advances_{};  // printable ASCII's advances in those fonts
    ResizeHandle* handle_ = nullptr;
};

}  // namespace kz::shell
