#pragma once
// The "Folders" / "Thumbnails" tab bar at the top of the left pane, shared by its two pages: a
// rounded track holding the two tabs, then the close button. Narrower than 233 the tabs show their
// symbols only and give their titles as tooltips. Clicking the tab that is not the core's left tab
// asks the core for the other page; clicking the one already shown does nothing. GUI thread only.

#include <array>
#include <functional>
#include <string_view>

#include <QAbstractButton>
#include <QWidget>

#include "shell/observed_state.h"

namespace kz::shell {

class LeftPaneTab final : public QAbstractButton {
public:
    LeftPaneTab(const QString& title, std::string_view symbol, int radius, QWidget* parent);
    void set_selected(bool selected);
    bool selected() const { return selected_; }
    void set_title_shown(bool shown);
    bool title_shown() const { return title_shown_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string_view symbol_;
    int radius_;
    bool selected_ = false;
    bool title_shown_ = true;
};

class LeftPaneTabBar final : public QWidget {
public:
    static constexpr int kHeight = 36;
    static constexpr qreal kTitlesFrom = 233;

    // `selected` 0 highlights "Folders", 1 "Thumbnails"; `menu_action` gets "folder_tree" or
    // "thumbnails" for a tab click; `on_close` runs for the close button. The state must outlive
    // the bar.
    LeftPaneTabBar(const ObservedState& state, int selected, const QString& close_help,
                   std::function<void(std::string_view)> menu_action, std::function<void()> on_close,
                   int seg_margin, int track_pad, QWidget* parent = nullptr);
    // The pane's width decides whether the titles show.
    void set_pane_width(qreal width);

    const std::array<LeftPaneTab*, 2>& tabs() const { return tabs_; }
    QAbstractButton* close_button() const { return close_; }

private:
    const ObservedState& state_;
    std::function<void(std::string_view)> menu_action_;
    std::array<LeftPaneTab*, 2> tabs_{};
    QAbstractButton* close_ = nullptr;
};

}  // namespace kz::shell
