#pragma once
// HelpPanelView: the keyboard help, a 520-wide floating panel of titled sections, each command with
// its binding as key caps, in two columns. The core decides the sections; the panel lays them out and
// sends its close. GUI thread only.

#include <functional>
#include <vector>

#include <QWidget>

#include "shell/look/panel_chrome.h"
#include "shell/observed_state.h"
#include "shell/panels/panel_room.h"

class QScrollArea;
class QVBoxLayout;

namespace kz::shell {

// One line of text that first shrinks to 90 % of its font size and only then is cut short with an
// ellipsis.
class ShrinkingLabel final : public QWidget {
public:
    explicit ShrinkingLabel(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // The scale (1 or 0.9) and the text as painted at the current width.
    qreal shown_scale() const;
    QString shown_text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont scaled_font(qreal scale) const;
    QString text_;
};

class HelpPanelView final : public PanelFrame, public PanelRoom {
public:
    static constexpr int kWidth = 520;
    static constexpr int kChromeHeight = 38;

    // `on_close` runs for the header's close button. The state must outlive the panel.
    HelpPanelView(ObservedState& state, std::function<void()> on_close, QWidget* parent = nullptr);
    ~HelpPanelView() override;

    void set_room(qreal max_width, qreal max_height) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int scroll_height() const { return scroll_height_; }

    // For tests: the section widgets in order, and a section's two columns (left, right).
    std::vector<QWidget*> sections() const;
    static std::pair<std::vector<QWidget*>, std::vector<QWidget*>> columns_of(QWidget* section);
    QScrollArea* scroll_area() const { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void relayout_panel();

    ObservedState& state_;
    std::function<void()> on_close_;
    int watch_id_ = 0;
    qreal max_height_ = 600;
    int scroll_height_ = 160;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
};

}  // namespace kz::shell
