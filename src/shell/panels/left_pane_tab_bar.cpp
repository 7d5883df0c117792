/*
 * Draws the left pane's header: a rounded track with one segment per page, Folders and Thumbnails,
 * and a close button at its right. The constructor sets the highlight from the page index it is
 * given; a click does not move it but sends a menu action, unless the observed state says that
 * page is already shown. Passing the pane's width on decides whether the segments show titles or
 * only symbols.
 */
#include "shell/panels/left_pane_tab_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "shell/look/panel_chrome.h"
#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {
namespace {

// The rounded track behind the tabs: the text colour at 10 %.
class LeftTabTrack final : public QWidget {
public:
    LeftTabTrack(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.10f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(path, fill);
    }

private:
    int radius_;
};

}  // namespace

LeftPaneTab::LeftPaneTab(const QString& title, std::string_view symbol, int radius, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), radius_(radius) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LeftPaneTab::set_selected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

// Called for every width passed to the bar, so an unchanged value returns before any relayout.
// Without its title the tab names itself in a tooltip; with it the tooltip is empty, and Qt then
// offers the bar's own.
void LeftPaneTab::set_title_shown(bool shown) {
    if (shown == title_shown_) return;
    title_shown_ = shown;
    setToolTip(shown ? QString() : text());
    updateGeometry();
    update();
}

QSize LeftPaneTab::sizeHint() const {
    // The extra 4 and 12 cover the gap, rounding and side margins that paintEvent takes off, so at
    // this width the title is not elided. The height is whatever the bar fixed.
    const QFontMetrics fm(font());
    const int title = title_shown_ ? fm.horizontalAdvance(text()) + 4 : 0;
    return {fm.height() + title + 12, height()};
}

void LeftPaneTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = selected_ ? QColor(Qt::white) : panel_secondary(palette_is_dark(palette()));
    if (selected_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(path, palette().color(QPalette::Highlight));
    }
    const QFontMetrics fm(font());
    const int icon = std::min(fm.height(), height() - 4);
    const int gap = title_shown_ ? 4 : 0;
    // Rounded up plus one pixel, so a fractional advance does not elide a title that fits.
    const int natural = title_shown_ ? static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1 : 0;
    // With width 100, icon 16 and gap 4 there is room for 72: a title of 80 is cut to 72 and the
    // group starts at x = 4, while one of 50 stays whole and starts at 15. The floor of 0 keeps a
    // very narrow tab from a negative width.
    const int text_w = std::min(natural, std::max(width() - icon - gap - 8, 0));
    int x = (width() - (icon + gap + text_w)) / 2;
    p.drawPixmap(QPoint(x, (height() - icon) / 2), symbol_pixmap(symbol_, icon, devicePixelRatioF(), colour));
    if (!title_shown_) return;
    x += icon + gap;
    p.setPen(colour);
    p.setFont(font());
    p.drawText(QRect(x, 0, text_w, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(text(), Qt::ElideRight, text_w));
}

LeftPaneTabBar::LeftPaneTabBar(const ObservedState& state, int selected, const QString& close_help,
                               std::function<void(std::string_view)> menu_action, std::function<void()> on_close,
                               int seg_margin, int track_pad, QWidget* parent)
    : QWidget(parent), state_(state), menu_action_(std::move(menu_action)) {
    setFixedHeight(kHeight);
    setToolTip(close_help);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(seg_margin, 0, 8, 0);
    row->setSpacing(10);
    // Each radius shrinks by the inset around it, which keeps the nested corners concentric: with
    // a margin of 4 and a pad of 2 the track gets 14 and the tabs 12.
    auto* track = new LeftTabTrack(18 - seg_margin, this);
    track->setFixedHeight(kHeight - 2 * seg_margin);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(track_pad, track_pad, track_pad, track_pad);
    segments->setSpacing(2);
    // The order must match the core's left_tab numbering, since the index is compared with it on a
    // click.
    const struct {
        const char* title;
        std::string_view symbol;
        std::string_view action;
    } tabs[] = {{"Folders", "folder", "folder_tree"}, {"Thumbnails", "photo.on.rectangle", "thumbnails"}};
    const QFont callout = text_font(font(), TextStyle::Callout);
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        auto* tab = new LeftPaneTab(QString::fromLatin1(tabs[i].title), tabs[i].symbol, 18 - seg_margin - track_pad, track);
        tab->setFont(callout);
        tab->setFixedHeight(kHeight - 2 * seg_margin - 2 * track_pad);
        tab->set_selected(static_cast<int>(i) == selected);
        // The view points at a string literal, so the copy in the lambda stays valid after this
        // table is gone.
        const std::string_view action = tabs[i].action;
        connect(tab, &QAbstractButton::clicked, this, [this, i, action] {
            // The page already shown stays; the other one is the core's to show.
            if (state_.left_tab.get() == static_cast<std::int64_t>(i)) return;
            if (menu_action_) menu_action_(action);
        });
        // Equal stretch shares the track's width evenly whatever the titles' lengths.
        segments->addWidget(tab, 1);
        tabs_[i] = tab;
    }
    row->addWidget(track, 1);
    close_ = new PanelCloseButton(std::move(on_close), QStringLiteral("Close"), this);
    row->addWidget(close_);
}

void LeftPaneTabBar::set_pane_width(qreal width) {
    for (LeftPaneTab* tab : tabs_) tab->set_title_shown(width >= kTitlesFrom);
}

}  // namespace kz::shell
