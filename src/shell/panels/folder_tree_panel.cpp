/*
 * Draws the folder tree page and turns its mouse input into calls on the left-pane actions.
 * Changes in the observed state reach the panel through watchers: new rows are synced into the
 * list model, then the panel's size is worked out again from the row count and the room it was
 * given. Painting and hit-testing both take their geometry from `row_parts`, so what is drawn and
 * what is clicked stay aligned. The model and delegate read the state's rows in place, which is
 * why row indexes are checked against the current rows before use. Scrolling to the current folder
 * is queued, so that it runs after the rows have been replaced.
 */
#include "shell/panels/folder_tree_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "hud/number_text.h"
#include "shell/look/symbols.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/text_style.h"
#include "shell/panels/left_pane_tab_bar.h"

namespace kz::shell {
namespace {

constexpr int kShadow = PanelFrame::kShadowMargin;
constexpr int kIndentStep = 14;
constexpr int kIndentBase = 10;
constexpr int kTrailingInset = 12;
constexpr int kRowPad = 3;

// Invalid UTF-8 comes out as replacement characters, so the result is for display only and must
// not be turned back into a path. The size is passed explicitly, so a zero byte does not cut the
// name short.
QString shown(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The list itself: its rows start 6 below its top and end 6 above its bottom.
class TreeList final : public QListView {
public:
    // `setViewportMargins` is protected, hence the subclass. The insets lie outside the viewport,
    // so scroll value 0 puts the first row at the viewport's very top and row offsets need no
    // correction for them.
    explicit TreeList(QWidget* parent) : QListView(parent) {
        setViewportMargins(0, tree_layout::kListInset, 0, tree_layout::kListInset);
    }
};

}  // namespace

namespace tree_layout {

// The sign is tested before the cast to unsigned, which would turn -1 into a twenty-digit count.
QString badge_text(std::int64_t count) {
    if (count < 0) return {};
    return QString::fromStdString(hud::format_thousands(static_cast<std::uint64_t>(count)));
}

// Lays the parts out from both ends: disclosure and icon from the left, badge from the right, and
// the name gets what remains. With depth 2, a file-system tree, a 280 by 22 rectangle at the
// origin and a 30-wide badge, the disclosure starts at 38, the icon at 58 and the name at 80; the
// badge starts at 238, so the name is 152 wide.
RowParts row_parts(const FolderTreeRow& row, bool uses_fs, const QRect& rect, int badge_width) {
    RowParts parts;
    // A hostile depth must not push the row off into integer overflow; past a few hundred levels
    // the row is off the panel anyway.
    const int depth = static_cast<int>(std::clamp<std::int64_t>(row.depth, 0, 1000));
    int x = rect.left() + depth * kIndentStep + kIndentBase;
    const int top = rect.top() + kRowPad;
    const int h = std::max(rect.height() - 2 * kRowPad, 0);
    const int cy = rect.top() + rect.height() / 2;
    if (uses_fs) {
        parts.disclosure = QRect(x, cy - kDisclosureWidth / 2, kDisclosureWidth, kDisclosureWidth);
        x += kDisclosureWidth + 4;
    }
    parts.icon = QRect(x, top, kIconWidth, h);
    x += kIconWidth + 6;
    const int right = rect.left() + rect.width() - kTrailingInset;
    int name_right = right;
    if (badge_width > 0) {
        parts.badge = QRect(right - badge_width, top, badge_width, h);
        name_right = parts.badge.left() - 6;
    }
    // In a narrow panel or at a deep indent the badge can start left of the name; the width then
    // stops at 0 instead of going negative.
    parts.name = QRect(x, top, std::max(name_right - x, 0), h);
    return parts;
}

qreal content_height(std::size_t rows, int row_height) {
    // The list view lays each row out one pitch high, the gap under it included (the delegate's
    // size hint), the last row's too.
    return 2 * kListInset + static_cast<qreal>(rows) * (row_height + kRowGap);
}

// With 10 rows of height 23 the content is 12 + 10 * 24 = 252, which fits the 562 left from a
// maximum of 600, so the result is 252. With a maximum of 100 the room is 120, even though that
// exceeds the maximum.
qreal scroll_height(qreal max_height, qreal content) {
    const qreal room = std::max(max_height - kChromeHeight, kLeastScroll);
    return content > 0 ? std::min(room, content) : room;
}

// A span above the view is aligned to its top, one below it to its bottom. At value 100 with a
// view of 200, a row at 310 to 333 gives 133. The top is tested first, so a span taller than the
// view that starts above it shows its beginning.
int reveal_value(int value, int view, int top, int bottom) {
    if (top < value) return top;
    if (bottom > value + view) return std::max(bottom - view, 0);
    return value;
}

}  // namespace tree_layout

// `rows_` refers to the live rows, which have already changed when `sync` runs, while `count_`
// still holds the size last announced to the view. Both bounds are checked because the view may
// ask for a row that the vector no longer has.
QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count_) return {};
    const std::size_t i = static_cast<std::size_t>(index.row());
    return i < rows_.size() ? shown(rows_[i].name) : QVariant();
}

// `count_` changes only between the begin and end calls, because Qt requires `rowCount` to give
// the old size before the first and the new size after the second. Going from 5 rows to 8
// announces rows 5 to 7 as inserted and rows 0 to 4 as changed.
void FolderTreeModel::sync() {
    const int next = static_cast<int>(std::min<std::size_t>(rows_.size(), INT32_MAX));
    if (next > count_) {
        beginInsertRows({}, count_, next - 1);
        const int kept = count_;
        count_ = next;
        endInsertRows();
        if (kept > 0) Q_EMIT dataChanged(index(0), index(kept - 1));
        return;
    }
    if (next < count_) {
        beginRemoveRows({}, next, count_ - 1);
        count_ = next;
        endRemoveRows();
    }
    // Reached after a shrink and also when the size is unchanged, since the contents may differ
    // even when the count does not.
    if (count_ > 0) Q_EMIT dataChanged(index(0), index(count_ - 1));
}

FolderTreeDelegate::FolderTreeDelegate(const ObservedState& state, Hooks hooks, QObject* parent)
    : QStyledItemDelegate(parent), state_(state), hooks_(std::move(hooks)) {}

// The font's line height or the icon, whichever is taller, plus the padding above and below: a
// 17-pixel font gives 23. The panel uses the same figure for its height and scroll offsets, so it
// has to agree with `sizeHint`.
int FolderTreeDelegate::row_height(const QFont& font) const {
    return std::max(QFontMetrics(font).height(), tree_layout::kIconWidth) + 2 * kRowPad;
}

QSize FolderTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {std::max(option.rect.width(), 1), row_height(option.font) + tree_layout::kRowGap};
}

// Holds one set of fonts, for the last base font asked for. A call with another base replaces the
// set, so a returned reference must not be kept across such a call.
const FolderTreeDelegate::Fonts& FolderTreeDelegate::fonts_for(const QFont& base) const {
    if (fonts_ && fonts_->base == base) return *fonts_;
    Fonts f;
    f.base = base;
    f.bold = base;
    f.bold.setWeight(QFont::DemiBold);
    f.caption = text_font(base, TextStyle::Caption);
    f.caption2 = text_font(base, TextStyle::Caption2);
    f.caption_height = QFontMetrics(f.caption).height();
    f.caption2_ascent = QFontMetrics(f.caption2).ascent();
    f.caption_metrics.emplace(f.caption);
    fonts_ = std::move(f);
    return *fonts_;
}

int FolderTreeDelegate::badge_width(const FolderTreeRow& row, const QFont& font) const {
    if (row.count < 0) return 0;
    // The 12 is the capsule's padding; the text is centred in it, which leaves 6 on each side.
    return fonts_for(font).caption_metrics->horizontalAdvance(tree_layout::badge_text(row.count)) + 12;
}

// The cache key stores `name` as a view, not a copy, so its characters must live as long as the
// delegate; the callers here pass string literals.
QPixmap FolderTreeDelegate::symbol(std::string_view name, int height, qreal dpr, QColor colour) const {
    // Pixmaps by name, size and colour: a row paints up to three of them, on every frame of a fling.
    const auto key = std::tuple{name, height, static_cast<int>(std::lround(dpr * 100)), colour.rgba()};
    if (auto it = pixmaps_.find(key); it != pixmaps_.end()) return it->second;
    // Bounds the cache by dropping everything once it holds more than 64 entries, as can happen
    // after changes of palette or scale. Pixmaps are returned by value, so ones already handed out
    // survive the clearing.
    if (pixmaps_.size() > 64) pixmaps_.clear();
    const QPixmap pm = symbol_pixmap(name, height, dpr, colour);
    pixmaps_.emplace(key, pm);
    return pm;
}

void FolderTreeDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& rows = state_.tree_rows.get();
    const std::size_t i = static_cast<std::size_t>(index.row());
    // A row of -1 becomes a huge unsigned number in the cast, so this one test also covers an
    // invalid index.
    if (i >= rows.size()) return;
    const FolderTreeRow& row = rows[i];
    const bool uses_fs = state_.tree_uses_fs.get();
    // The item's rectangle includes the gap below the row; taking it off keeps the highlight from
    // touching the next row.
    const QRect rect = option.rect.adjusted(0, 0, 0, -tree_layout::kRowGap);
    const QPalette& pal = option.palette;
    const bool dark = palette_is_dark(pal);
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor secondary = panel_secondary(dark);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    // The view paints its rows with one painter, so the opacity, font and pen set below must be
    // undone before the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (row.is_current) {
        QColor fill = accent;
        fill.setAlphaF(0.14f);
        p->fillRect(rect, fill);
    }
    const tree_layout::RowParts parts = tree_layout::row_parts(row, uses_fs, rect, badge_width(row, option.font));
    if (uses_fs) {
        if (row.loading) {
            paint_spinner(*p, QRectF(parts.disclosure).center(), 0.7, spinner_step_, dark);
        } else if (row.has_children) {
            const int h = fonts_for(option.font).caption2_ascent;
            const QPixmap chevron = symbol("chevron.right", h, dpr, secondary);
            p->save();
            // The origin moves to the middle of the disclosure box so that the rotation turns the
            // chevron about its own centre.
            p->translate(QRectF(parts.disclosure).center());
            if (row.expanded) p->rotate(90);
            // Pixmap sizes are in device pixels, so they are divided by the ratio to get logical
            // ones: 28 pixels at a ratio of 2 are drawn 14 wide.
            const QSizeF size = QSizeF(chevron.size()) / chevron.devicePixelRatio();
            p->drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), chevron);
            p->restore();
        }
    }
    // A row that cannot be opened is drawn as a disabled button.
    if (!row.has_target) p->setOpacity(0.45);
    // The first match wins, so an archive that is also the current row keeps the archive symbol
    // and shows that it is current by the accent colour and bold name.
    const char* icon = row.is_up ? "arrow.up.left" : row.is_archive ? "doc.zipper" : row.is_current ? "folder.fill" : "folder";
    const int icon_h = std::min(14, parts.icon.height());
    const QPixmap pm = symbol(icon, icon_h, dpr, row.is_current ? accent : secondary);
    const QSizeF pm_size = QSizeF(pm.size()) / pm.devicePixelRatio();
    // Symbols are drawn at their height and fitted to the 16-wide box.
    const qreal scale = pm_size.width() > parts.icon.width() ? parts.icon.width() / pm_size.width() : 1.0;
    // The scale only ever shrinks, and keeps the proportions: a symbol 20 wide and 14 high is
    // drawn 16 by 11.2.
    const QSizeF drawn = pm_size * scale;
    p->drawPixmap(QRectF(QRectF(parts.icon).center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), pm,
                  QRectF(pm.rect()));
    const Fonts& fonts = fonts_for(option.font);
    const QFont& name_font = row.is_current ? fonts.bold : fonts.base;
    p->setFont(name_font);
    p->setPen(pal.color(QPalette::WindowText));
    p->drawText(parts.name, Qt::AlignVCenter | Qt::AlignLeft,
                p->fontMetrics().elidedText(shown(row.name), Qt::ElideMiddle, parts.name.width()));
    if (!parts.badge.isEmpty()) {
        const QFont& caption = fonts.caption;
        const int bh = fonts.caption_height + 2;
        const QRectF capsule(parts.badge.left(), QRectF(parts.badge).center().y() - bh / 2.0, parts.badge.width(), bh);
        QColor fill = pal.color(QPalette::WindowText);
        fill.setAlphaF(0.08f);
        QPainterPath path;
        path.addRoundedRect(capsule, bh / 2.0, bh / 2.0);
        p->fillPath(path, fill);
        p->setFont(caption);
        p->setPen(secondary_text(pal));
        p->drawText(capsule, Qt::AlignCenter, tree_layout::badge_text(row.count));
    }
    p->restore();
}

// Works on the same rectangle as `paint`, without the gap, so a click between two rows hits
// nothing.
FolderTreeDelegate::Part FolderTreeDelegate::part_at(const FolderTreeRow& row, const QStyleOptionViewItem& option,
                                                     QPoint at) const {
    const bool uses_fs = state_.tree_uses_fs.get();
    const QRect rect = option.rect.adjusted(0, 0, 0, -tree_layout::kRowGap);
    if (!rect.contains(at)) return Part::None;
    // A badge width of 0 will do, because only the disclosure and icon positions are used and
    // neither depends on the badge. A click on the badge therefore counts as one on the row.
    const tree_layout::RowParts parts = tree_layout::row_parts(row, uses_fs, rect, 0);
    if (uses_fs && at.x() < parts.icon.left() - 2 && at.x() >= parts.disclosure.left()) {
        // The disclosure cell: a chevron toggles, a spinner or an empty box does nothing.
        return row.has_children && !row.loading ? Part::Chevron : Part::None;
    }
    // In a file-system tree this also catches the two pixels just left of the icon, which separate
    // the chevron's area from the row's.
    if (at.x() < parts.icon.left()) return Part::None;  // the indent belongs to no one
    return row.has_target ? Part::Row : Part::None;
}

bool FolderTreeDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto& rows = state_.tree_rows.get();
    const int r = index.row();
    if (r < 0 || static_cast<std::size_t>(r) >= rows.size()) return false;
    const Part part = part_at(rows[static_cast<std::size_t>(r)], option, mouse->position().toPoint());
    // A double click arrives in place of the second press, so recording it like a press lets two
    // quick clicks on a chevron toggle it twice.
    if (type != QEvent::MouseButtonRelease) {
        pressed_ = std::pair{r, part};
        return true;
    }
    // A click is a press and a release on the same part of the same row.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed || pressed->first != r || pressed->second != part) return true;
    const std::size_t i = static_cast<std::size_t>(r);
    // The hooks come last and get only the index: they may change the rows, after which the `rows`
    // elements looked at above could be gone.
    if (part == Part::Chevron && hooks_.toggle) hooks_.toggle(i);
    if (part == Part::Row && hooks_.activate) hooks_.activate(i);
    return true;
}

void FolderTreeDelegate::forget_press() { pressed_.reset(); }

FolderTreePanelView::FolderTreePanelView(ObservedState& state, LeftPaneActions& actions, QWidget* parent)
    : PanelFrame(18, state.panel_opacity.get(), parent), state_(state), actions_(actions) {
    setObjectName("folder_tree_panel");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);  // the frame keeps its shadow margin itself
    tabs_ = new LeftPaneTabBar(
        state_, 0, QStringLiteral("Close (⇧F)"), [this](std::string_view id) { actions_.menu_action(id); },
        [this] { actions_.menu_action("folder_tree"); }, 6, 2, this);
    column->addWidget(tabs_);
    column->addWidget(new PanelDivider(this));

    list_ = new TreeList(this);
    list_->setObjectName("folder_tree_list");
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the view take one size hint for all rows instead of asking for each, which holds only
    // while `row_height` depends on nothing but the font.
    list_->setUniformItemSizes(true);
    // `scroll_to_current` computes its target in pixels, so the scroll bar must count pixels
    // rather than items.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setMouseTracking(false);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // The model binds a reference to the state's vector and never copies it; `sync` only has to
    // tell the view what changed.
    model_ = new FolderTreeModel(state_.tree_rows.get(), this);
    delegate_ = new FolderTreeDelegate(
        state_,
        {[this](std::size_t i) { actions_.tree_activate(i); }, [this](std::size_t i) { actions_.tree_toggle(i); }},
        this);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    column->addWidget(list_);
    // The list's height changes at once and the panel's a little later, when the root view lays out
    // again: meanwhile the spare height stays under the list rather than opening gaps between the
    // tabs, the divider and the rows.
    column->addStretch(1);

    // Dragging writes the width to the state, and the watcher on `tree_width` resizes the panel.
    // The width read back is capped by the room, so a drag starts from the width on screen rather
    // than a larger stored one.
    handle_ = new ResizeHandle({[this] { return std::min<double>(max_width_, state_.tree_width.get()); },
                                [this](double w) { state_.tree_width.set(w); },
                                [this](bool on) { actions_.resize_cursor(on); }},
                               kMinWidth, max_width_, +1, 12, 5, this);

    spinner_.setInterval(83);  // twelve steps a second, as the scan pill's
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinner_step_ = (spinner_step_ + 1) % 12;
        delegate_->set_spinner_step(spinner_step_);
        list_->viewport()->update();
    });
    scroll_anim_.setDuration(kScrollMs);
    scroll_anim_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&scroll_anim_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { list_->verticalScrollBar()->setValue(v.toInt()); });

    // Registers a watcher together with the closure that removes it. The closure refers to the
    // property itself, so the property has to be alive when the destructor runs.
    const auto watch = [this](auto& property, std::function<void()> fn) {
        const int id = property.watch(std::move(fn));
        unwatch_.push_back([&property, id] { property.unwatch(id); });
    };
    watch(state_.tree_rows, [this] { rows_changed(); });
    watch(state_.tree_uses_fs, [this] { list_->viewport()->update(); });
    watch(state_.current_tree_path, [this] {
        // The rows of the new folder come right after its path: move once they are in.
        if (!active_ || scroll_queued_) return;
        // The flag folds several path changes into one queued scroll. While the page is off screen
        // nothing is queued, as `set_active` asks for its own scroll when it comes back.
        scroll_queued_ = true;
        QMetaObject::invokeMethod(this, [this] { scroll_to_current(); }, Qt::QueuedConnection);
    });
    watch(state_.tree_width, [this] { relayout_panel(); });
    watch(state_.panel_opacity, [this] { set_opacity(state_.panel_opacity.get()); });
    // Sets the first sizes; it uses the tab bar, list, delegate and handle, so all of them must
    // exist by now.
    relayout_panel();
}

FolderTreePanelView::~FolderTreePanelView() {
    // The watchers capture `this`, so they are removed before the members they use are destroyed.
    for (auto& unwatch : unwatch_) unwatch();
}

void FolderTreePanelView::set_room(qreal max_width, qreal max_height) {
    if (max_width == max_width_ && max_height == max_height_) return;
    max_width_ = std::max<qreal>(max_width, 1);
    max_height_ = max_height;
    relayout_panel();
}

QSize FolderTreePanelView::sizeHint() const {
    // The shadow margin lies outside the panel's own width and height, once on each side.
    return {width_ + 2 * kShadow, static_cast<int>(tree_layout::kChromeHeight) + scroll_height_ + 2 * kShadow};
}

void FolderTreePanelView::set_active(bool active) {
    if (active == active_) return;
    active_ = active;
    refresh_spinner();
    if (!active) {
        scroll_anim_.stop();
        return;
    }
    // Coming on screen: the current row into view once, as after a change of folder.
    scroll_queued_ = true;
    QMetaObject::invokeMethod(this, [this] { scroll_to_current(); }, Qt::QueuedConnection);
}

void FolderTreePanelView::rows_changed() {
    delegate_->forget_press();  // a press on a row that moved or vanished opens nothing
    model_->sync();
    refresh_spinner();
    relayout_panel();
}

void FolderTreePanelView::refresh_spinner() {
    const auto& rows = state_.tree_rows.get();
    const bool any = state_.tree_uses_fs.get() &&
                     std::any_of(rows.begin(), rows.end(), [](const FolderTreeRow& r) { return r.loading; });
    if (any && active_) {
        // Starting a running timer again would restart its interval, so rows arriving faster than
        // every 83 ms could hold the spinner still.
        if (!spinner_.isActive()) spinner_.start();
    } else {
        spinner_.stop();
    }
}

void FolderTreePanelView::scroll_to_current() {
    scroll_queued_ = false;
    // Cleared first, so that each early return below leaves no target.
    scroll_target_.reset();
    const auto& rows = state_.tree_rows.get();
    const auto it = std::find_if(rows.begin(), rows.end(), [](const FolderTreeRow& r) { return r.is_current; });
    if (it == rows.end()) return;  // no current row: the list stays where it is
    list_->doItemsLayout();        // the scroll range of the rows just set
    const int row_h = delegate_->row_height(list_->font());
    const int pitch = row_h + tree_layout::kRowGap;
    // Caps the index so that `i * pitch + row_h` stays within an int. With a pitch of 24 the cap
    // is 89478484, whose row ends just below the largest int.
    const int i = static_cast<int>(std::min<std::ptrdiff_t>(it - rows.begin(), INT32_MAX / std::max(pitch, 1) - 1));
    QScrollBar* bar = list_->verticalScrollBar();
    // During a running scroll the movement is measured from where the list will come to rest, not
    // from the position it is passing.
    const int from = scroll_anim_.state() == QAbstractAnimation::Running ? scroll_anim_.endValue().toInt() : bar->value();
    const int target = std::min(tree_layout::reveal_value(from, list_->viewport()->height(), i * pitch, i * pitch + row_h),
                                bar->maximum());
    if (target == bar->value()) return;
    scroll_target_ = target;
    scroll_anim_.stop();
    // Starts from the position on screen, so a scroll redirected halfway carries on without a
    // jump.
    scroll_anim_.setStartValue(bar->value());
    scroll_anim_.setEndValue(target);
    scroll_anim_.start();
}

void FolderTreePanelView::relayout_panel() {
    const double w = std::min<double>(max_width_, state_.tree_width.get());
    width_ = std::max(static_cast<int>(std::lround(w)), 1);
    tabs_->set_pane_width(w);
    handle_->set_range(kMinWidth, max_width_);
    const qreal content = tree_layout::content_height(state_.tree_rows.get().size(), delegate_->row_height(list_->font()));
    const int height = static_cast<int>(std::lround(tree_layout::scroll_height(max_height_, content)));
    // Compared before the new sizes are applied, since afterwards `width()` and `scroll_height_`
    // would already match. `updateGeometry` makes the parent layout ask for the size hint again.
    const bool changed = height != scroll_height_ || width() != width_ + 2 * kShadow;
    scroll_height_ = height;
    list_->setFixedHeight(scroll_height_);
    setFixedWidth(width_ + 2 * kShadow);
    if (changed) updateGeometry();
}

void FolderTreePanelView::resizeEvent(QResizeEvent* event) {
    PanelFrame::resizeEvent(event);
    // The drag strip lies over the trailing edge, reaching `outset` beyond it.
    handle_->setGeometry(kShadow + width_ + handle_->outset() - handle_->width(), kShadow, handle_->width(),
                         std::max(height() - 2 * kShadow, 0));
    // Keeps the strip above its siblings, so that the list underneath does not take the mouse
    // events meant for it.
    handle_->raise();
}

}  // namespace kz::shell
