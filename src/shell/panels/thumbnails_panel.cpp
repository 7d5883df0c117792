#include "shell/panels/thumbnails_panel.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"
#include "shell/panels/breadcrumb_bar.h"
#include "shell/panels/left_pane_tab_bar.h"

namespace kz::shell {
namespace {

constexpr int kShadow = PanelFrame::kShadowMargin;

QString shown(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The strip: its cells start 4 below its top and end 4 above its bottom.
class ThumbList final : public QListView {
public:
    explicit ThumbList(QWidget* parent) : QListView(parent) {
        setViewportMargins(0, thumb_layout::kStripInset, 0, thumb_layout::kStripInset);
    }
};

const char* badge_symbol(std::uint8_t code) {
    if (code == 1) return "play.fill";
    if (code == 2) return "livephoto";
    return "square.stack.3d.forward.dottedline";
}

}  // namespace

namespace thumb_layout {

Geometry geometry(qreal max_width, qreal tree_width, qreal max_height, bool breadcrumb_shown) {
    Geometry g;
    g.width = std::min(max_width, tree_width);
    g.chrome = kTabsHeight + (breadcrumb_shown ? kBreadcrumbHeight : 0);
    g.box_width = std::max(g.width - 2 * kStripPad, 80.0) - 2 * kInnerPad;
    g.box_height = std::round(g.box_width * 2 / 3);  // halves away from zero
    g.cell_height = kInnerPad + g.box_height + kLabelHeight + 2 * kLabelGap;
    g.pitch = g.cell_height + kCellGap;
    const qreal rows = std::floor((max_height - g.chrome) / g.pitch);
    g.visible_rows = rows >= 1 ? static_cast<std::int64_t>(std::min(rows, 1e9)) : 1;
    g.strip_height = std::max(max_height - g.chrome, kLeastStrip);
    return g;
}

Viewport viewport_report(std::size_t lo, std::size_t hi, std::int64_t visible_rows) {
    const std::size_t two = static_cast<std::size_t>(std::max<std::int64_t>(visible_rows, 1)) * 2;
    const std::size_t high = hi > SIZE_MAX - two ? SIZE_MAX : hi + two;
    return {lo, hi, lo > two ? lo - two : 0, high};
}

Follow follow_kind(std::int64_t item, std::uint64_t gen, std::uint64_t animating_gen, std::int64_t last_centered,
                   std::int64_t visible_rows) {
    if (item < 0 || gen == 0 || gen == animating_gen) return Follow::None;  // each request once
    if (last_centered < 0) return Follow::Jump;
    const std::int64_t d = item > last_centered ? item - last_centered : last_centered - item;
    return d <= 2 * std::max<std::int64_t>(visible_rows, 1) ? Follow::Glide : Follow::Jump;
}

}  // namespace thumb_layout

QVariant ThumbStripModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    if (role != Qt::ToolTipRole && role != Qt::DisplayRole) return {};
    return shown(actions_.thumb_cell(static_cast<std::size_t>(index.row())).name);
}

void ThumbStripModel::set_count(std::int64_t count) {
    const int next = static_cast<int>(std::clamp<std::int64_t>(count, 0, INT32_MAX));
    if (next > count_) {
        // A scan extends the list while it is flung: new rows at the end, the scroll stays.
        beginInsertRows({}, count_, next - 1);
        count_ = next;
        endInsertRows();
    } else if (next < count_) {
        beginRemoveRows({}, next, count_ - 1);
        count_ = next;
        endRemoveRows();
    }
}

void ThumbStripModel::touch() {
    if (count_ > 0) Q_EMIT dataChanged(index(0), index(count_ - 1));
}

QSize ThumbCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {static_cast<int>(std::ceil(g_.box_width + 2 * thumb_layout::kInnerPad)), static_cast<int>(g_.pitch)};
}

void ThumbCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    using namespace thumb_layout;
    const std::size_t i = static_cast<std::size_t>(index.row());
    const ThumbCellInfo cell = actions_.thumb_cell(i);
    const QPalette& pal = option.palette;
    const bool dark = palette_is_dark(pal);
    const QColor text = pal.color(QPalette::WindowText);
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor secondary = panel_secondary(dark);
    const qreal dpr = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    const bool current = static_cast<std::int64_t>(i) == state_.thumb_current.get();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const qreal cw = g_.box_width + 2 * kInnerPad;
    // Centred in the strip, whatever width the list gave the item.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const qreal room = view ? view->viewport()->width() : option.rect.width();
    const qreal left = std::max<qreal>((room - cw) / 2, 0);
    const QRectF cell_rect(left, option.rect.top(), cw, g_.cell_height);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    // The cell's card: accent while current, a light veil while hovered, a faint fill otherwise.
    QColor fill = text;
    QColor border = text;
    border.setAlphaF(0.08f);
    qreal border_w = 1;
    if (current) {
        fill = accent;
        fill.setAlphaF(0.24f);
        border = accent;
        border.setAlphaF(0.8f);
        border_w = 1.5;
    } else {
        fill.setAlphaF(hovered ? 0.09f : 0.10f * 0.45f);
    }
    const QRectF inner = cell_rect.adjusted(border_w / 2, border_w / 2, -border_w / 2, -border_w / 2);
    QPainterPath card;
    card.addRoundedRect(inner, 8, 8);
    p->fillPath(card, fill);
    p->setPen(QPen(border, border_w));
    p->drawPath(card);

    const QRectF box(cell_rect.left() + kInnerPad, cell_rect.top() + kInnerPad, g_.box_width, g_.box_height);
    p->save();
    QPainterPath clip;
    clip.addRoundedRect(box, 5, 5);
    p->setClipPath(clip);
    QImage door = cell.archive ? actions_.door_artwork() : QImage();
    const auto fitted = [](QSizeF image, QSizeF frame) {
        if (image.isEmpty()) return QSizeF();
        return image.scaled(frame, Qt::KeepAspectRatio);
    };
    if (!door.isNull()) {
        const QSizeF s = fitted(QSizeF(door.size()), box.size());
        p->drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), door);
    } else if (const QImage image = actions_.thumb_image(i); !image.isNull()) {
        const int q = cell.rotation % 4;
        // A quarter turn swaps the frame first, so the turned image still fits the box.
        const QSizeF frame = q % 2 ? QSizeF(box.height(), box.width()) : box.size();
        const QSizeF s = fitted(QSizeF(image.size()), frame);
        p->save();
        p->translate(box.center());
        p->rotate(q * 90.0);
        p->drawImage(QRectF(-s.width() / 2, -s.height() / 2, s.width(), s.height()), image);
        p->restore();
    } else {
        const QFont base = option.font;
        const bool failed = cell.failed;
        QColor colour = failed ? secondary : text;
        if (!failed) colour.setAlphaF(0.25f);
        const int h = failed ? QFontMetrics(text_font(base, TextStyle::Title3)).height() + 4
                             : QFontMetrics(text_font(base, TextStyle::Title3)).height();
        const QPixmap pm = symbol_pixmap(failed ? "photo.badge.exclamationmark" : "photo", h, dpr, colour);
        const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
        p->drawPixmap(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), pm, QRectF(pm.rect()));
    }
    if (cell.badge != 0) {
        const int h = QFontMetrics(text_font(option.font, TextStyle::Caption2)).ascent();
        const QPixmap pm = symbol_pixmap(badge_symbol(cell.badge), h, dpr, Qt::white);
        const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
        const qreal d = std::max(s.width(), s.height()) + 8;
        const QRectF disc(box.left() + 4, box.bottom() - 4 - d, d, d);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0, 0, 0, 115));
        p->drawEllipse(disc);
        p->drawPixmap(QRectF(disc.center() - QPointF(s.width() / 2, s.height() / 2), s), pm, QRectF(pm.rect()));
    }
    p->restore();

    const QFont caption = text_font(option.font, TextStyle::Caption);
    const QRectF label(box.left(), box.bottom() + kLabelGap, g_.box_width, kLabelHeight);
    p->setFont(caption);
    p->setPen(current ? text : secondary);
    p->drawText(label, Qt::AlignCenter,
                QFontMetrics(caption).elidedText(shown(cell.name), Qt::ElideMiddle, static_cast<int>(label.width())));
    p->restore();
}

ThumbnailsPanelView::ThumbnailsPanelView(ObservedState& state, LeftPaneActions& actions, const OneShotFactory& timers,
                                         QWidget* parent)
    : PanelFrame(18, state.panel_opacity.get(), parent),
      state_(state),
      actions_(actions),
      report_timer_(timers()),
      glide_timer_(timers()) {
    setObjectName("thumbnails_panel");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);  // the frame keeps its shadow margin itself
    tabs_ = new LeftPaneTabBar(
        state_, 1, QStringLiteral("Close (⇧T)"), [this](std::string_view id) { actions_.menu_action(id); },
        [this] { actions_.menu_action("thumbnails"); }, 6, 2, this);
    column->addWidget(tabs_);
    column->addWidget(new PanelDivider(this));
    breadcrumb_ = new FolderBreadcrumbView(state_, actions_, this);
    column->addWidget(breadcrumb_);
    breadcrumb_divider_ = new PanelDivider(this);
    column->addWidget(breadcrumb_divider_);

    strip_ = new ThumbList(this);
    strip_->setObjectName("thumbnail_strip");
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setUniformItemSizes(true);
    strip_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->setSelectionMode(QAbstractItemView::NoSelection);
    strip_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    strip_->setFocusPolicy(Qt::NoFocus);
    strip_->setMouseTracking(true);
    strip_->viewport()->setAttribute(Qt::WA_Hover);
    strip_->setAttribute(Qt::WA_TranslucentBackground);
    strip_->viewport()->setAutoFillBackground(false);
    strip_->setAutoFillBackground(false);
    model_ = new ThumbStripModel(actions_, this);
    delegate_ = new ThumbCellDelegate(state_, actions_, this);
    strip_->setModel(model_);
    strip_->setItemDelegate(delegate_);
    column->addWidget(strip_);
    connect(strip_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) actions_.thumb_click(static_cast<std::size_t>(index.row()));
    });
    connect(strip_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // The user's moves only: a jump or glide of ours runs with its generation set.
        if (animating_gen_ == 0 && active_) actions_.thumbs_user_scrolled();
        read_visible_range();
    });
    strip_->viewport()->installEventFilter(this);

    handle_ = new ResizeHandle({[this] { return std::min<double>(max_width_, state_.tree_width.get()); },
                                [this](double w) { state_.tree_width.set(w); },
                                [this](bool on) { actions_.resize_cursor(on); }},
                               kMinWidth, max_width_, +1, 12, 5, this);

    glide_.setEasingCurve(QEasingCurve::OutQuad);
    glide_.setDuration(kGlideMs);
    connect(&glide_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { strip_->verticalScrollBar()->setValue(v.toInt()); });

    const auto watch = [this](auto& property, std::function<void()> fn) {
        const int id = property.watch(std::move(fn));
        unwatch_.push_back([&property, id] { property.unwatch(id); });
    };
    watch(state_.thumb_count, [this] { count_changed(); });
    watch(state_.thumb_current, [this] { strip_->viewport()->update(); });
    watch(state_.thumb_dirty, [this] { strip_->viewport()->update(); });
    watch(state_.thumb_scroll_seq, [this] { follow_scroll(); });
    watch(state_.breadcrumb_path, [this] { relayout_panel(); });
    watch(state_.tree_width, [this] { relayout_panel(); });
    watch(state_.panel_opacity, [this] { set_opacity(state_.panel_opacity.get()); });
    model_->set_count(state_.thumb_count.get());
    relayout_panel();
}

ThumbnailsPanelView::~ThumbnailsPanelView() {
    for (auto& unwatch : unwatch_) unwatch();
}

void ThumbnailsPanelView::set_room(qreal max_width, qreal max_height) {
    if (max_width == max_width_ && max_height == max_height_) return;
    max_width_ = std::max<qreal>(max_width, 1);
    max_height_ = max_height;
    relayout_panel();
}

QSize ThumbnailsPanelView::sizeHint() const {
    return {static_cast<int>(std::lround(g_.width)) + 2 * kShadow,
            static_cast<int>(std::lround(g_.chrome + g_.strip_height)) + 2 * kShadow};
}

void ThumbnailsPanelView::relayout_panel() {
    const bool crumbs = !state_.breadcrumb_path.get().empty();
    const thumb_layout::Geometry g = thumb_layout::geometry(max_width_, state_.tree_width.get(), max_height_, crumbs);
    const bool changed = g != g_;
    g_ = g;
    const int w = std::max(static_cast<int>(std::lround(g_.width)), 1);
    tabs_->set_pane_width(g_.width);
    breadcrumb_->setVisible(crumbs);
    breadcrumb_divider_->setVisible(crumbs);
    breadcrumb_->set_width(w);
    handle_->set_range(kMinWidth, max_width_);
    delegate_->set_geometry(g_);
    strip_->setFixedHeight(static_cast<int>(std::lround(g_.strip_height)));
    setFixedWidth(w + 2 * kShadow);
    if (!changed) return;
    lay_out_strip();  // a new cell size: the uniform size is measured again
    updateGeometry();
    read_visible_range();
}

void ThumbnailsPanelView::count_changed() {
    model_->set_count(state_.thumb_count.get());
    strip_stale_ = true;
    read_visible_range();
}

void ThumbnailsPanelView::lay_out_strip() {
    strip_stale_ = false;
    strip_->doItemsLayout();
}

void ThumbnailsPanelView::read_visible_range() {
    std::optional<std::pair<std::size_t, std::size_t>> range;
    const int count = model_->rowCount();
    if (count > 0 && active_) {
        // Laying out every cell costs milliseconds at 100,000 items: only when their number, their
        // size or the strip's changed, never for a scroll step.
        if (strip_stale_) lay_out_strip();
        const int x = strip_->viewport()->width() / 2;
        const QModelIndex top = strip_->indexAt(QPoint(x, 0));
        const QModelIndex bottom = strip_->indexAt(QPoint(x, std::max(strip_->viewport()->height() - 1, 0)));
        const std::size_t lo = top.isValid() ? static_cast<std::size_t>(top.row()) : 0;
        const std::size_t hi = bottom.isValid() ? static_cast<std::size_t>(bottom.row()) : static_cast<std::size_t>(count - 1);
        if (top.isValid() || bottom.isValid()) range = std::pair{lo, std::max(lo, hi)};
    }
    if (range == range_) return;
    range_ = range;
    if (!range_) return;
    // Cells came into view or left it: one report 120 ms after the last change.
    report_timer_->start(kReportMs, [this] { send_report(); });
}

void ThumbnailsPanelView::send_report() {
    if (!range_ || !active_) return;
    const auto v = thumb_layout::viewport_report(range_->first, range_->second, g_.visible_rows);
    actions_.thumbs_set_viewport(v.first_visible, v.last_visible, v.first_prefetch, v.last_prefetch);
}

int ThumbnailsPanelView::centre_value(std::int64_t item) const {
    const qreal top = static_cast<qreal>(std::max<std::int64_t>(item, 0)) * g_.pitch;
    const qreal value = top + g_.cell_height / 2 - strip_->viewport()->height() / 2.0;
    const int max = strip_->verticalScrollBar()->maximum();
    return static_cast<int>(std::clamp<qreal>(std::round(value), 0, max));
}

void ThumbnailsPanelView::follow_scroll() {
    if (!active_) return;
    const std::int64_t item = state_.thumb_scroll_item.get();
    const std::uint64_t gen = state_.thumb_scroll_gen.get();
    const auto kind = thumb_layout::follow_kind(item, gen, animating_gen_, last_centered_, g_.visible_rows);
    if (kind == thumb_layout::Follow::None) return;
    if (gliding_gen_ != 0) finish_glide();  // a new request ends the glide before it
    animating_gen_ = gen;
    last_centered_ = item;
    if (strip_stale_) lay_out_strip();  // the scroll range of cells added just now
    const int target = centre_value(item);
    if (kind == thumb_layout::Follow::Glide) {
        gliding_gen_ = gen;
        glide_target_ = target;
        glide_.stop();
        glide_.setStartValue(strip_->verticalScrollBar()->value());
        glide_.setEndValue(target);
        glide_.start();
        glide_timer_->start(kGlideMs, [this] { finish_glide(); });
        return;
    }
    strip_->verticalScrollBar()->setValue(target);
    actions_.thumbs_scroll_done(gen);
    if (animating_gen_ == gen) animating_gen_ = 0;
}

void ThumbnailsPanelView::finish_glide() {
    const std::uint64_t gen = std::exchange(gliding_gen_, 0);
    if (gen == 0) return;
    glide_timer_->cancel();
    glide_.stop();
    strip_->verticalScrollBar()->setValue(glide_target_);
    actions_.thumbs_scroll_done(gen);
    if (animating_gen_ == gen) animating_gen_ = 0;
}

void ThumbnailsPanelView::set_active(bool active) {
    if (active == active_) return;
    if (!active) {
        finish_glide();  // reported once, not again when the page returns
        active_ = false;
        report_timer_->cancel();
        range_.reset();
        animating_gen_ = 0;
        last_centered_ = -1;
        return;
    }
    active_ = true;
    strip_stale_ = true;  // what changed while off screen
    read_visible_range();
    follow_scroll();
}

void ThumbnailsPanelView::resizeEvent(QResizeEvent* event) {
    PanelFrame::resizeEvent(event);
    handle_->setGeometry(kShadow + static_cast<int>(std::lround(g_.width)) + handle_->outset() - handle_->width(),
                         kShadow, handle_->width(), std::max(height() - 2 * kShadow, 0));
    handle_->raise();
}

bool ThumbnailsPanelView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == strip_->viewport() && event->type() == QEvent::Resize) {
        strip_stale_ = true;
        read_visible_range();
    }
    return PanelFrame::eventFilter(watched, event);
}

}  // namespace kz::shell
