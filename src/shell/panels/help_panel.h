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

// A line of text that first shrinks to 90 % of its font size and then, still too long, goes on over
// more lines, broken between words, so that it shows whole; only a word longer than the whole width is
// cut short with an ellipsis. Its height follows its width (heightForWidth).
class ShrinkingLabel final : public QWidget {
public:
    explicit ShrinkingLabel(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // The scale (1 or 0.9) and the text as painted at the current width, its lines parted by "\n".
    qreal shown_scale() const;
    QString shown_text() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont scaled_font(qreal scale) const;
    qreal scale_at(int width) const;
    // The lines the text takes at `width`, at the scale it is shown at there.
    QStringList lines_at(int width) const;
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
