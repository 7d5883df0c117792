#include "shell/panels/inspector_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/overlays/symbols.h"
#include "shell/overlays/text_style.h"
#include "shell/panels/markdown.h"
#include "shell/panels/markdown_view.h"

namespace kz::shell {
namespace {

constexpr int kSegMargin = 6;
constexpr int kTrackPad = 2;
constexpr int kHeaderHeight = 36;
constexpr int kLabelColumn = 116;
constexpr qreal kLeastScroll = 140;
constexpr double kMinWidth = 260;
constexpr int kShadow = PanelFrame::kShadowMargin;
constexpr int kPadX = 16;
constexpr int kPadY = 14;
constexpr int kRowSpacing = 8;
constexpr int kValueGap = 10;
constexpr int kHeadlineTop = 4;
// Lists up to this long are built whole; longer ones build the rows near the view as it scrolls.
constexpr std::size_t kEagerRows = 64;
// Rows let go of that are kept for reuse, at most.
constexpr std::size_t kSpareRows = 64;

// A row's widget shape off the Describe tab: the kinds row_view builds alike.
int row_shape(const InspectorRow& row) { return row.kind == 0 || row.kind == 1 || row.kind == 3 ? row.kind : 4; }

// The labels of a row's widget, in the order row_view made them: the widget itself when it is one.
std::vector<QLabel*> row_labels(QWidget* view) {
    if (auto* label = qobject_cast<QLabel*>(view)) return {label};
    const auto labels = view->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    return {labels.begin(), labels.end()};
}
enum { kHeadline = 0, kCallout = 1 };

// A row's text as shown: long texts are clipped for the layout's sake (the core keeps them whole).
QString qs(std::string_view s) {
    const std::string shown = clip_for_display(s);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QColor secondary_of(const QWidget* w) { return panel_secondary(palette_is_dark(w->palette())); }

void set_text_colour(QWidget* w, QColor colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::ButtonText, colour);
    w->setPalette(pal);
}

// The rounded track behind the tab segments: the text colour at 10 %.
class TabTrack final : public QWidget {
public:
    explicit TabTrack(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.10f);
        const qreal r = 18 - kSegMargin;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, fill);
    }
};

// The scroll area's content: the panel places the rows in it and reports its height for a width.
class RowsCanvas final : public QWidget {
public:
    RowsCanvas(std::function<int(int)> height_for, std::function<void()> resized)
        : height_for_(std::move(height_for)), resized_(std::move(resized)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return height_for_(w); }
    QSize sizeHint() const override { return {width(), height_for_(width())}; }

protected:
    void resizeEvent(QResizeEvent*) override { resized_(); }

private:
    std::function<int(int)> height_for_;
    std::function<void()> resized_;
};

// A row text's width on one line when it is short printable ASCII, from per-character advances;
// -1 for any other text, which is measured in full.
float natural_width(std::string_view text, const std::array<float, 95>& advances) {
    if (text.empty() || text.size() > 400) return -1;
    float w = 0;
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e) return -1;
        w += advances[static_cast<std::size_t>(c - 0x20)];
    }
    return w;
}

const char* copy_action_of(std::int64_t tab) {
    if (tab == 2) return "copy_description";
    if (tab == 1) return "copy_text";
    return "copy_image_details";
}

QString copy_help_of(std::int64_t tab) {
    if (tab == 2) return QStringLiteral("Copy description");
    if (tab == 1) return QStringLiteral("Copy all text");
    return QStringLiteral("Copy details");
}

}  // namespace

InspectorTabButton::InspectorTabButton(const QString& title, std::string_view symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeaderHeight - 2 * kSegMargin - 2 * kTrackPad);
}

void InspectorTabButton::set_selected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

void InspectorTabButton::set_symbol_shown(bool shown) {
    if (shown == symbol_shown_) return;
    symbol_shown_ = shown;
    updateGeometry();
    update();
}

QSize InspectorTabButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int symbol = symbol_shown_ ? fm.height() + 4 : 0;
    return {fm.horizontalAdvance(text()) + symbol + 12, height()};
}

void InspectorTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = selected_ ? QColor(Qt::white) : secondary_of(this);
    if (selected_) {
        const qreal r = 18 - kSegMargin - kTrackPad;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), r, r);
        p.fillPath(path, palette().color(QPalette::Highlight));
    }
    const QFontMetrics fm(font());
    const int icon = symbol_shown_ ? std::min(fm.height(), height() - 4) : 0;
    const int gap = symbol_shown_ ? 4 : 0;
    // Whole pixels above the text's fractional width, or eliding would cut a text that fits.
    const int natural = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    const int text_w = std::min(natural, std::max(width() - icon - gap - 8, 0));
    const int total = icon + gap + text_w;
    int x = (width() - total) / 2;
    if (symbol_shown_) {
        const QPixmap pm = symbol_pixmap(symbol_, icon, devicePixelRatioF(), colour);
        p.drawPixmap(QPoint(x, (height() - icon) / 2), pm);
        x += icon + gap;
    }
    p.setPen(colour);
    p.setFont(font());
    p.drawText(QRect(x, 0, text_w, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(text(), Qt::ElideRight, text_w));
}

InspectorPanelView::InspectorPanelView(ObservedState& state, Actions actions, QWidget* parent)
    : PanelFrame(18, state.panel_opacity.get(), parent), state_(state), actions_(std::move(actions)) {
    setObjectName("inspector_panel");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);  // the frame keeps the shadow margin itself

    auto* header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kSegMargin, 0, 8, 0);
    row->setSpacing(10);
    auto* track = new TabTrack(header);
    track->setFixedHeight(kHeaderHeight - 2 * kSegMargin);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(kTrackPad, kTrackPad, kTrackPad, kTrackPad);
    segments->setSpacing(2);
    const struct {
        const char* title;
        std::string_view symbol;
    } tabs[] = {{"Details", "info.circle"}, {"Text", "text.viewfinder"}, {"Describe", "sparkles"}};
    const QFont callout = text_font(font(), TextStyle::Callout);
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        auto* tab = new InspectorTabButton(QString::fromLatin1(tabs[i].title), tabs[i].symbol, track);
        tab->setFont(callout);
        // Every click asks the core, also for the tab already shown.
        connect(tab, &QAbstractButton::clicked, this, [this, i] {
            if (actions_.show_tab) actions_.show_tab(static_cast<std::uint8_t>(i));
        });
        segments->addWidget(tab, 1);
        tabs_[i] = tab;
    }
    row->addWidget(track, 1);

    copy_ = new QToolButton(header);
    copy_->setAutoRaise(true);
    copy_->setCursor(Qt::ArrowCursor);
    copy_->setFocusPolicy(Qt::NoFocus);
    copy_->setIconSize(QSize(16, 16));
    connect(copy_, &QToolButton::clicked, this, [this] { copy_tab(); });
    row->addWidget(copy_);
    close_ = new PanelCloseButton(
        [this] {
            if (actions_.close) actions_.close();
        },
        QStringLiteral("Close"), header);
    row->addWidget(close_);
    column->addWidget(header);
    column->addWidget(new PanelDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    content_ = new RowsCanvas([this](int w) { return content_height(w); }, [this] { place_rows(); });
    content_->setAutoFillBackground(false);
    scroll_->setWidget(content_);
    content_->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_rows(); });
    column->addWidget(scroll_);

    // Rows are measured in these (hidden) labels' fonts, the same labels the rows are built from.
    const TextStyle styles[] = {TextStyle::Headline, TextStyle::Callout};
    for (std::size_t i = 0; i < measure_.size(); ++i) {
        measure_[i] = make_text_label(QStringLiteral("Xg"), false, text_font(font(), styles[i]), this);
        measure_[i]->hide();
        one_line_[i] = measure_[i]->heightForWidth(10000);
        const QFontMetricsF metrics(measure_[i]->font());
        for (std::size_t c = 0; c < advances_[i].size(); ++c)
            advances_[i][c] = static_cast<float>(metrics.horizontalAdvance(QChar(static_cast<char16_t>(0x20 + c))));
    }

    handle_ = new ResizeHandle({[this] { return std::min<double>(max_width_, state_.inspector_width.get()); },
                                [this](double w) { state_.inspector_width.set(w); },
                                [this](bool on) {
                                    if (actions_.resize_cursor) actions_.resize_cursor(on);
                                }},
                               kMinWidth, max_width_, -1, 12, 5, this);

    copy_timer_.setSingleShot(true);
    copy_timer_.setInterval(kCopyConfirmMs);
    connect(&copy_timer_, &QTimer::timeout, this, [this] { end_copy_confirmation(); });

    const auto watch = [this](auto& property, std::function<void()> fn) {
        const int id = property.watch(std::move(fn));
        unwatch_.push_back([&property, id] { property.unwatch(id); });
    };
    watch(state_.inspector_rows, [this] { rebuild_rows(); });
    watch(state_.inspector_tab, [this] {
        refresh_tabs();
        refresh_copy_button();
        rebuild_rows();
    });
    watch(state_.inspector_width, [this] { relayout_panel(); });
    watch(state_.panel_opacity, [this] { set_opacity(state_.panel_opacity.get()); });
    refresh_tabs();
    refresh_copy_button();
    rebuild_rows();
}

InspectorPanelView::~InspectorPanelView() {
    for (auto& unwatch : unwatch_) unwatch();
}

void InspectorPanelView::set_room(qreal max_width, qreal max_height) {
    if (max_width == max_width_ && max_height == max_height_) return;
    max_width_ = std::max<qreal>(max_width, 1);
    max_height_ = max_height;
    relayout_panel();
}

int InspectorPanelView::panel_width() const { return width_; }
int InspectorPanelView::scroll_height() const { return scroll_height_; }

QSize InspectorPanelView::sizeHint() const {
    return {width_ + 2 * kShadow, kHeaderHeight + 1 + scroll_height_ + 2 * kShadow};
}

void InspectorPanelView::relayout_panel() {
    const double w = std::min<double>(max_width_, state_.inspector_width.get());
    width_ = std::max(static_cast<int>(std::lround(w)), 1);
    for (InspectorTabButton* tab : tabs_) tab->set_symbol_shown(w >= 300);
    handle_->set_range(kMinWidth, max_width_);
    const qreal room = std::max<qreal>(max_height_ - kChromeHeight, kLeastScroll);
    const int content = content_height(width_);
    const int height = static_cast<int>(std::lround(content > 0 ? std::min<qreal>(room, content) : room));
    const bool changed = height != scroll_height_ || width() != width_ + 2 * kShadow;
    scroll_height_ = height;
    scroll_->setFixedHeight(scroll_height_);
    setFixedWidth(width_ + 2 * kShadow);
    if (changed) updateGeometry();
}

void InspectorPanelView::resizeEvent(QResizeEvent* event) {
    PanelFrame::resizeEvent(event);
    // The drag strip lies over the leading edge, reaching `outset` beyond it.
    handle_->setGeometry(kShadow - handle_->outset(), kShadow, handle_->width(), std::max(height() - 2 * kShadow, 0));
    handle_->raise();
}

bool InspectorPanelView::eventFilter(QObject* watched, QEvent* event) {
    // Rows measured by their widgets (Describe, the empty note) follow those widgets' changes.
    if (watched == content_ && event->type() == QEvent::LayoutRequest && (describe_ || shown_rows_.empty())) {
        heights_.clear();
        if (lay_out_rows(content_->width())) place_rows();
        relayout_panel();
    }
    return PanelFrame::eventFilter(watched, event);
}

void InspectorPanelView::refresh_tabs() {
    const std::int64_t tab = state_.inspector_tab.get();
    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->set_selected(static_cast<std::int64_t>(i) == tab);
}

void InspectorPanelView::refresh_copy_button() {
    const QColor colour = copied_ ? QColor(52, 199, 89) : secondary_of(this);
    copy_->setIcon(symbol_icon(copied_ ? "checkmark" : "doc.on.doc", colour));
    copy_->setToolTip(copy_help_of(state_.inspector_tab.get()));
    copy_->setEnabled(!copied_);
}

void InspectorPanelView::copy_tab() {
    if (copied_) return;  // the button waits out its confirmation
    if (actions_.menu_action) actions_.menu_action(copy_action_of(state_.inspector_tab.get()));
    copied_ = true;
    refresh_copy_button();
    copy_timer_.start();
}

void InspectorPanelView::end_copy_confirmation() {
    copy_timer_.stop();
    copied_ = false;
    refresh_copy_button();
}

QWidget* InspectorPanelView::row_view(const InspectorRow& row, bool describe) {
    const QFont callout = text_font(font(), TextStyle::Callout);
    const QColor secondary = secondary_of(this);
    switch (row.kind) {
        case 0: {
            auto* box = new QWidget(content_);
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 4, 0, 0);
            line->setSpacing(8);
            line->addWidget(make_text_label(qs(row.a), false, text_font(font(), TextStyle::Headline), box), 1);
            if (describe) {
                line->addSpacing(8);
                auto* ask = new QToolButton(box);
                ask->setObjectName("ask");
                ask->setAutoRaise(true);
                ask->setCursor(Qt::ArrowCursor);
                ask->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
                ask->setText(QStringLiteral("Ask"));
                ask->setFont(callout);
                ask->setToolTip(QStringLiteral("Ask a question about this image"));
                const QColor accent = palette().color(QPalette::Highlight);
                ask->setIcon(symbol_icon("questionmark.circle", accent));
                set_text_colour(ask, accent);
                connect(ask, &QToolButton::clicked, this, [this] {
                    if (actions_.menu_action) actions_.menu_action("ask_image");
                });
                line->addWidget(ask, 0, Qt::AlignTop);
            }
            return box;
        }
        case 1: {
            auto* box = new QWidget(content_);
            auto* line = new QHBoxLayout(box);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(10);
            QLabel* label = make_text_label(qs(row.a), false, callout, box);
            label->setFixedWidth(kLabelColumn);
            set_text_colour(label, secondary);
            line->addWidget(label, 0, Qt::AlignTop);
            line->addWidget(make_text_label(qs(row.b), false, callout, box), 1, Qt::AlignTop);
            return box;
        }
        case 3: {
            QLabel* label = make_text_label(qs(row.a), false, callout, content_);
            set_text_colour(label, secondary);
            return label;
        }
        case 4: return make_text_label(qs(row.a), false, callout, content_);
        default: break;
    }
    // Body text, and any kind this panel does not know: Markdown on Describe, literal elsewhere.
    if (describe) {
        auto* view = new MarkdownBlocksView(content_);
        view->setFont(font());
        view->set_text(row.a);
        return view;
    }
    return make_text_label(qs(row.a), false, callout, content_);
}

void InspectorPanelView::rebuild_rows() {
    setUpdatesEnabled(false);
    for (RowSlot& slot : slots_) delete slot.view;
    slots_.clear();
    for (auto& [shape, spares] : spare_rows_)
        for (QWidget* view : spares) delete view;
    spare_rows_.clear();
    heights_.clear();
    laid_width_ = -1;
    placed_width_ = -1;
    shown_rows_ = state_.inspector_rows.get();
    describe_ = state_.inspector_tab.get() == 2;
    if (shown_rows_.empty()) {
        QLabel* none = make_text_label(QStringLiteral("Nothing to show"), false,
                                       text_font(font(), TextStyle::Callout), content_);
        none->setObjectName("nothing");
        set_text_colour(none, secondary_text(palette()));
        slots_.push_back({0, 0, none});
        none->show();
    } else {
        slots_.resize(shown_rows_.size());
        // One line's width does not depend on the panel's: measured once for every width laid out.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const InspectorRow& row = shown_rows_[i];
            const std::size_t style = row.kind == 0 ? kHeadline : kCallout;
            slots_[i].natural = {natural_width(row.a, advances_[style]), natural_width(row.b, advances_[kCallout])};
        }
        // Describe's rows are measured by their own widgets, so they are built at once, as short lists are.
        if (describe_ || shown_rows_.size() <= kEagerRows)
            for (std::size_t i = 0; i < slots_.size(); ++i) build_row(i);
    }
    setUpdatesEnabled(true);
    content_->updateGeometry();
    relayout_panel();
    place_rows();
}

void InspectorPanelView::build_row(std::size_t i) {
    RowSlot& slot = slots_[i];
    if (slot.view) return;
    slot.view = reuse_row(shown_rows_[i]);
    if (!slot.view) slot.view = row_view(shown_rows_[i], describe_);
    if (placed_width_ >= 0) slot.view->setGeometry(kPadX, slot.top, std::max(placed_width_ - 2 * kPadX, 0), slot.height);
    slot.view->show();
}

void InspectorPanelView::release_row(RowSlot& slot, int shape) {
    auto& spares = spare_rows_[shape];
    if (spares.size() >= kSpareRows) {
        delete slot.view;
    } else {
        slot.view->hide();
        for (QLabel* label : row_labels(slot.view)) label->clear();
        spares.push_back(slot.view);
    }
    slot.view = nullptr;
}

QWidget* InspectorPanelView::reuse_row(const InspectorRow& row) {
    if (describe_) return nullptr;
    const auto it = spare_rows_.find(row_shape(row));
    if (it == spare_rows_.end() || it->second.empty()) return nullptr;
    QWidget* view = it->second.back();
    it->second.pop_back();
    const std::vector<QLabel*> labels = row_labels(view);
    if (!labels.empty()) labels[0]->setText(qs(row.a));
    if (labels.size() > 1) labels[1]->setText(qs(row.b));
    return view;
}

int InspectorPanelView::text_height(int style, float natural, std::string_view text, int width) const {
    // Room to spare for kerning: a text that only just fits is measured as the label would wrap it.
    if (natural >= 0 && natural * 1.03f + 2 <= static_cast<float>(width)) return one_line_[static_cast<std::size_t>(style)];
    QLabel* label = measure_[static_cast<std::size_t>(style)];
    label->setText(qs(text));
    return label->heightForWidth(std::max(width, 1));
}

int InspectorPanelView::row_height(std::size_t i, int width) const {
    const RowSlot& slot = slots_[i];
    if (describe_ || shown_rows_.empty())
        return slot.view->hasHeightForWidth() ? slot.view->heightForWidth(width) : slot.view->sizeHint().height();
    // The same measures as the widgets row_view builds: a headline under a 4-point top margin, a
    // label column beside its value, or one line of text across.
    const InspectorRow& row = shown_rows_[i];
    switch (row.kind) {
        case 0: return kHeadlineTop + text_height(kHeadline, slot.natural[0], row.a, width);
        case 1:
            return std::max(text_height(kCallout, slot.natural[0], row.a, kLabelColumn),
                            text_height(kCallout, slot.natural[1], row.b, std::max(width - kLabelColumn - kValueGap, 0)));
        default: return text_height(kCallout, slot.natural[0], row.a, width);
    }
}

// Lays the rows out for a content `width`; whether any row moved or changed its height.
bool InspectorPanelView::lay_out_rows(int width) {
    if (width == laid_width_ && heights_.contains(width)) return false;
    const int inner = std::max(width - 2 * kPadX, 0);
    bool changed = width != laid_width_;
    int y = kPadY;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Rows sit 8 apart; a kind-4 line sits right under the row above it.
        if (i > 0 && shown_rows_[i].kind != 4) y += kRowSpacing;
        const int h = row_height(i, inner);
        changed = changed || slots_[i].top != y || slots_[i].height != h;
        slots_[i].top = y;
        slots_[i].height = h;
        y += h;
    }
    laid_width_ = width;
    heights_[width] = y + kPadY;
    return changed;
}

int InspectorPanelView::content_height(int width) {
    if (const auto it = heights_.find(width); it != heights_.end()) return it->second;
    const int laid = laid_width_;
    lay_out_rows(width);
    const int height = heights_[width];
    if (laid >= 0 && laid != width) lay_out_rows(laid);  // the rows stay where they are shown
    return height;
}

void InspectorPanelView::place_rows() {
    const int width = content_->width();
    if (slots_.empty() || width <= 0) return;
    if (lay_out_rows(width) || placed_width_ != width) {
        const int inner = std::max(width - 2 * kPadX, 0);
        for (const RowSlot& slot : slots_)
            if (slot.view) slot.view->setGeometry(kPadX, slot.top, inner, slot.height);
        placed_width_ = width;
    }
    const int top = scroll_->verticalScrollBar()->value();
    const int view = std::max(scroll_->viewport()->height(), 1);
    // Long lists let go of the rows two views away, except a row holding a selection; those rows are
    // let go of first, so that the rows coming into view can take their widgets.
    if (!describe_ && slots_.size() > kEagerRows) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            RowSlot& slot = slots_[i];
            if (!slot.view || (slot.top + slot.height >= top - 2 * view && slot.top <= top + 3 * view)) continue;
            bool selected = false;
            for (const QLabel* label : row_labels(slot.view)) selected = selected || label->hasSelectedText();
            if (selected) continue;
            release_row(slot, row_shape(shown_rows_[i]));
        }
    }
    // The rows from half a view above to half a view below the visible part.
    const auto first = std::partition_point(slots_.begin(), slots_.end(), [&](const RowSlot& slot) {
        return slot.top + slot.height < top - view / 2;
    });
    for (auto it = first; it != slots_.end() && it->top <= top + view + view / 2; ++it)
        build_row(static_cast<std::size_t>(it - slots_.begin()));
}

}  // namespace kz::shell
