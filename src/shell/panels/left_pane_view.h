#pragma once
// LeftPaneView: what fills the root view's left-pane host. It holds the pane's two pages, the folder
// tree and the thumbnail strip, and shows the one the observed state asks for (the tree wins when
// both are on); while the pane fades out, the last page stays. It passes the root view's room to
// both pages and sizes itself as the page shown. GUI thread only.

#include <functional>
#include <vector>

#include <QWidget>

#include "shell/hints.h"
#include "shell/observed_state.h"
#include "shell/panels/left_pane_actions.h"
#include "shell/panels/panel_room.h"

namespace kz::shell {

class FolderTreePanelView;
class ThumbnailsPanelView;

class LeftPaneView final : public QWidget, public PanelRoom {
public:
    // The state and actions must outlive the view.
    LeftPaneView(ObservedState& state, LeftPaneActions& actions, const OneShotFactory& timers = make_qt_one_shot,
                 QWidget* parent = nullptr);
    ~LeftPaneView() override;

    void set_room(qreal max_width, qreal max_height) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    FolderTreePanelView* tree() const { return tree_; }
    ThumbnailsPanelView* thumbs() const { return thumbs_; }
    // The page shown, or none while neither is on.
    QWidget* page() const { return page_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh_page();

    ObservedState& state_;
    std::vector<std::function<void()>> unwatch_;
    FolderTreePanelView* tree_;
    ThumbnailsPanelView* thumbs_;
    QWidget* page_ = nullptr;
};

}  // namespace kz::shell
