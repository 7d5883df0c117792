/*
 * Shows the current folder's path as a row of clickable crumbs, folding the outer folders into a
 * menu when the row is too narrow. A change of the observed path or of the width set by set_width
 * leads to rebuild, which measures the crumbs, splits them into a folded and a visible part, and
 * makes all widgets anew. Clicks on crumbs and menu entries go through open to the left pane's
 * actions; the row itself changes only when the observed path does.
 */
#include "shell/panels/breadcrumb_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>

#include "shell/label_text.h"
#include "shell/look/panel_chrome.h"
#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {
namespace {

QString shown(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Built from the application font at the first call and then kept, so that call must come after
// the QApplication exists.
const QFontMetricsF& measuring_metrics() {
    static const QFontMetricsF metrics = [] {
        QFont font = QApplication::font();
        font.setPixelSize(11);
        return QFontMetricsF(font);
    }();
    return metrics;
}

constexpr int kCrumbPadX = 5;
constexpr int kCrumbPadY = 3;
constexpr int kCrumbGap = 4;

}  // namespace

namespace breadcrumb_layout {

// The name's width plus a fixed 30 for the icon, gaps and padding: a name 50 wide counts as 80.
qreal crumb_width(const std::string& name) { return measuring_metrics().horizontalAdvance(shown(name)) + 30; }

// Walks from the newest crumb towards the root and returns the index of the outermost one that
// still fits. With widths 40, 60, 70, a separator of 10, an overflow button of 20 and 190
// available: the sum goes from 70 to 140, which with a reserve of 30 fits, then to 190 with no
// reserve, so the result is 0. With 185 available the last step fails and the result is 1.
std::size_t first_visible(const std::vector<qreal>& widths, qreal available, qreal sep_width, qreal overflow_width) {
    if (widths.empty()) return 0;
    std::size_t first = widths.size() - 1;  // the newest, whatever its width
    qreal sum = widths.back();
    while (first > 0) {
        const std::size_t i = first - 1;
        sum += sep_width + widths[i];
        // While a crumb further out would stay hidden, room for the overflow button and its
        // separator must be kept; once the root itself is in, neither is needed.
        const qreal reserve = i > 0 ? sep_width + overflow_width : 0;
        if (reserve + sum > available) break;
        first = i;
    }
    return first;
}

}  // namespace breadcrumb_layout

CrumbButton::CrumbButton(const Crumb& crumb, bool current, bool clickable, QWidget* parent)
    : QAbstractButton(parent), crumb_(crumb), current_(current), clickable_(clickable) {
    setText(shown(crumb.name));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // Hover tracking serves the highlight, which only clickable crumbs have.
    setAttribute(Qt::WA_Hover, clickable);
    if (clickable) setToolTip(QStringLiteral("Open “") + text() + QStringLiteral("”"));
    QFont f = text_font(font(), TextStyle::Caption, current ? QFont::DemiBold : QFont::Normal);
    setFont(f);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Must agree with paintEvent: with a font height of 14 and a name 40 wide the hint is 69, the
// label starts at 23, and after the right padding 41 remain, one more than the name needs.
QSize CrumbButton::sizeHint() const {
    const QFontMetrics fm(font());
    return {2 * kCrumbPadX + fm.height() + kCrumbGap + fm.horizontalAdvance(text()) + 1, fm.height() + 2 * kCrumbPadY};
}

QSize CrumbButton::minimumSizeHint() const {
    // The newest crumb may be squeezed (its name elides); the others keep their natural size.
    const QFontMetrics fm(font());
    return {2 * kCrumbPadX + fm.height() + kCrumbGap + fm.horizontalAdvance(QStringLiteral("…")) + 1,
            fm.height() + 2 * kCrumbPadY};
}

void CrumbButton::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void CrumbButton::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void CrumbButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor text_colour = pal.color(QPalette::WindowText);
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor secondary = panel_secondary(palette_is_dark(pal));
    // Pressed wins over hovered: the accent at 35 %, otherwise a faint wash of the text colour.
    if (clickable_ && (isDown() || hovering_)) {
        QColor fill = isDown() ? accent : text_colour;
        fill.setAlphaF(isDown() ? 0.35f : 0.07f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(path, fill);
    }
    const QFontMetrics fm(font());
    const int icon = fm.height() - 2;
    const QPixmap pm = symbol_pixmap(current_ ? "folder.fill" : "folder", icon, devicePixelRatioF(),
                                     current_ ? accent : secondary);
    // The pixmap's size is in device pixels; dividing by its ratio gives the logical size used for
    // placing it.
    const QSizeF s = QSizeF(pm.size()) / std::max(pm.devicePixelRatio(), 1.0);
    // A symbol wider than its slot is scaled down, so it cannot run into the name.
    const qreal sw = std::min<qreal>(s.width(), icon + 2);
    p.drawPixmap(QRectF(kCrumbPadX, (height() - s.height()) / 2, sw, s.height() * sw / std::max(s.width(), 1.0)), pm,
                 QRectF(pm.rect()));
    // The name starts after a slot of fixed width, not after the drawn symbol, so it does not
    // shift between the two folder symbols.
    const int x = kCrumbPadX + icon + 2 + kCrumbGap;
    const QRect label(x, 0, std::max(width() - x - kCrumbPadX, 0), height());
    p.setPen(current_ ? text_colour : secondary);
    p.setFont(font());
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(text(), Qt::ElideMiddle, label.width()));
}

// Both references are kept, so the state and the actions must outlive the view. The closing
// rebuild fills the row from the path as it stands, without waiting for a change.
FolderBreadcrumbView::FolderBreadcrumbView(ObservedState& state, LeftPaneActions& actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(actions) {
    setObjectName("breadcrumb");
    setFixedHeight(breadcrumb_layout::kRowHeight);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(breadcrumb_layout::kSidePad, 0, breadcrumb_layout::kSidePad, 0);
    row_->setSpacing(3);
    auto& path = state_.breadcrumb_path;
    const int id = path.watch([this] { rebuild(); });
    // The destructor runs these; a watch left in place would call rebuild on a destroyed view.
    unwatch_.push_back([&path, id] { path.unwatch(id); });
    rebuild();
}

FolderBreadcrumbView::~FolderBreadcrumbView() {
    for (auto& unwatch : unwatch_) unwatch();
}

void FolderBreadcrumbView::set_width(int width) {
    // Resizing may report the same width repeatedly, and a rebuild replaces every widget.
    if (width == width_) return;
    width_ = width;
    rebuild();
}

void FolderBreadcrumbView::open(const std::string& path) {
    // Sent as it stands: the core ignores it unless the tree shows the file system.
    actions_.open_tree_folder(path);
}

void FolderBreadcrumbView::rebuild() {
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The old widgets live on until the event loop deletes them; hidden, they do not show
            // among the new ones.
            w->hide();
            w->deleteLater();  // a menu of it may be the one whose action runs now
        }
        delete item;
    }
    // These point to widgets now due for deletion, so they are cleared before anything can use
    // them.
    overflow_button_ = nullptr;
    crumbs_.clear();
    const std::vector<Crumb> crumbs = folder_breadcrumb::crumbs(state_.breadcrumb_path.get());
    // Clamped at 0 for a width below the side padding; the newest crumb is then still shown.
    const qreal available = std::max<qreal>(width_ - 2 * breadcrumb_layout::kSidePad, 0);
    std::vector<qreal> widths;
    widths.reserve(crumbs.size());
    for (const Crumb& c : crumbs) widths.push_back(breadcrumb_layout::crumb_width(c.name));
    const std::size_t first =
        breadcrumb_layout::first_visible(widths, available, breadcrumb_layout::kSepWidth, breadcrumb_layout::kOverflowWidth);
    // Splits the path at first: with folders a, b, c, d and first at 2, the menu lists b, then a,
    // and the row shows c and d. An empty path leaves both parts empty.
    overflow_.assign(crumbs.begin(), crumbs.begin() + static_cast<std::ptrdiff_t>(first));
    std::reverse(overflow_.begin(), overflow_.end());  // the nearest parent first
    visible_.assign(crumbs.begin() + static_cast<std::ptrdiff_t>(first), crumbs.end());
    setAccessibleName(QStringLiteral("Current folder: ") + (crumbs.empty() ? QString() : shown(crumbs.back().name)));

    const QColor secondary = panel_secondary(palette_is_dark(palette()));
    const auto separator = [&] {
        auto* sep = new QLabel(this);
        QColor c = secondary;
        c.setAlphaF(0.55f);
        sep->setPixmap(symbol_pixmap("chevron.right", 9, devicePixelRatioF(), c));
        row_->addWidget(sep);
    };
    if (!overflow_.empty()) {
        overflow_button_ = new QToolButton(this);
        overflow_button_->setObjectName("breadcrumb_overflow");
        overflow_button_->setAutoRaise(true);
        overflow_button_->setPopupMode(QToolButton::InstantPopup);
        overflow_button_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
        overflow_button_->setIcon(symbol_icon("ellipsis", secondary));
        overflow_button_->setIconSize(QSize(14, 12));
        overflow_button_->setToolTip(QStringLiteral("Go up"));
        overflow_button_->setAccessibleName(QStringLiteral("Parent folders"));
        overflow_button_->setCursor(Qt::ArrowCursor);
        auto* menu = new QMenu(overflow_button_);
        for (const Crumb& c : overflow_) {
            QAction* action = menu->addAction(symbol_icon("folder", secondary), label_text(shown(c.name)));
            // A folder that cannot be opened stays in the menu, greyed out, so the list of parents
            // has no gaps.
            action->setEnabled(folder_breadcrumb::is_interactive(c.path));
            // The slot needs its own copy: opening a folder can change the path and so run
            // rebuild, which reassigns the list that c refers to.
            const std::string path = c.path;
            connect(action, &QAction::triggered, this, [this, path] { open(path); });
        }
        overflow_button_->setMenu(menu);
        row_->addWidget(overflow_button_);
        separator();
    }
    // The conditional yields a temporary string, which the const reference keeps alive to the end
    // of the function.
    const std::string& current = crumbs.empty() ? std::string() : crumbs.back().path;
    for (std::size_t i = 0; i < visible_.size(); ++i) {
        if (i > 0) separator();
        const Crumb& c = visible_[i];
        const bool is_current = c.path == current;
        // The current folder is already open, so its crumb takes no click; nor does one whose path
        // is not interactive.
        const bool clickable = !is_current && folder_breadcrumb::is_interactive(c.path);
        auto* button = new CrumbButton(c, is_current, clickable, this);
        crumbs_.push_back(button);
        if (clickable) {
            const std::string path = c.path;
            connect(button, &QAbstractButton::clicked, this, [this, path] { open(path); });
        }
        row_->addWidget(button);
    }
    row_->addStretch(1);  // the crumbs sit at the left
}

}  // namespace kz::shell
