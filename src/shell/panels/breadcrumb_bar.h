#pragma once
// FolderBreadcrumbView: the one-row bar at the top of the thumbnail page that shows the current
// folder as crumbs, newest at the right, and opens a parent folder when its crumb is clicked. When
// the row is too narrow the oldest crumbs move into an overflow menu at the left, nearest parent
// first. Crumbs carry native path bytes from the observed `breadcrumb_path` to `open_tree_folder`
// unchanged; only their names are shown lossy. The root, top-level folders, mount points and the
// current folder are not clickable. GUI thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "shell/observed_state.h"
#include "shell/panels/breadcrumb_model.h"
#include "shell/panels/left_pane_actions.h"

class QHBoxLayout;
class QToolButton;

namespace kz::shell {

namespace breadcrumb_layout {

inline constexpr qreal kSepWidth = 15;
inline constexpr qreal kOverflowWidth = 26;
inline constexpr int kSidePad = 12;
inline constexpr int kRowHeight = 32;

// The estimated width of a crumb: its name in the 11-point measuring font, plus 30.
qreal crumb_width(const std::string& name);
// Which crumbs fit: the index of the first visible one (those before it overflow). The newest is
// always shown; each older one needs its separator, plus room for the overflow button and its
// separator unless it is the root, after which nothing would overflow.
std::size_t first_visible(const std::vector<qreal>& widths, qreal available, qreal sep_width, qreal overflow_width);

}  // namespace breadcrumb_layout

// One crumb's label: a folder symbol and the name, a button when the crumb may be clicked.
class CrumbButton final : public QAbstractButton {
public:
    CrumbButton(const Crumb& crumb, bool current, bool clickable, QWidget* parent);
    const Crumb& crumb() const { return crumb_; }
    bool current() const { return current_; }
    bool clickable() const { return clickable_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Crumb crumb_;
    bool current_;
    bool clickable_;
    bool hovering_ = false;
};

class FolderBreadcrumbView final : public QWidget {
public:
    // The state and actions must outlive the bar.
    FolderBreadcrumbView(ObservedState& state, LeftPaneActions& actions, QWidget* parent = nullptr);
    ~FolderBreadcrumbView() override;
    // The whole width the bar may take.
    void set_width(int width);

    // As last built, for tests: the crumbs in the overflow menu (nearest parent first) and the
    // ones in the row (path order).
    const std::vector<Crumb>& overflow() const { return overflow_; }
    const std::vector<Crumb>& visible() const { return visible_; }
    QToolButton* overflow_button() const { return overflow_button_; }
    std::vector<CrumbButton*> crumb_buttons() const { return crumbs_; }

private:
    void rebuild();
    void open(const std::string& path);

    ObservedState& state_;
    LeftPaneActions& actions_;
    std::vector<std::function<void()>> unwatch_;
    int width_ = 280;
    QHBoxLayout* row_ = nullptr;
    QToolButton* overflow_button_ = nullptr;
    std::vector<CrumbButton*> crumbs_;
    std::vector<Crumb> overflow_;
    std::vector<Crumb> visible_;
};

}  // namespace kz::shell
