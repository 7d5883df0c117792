#include "shell/panels/left_pane_view.h"

#include <QEvent>

#include "shell/panels/folder_tree_panel.h"
#include "shell/panels/thumbnails_panel.h"

namespace kz::shell {

LeftPaneView::LeftPaneView(ObservedState& state, LeftPaneActions& actions, const OneShotFactory& timers,
                           QWidget* parent)
    : QWidget(parent),
      state_(state),
      tree_(new FolderTreePanelView(state, actions, this)),
      thumbs_(new ThumbnailsPanelView(state, actions, timers, this)) {
    setObjectName("left_pane");
    setAttribute(Qt::WA_TranslucentBackground);
    tree_->hide();
    thumbs_->hide();
    for (Observed<bool>* flag : {&state_.tree_visible, &state_.thumbs_visible}) {
        const int id = flag->watch([this] { refresh_page(); });
        unwatch_.push_back([flag, id] { flag->unwatch(id); });
    }
    refresh_page();
}

LeftPaneView::~LeftPaneView() {
    for (auto& unwatch : unwatch_) unwatch();
}

void LeftPaneView::refresh_page() {
    QWidget* next = nullptr;
    if (state_.tree_visible.get()) next = tree_;
    else if (state_.thumbs_visible.get()) next = thumbs_;
    tree_->set_active(next == tree_);
    if (next != thumbs_) thumbs_->set_active(false);
    // Neither on: the pane is fading out and keeps the page it had.
    if (next && next != page_) {
        if (page_) page_->hide();
        page_ = next;
        page_->setGeometry(rect());
        page_->show();
        updateGeometry();
    }
    // The strip reads which cells show once it has its place on screen.
    if (next == thumbs_) thumbs_->set_active(true);
}

void LeftPaneView::set_room(qreal max_width, qreal max_height) {
    tree_->set_room(max_width, max_height);
    thumbs_->set_room(max_width, max_height);
}

QSize LeftPaneView::sizeHint() const { return page_ ? page_->sizeHint() : QSize(0, 0); }

void LeftPaneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (page_) page_->setGeometry(rect());
}

bool LeftPaneView::event(QEvent* event) {
    // A page that changes its size hint asks for a new layout of the root view through this one.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
}

}  // namespace kz::shell
