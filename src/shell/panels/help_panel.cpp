/*
 * Shows the shortcut sections in a scroll area under a header and makes the panel as tall as they
 * need, up to the room it is given. A change of the watched sections runs rebuild, which replaces
 * the section widgets. That, set_room and layout requests from the content all lead to
 * relayout_panel, which fixes the scroll area's height, the value sizeHint builds on. A label's
 * lines, and so a row's height, depend on its width, which is why the content is measured through
 * height-for-width and not by size hints.
 */
#include "shell/panels/help_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/overlays/text_style.h"

namespace kz::shell {
namespace {

constexpr int kShadow = PanelFrame::kShadowMargin;
// Floor for the room, not for the panel: content shorter than this still gets a shorter scroll
// area.
constexpr qreal kLeastScroll = 160;
constexpr int kBandOverhang = 8;  // the title's band reaches this far into the side insets

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A section's title on its tinted band: the text colour at 10 %, corners of 6.
class TitleBand final : public QLabel {
public:
    TitleBand(const QString& title, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setText(title);
        setFont(text_font(font(), TextStyle::Headline));
        setContentsMargins(kBandOverhang, 4, kBandOverhang, 4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // This painter must end with the block, because QLabel::paintEvent opens its own on
            // the same widget and Qt allows one active painter per device. The band comes first so
            // that the text lies on top of it.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.10f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            p.fillPath(path, fill);
        }
        QLabel::paintEvent(event);
    }
};

QWidget* item_row(const HelpItem& item, QWidget* parent) {
    auto* row_widget = new QWidget(parent);
    // columns_of finds the rows by this name among a column's direct children, so a wrapper around
    // the row would hide it there.
    row_widget->setObjectName("help_item");
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new ShrinkingLabel(qs(item.label), row_widget);
    label->setObjectName("help_label");
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addSpacing(10 - 8);  // at least 10 between the label and the key caps
    row->addStretch(1);
    auto* keys = new ShortcutView(row_widget);
    keys->set_shortcut(item.shortcut);
    keys->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // the key caps stay whole; the label gives way
    row->addWidget(keys, 0, Qt::AlignVCenter);
    return row_widget;
}

QWidget* section_view(const HelpSection& section, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("help_section");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    column->addWidget(new TitleBand(qs(section.title), box));
    // A section without items is just its band; columns_of then finds neither side and returns two
    // empty lists.
    if (section.items.empty()) return box;
    auto* columns_widget = new QWidget(box);
    columns_widget->setObjectName("help_columns");
    auto* columns = new QHBoxLayout(columns_widget);
    columns->setContentsMargins(kBandOverhang, 0, kBandOverhang, 0);
    columns->setSpacing(28);
    // An odd item goes to the left: 5 items give (5 + 1) / 2 = 3 on the left and 2 on the right. A
    // single item leaves the right column empty, but that column still takes its share of the
    // width.
    const std::size_t left_count = (section.items.size() + 1) / 2;
    for (int side = 0; side < 2; ++side) {
        auto* side_widget = new QWidget(columns_widget);
        side_widget->setObjectName(side == 0 ? "left" : "right");
        auto* list = new QVBoxLayout(side_widget);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        const std::size_t begin = side == 0 ? 0 : left_count;
        const std::size_t end = side == 0 ? left_count : section.items.size();
        for (std::size_t i = begin; i < end; ++i) list->addWidget(item_row(section.items[i], side_widget));
        list->addStretch(1);
        columns->addWidget(side_widget, 1, Qt::AlignTop);
    }
    column->addWidget(columns_widget);
    return box;
}

}  // namespace

ShrinkingLabel::ShrinkingLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);  // a second line when the text wraps
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
}

QFont ShrinkingLabel::scaled_font(qreal scale) const {
    QFont f = font();
    if (scale != 1) f.setPointSizeF(f.pointSizeF() * scale);
    return f;
}

// Judged by the full-size text alone: 108 wide in a width of 100 gives 0.9 and then fits at about
// 97, while 130 also gives 0.9, is still about 117, and is left to lines_at to wrap.
qreal ShrinkingLabel::scale_at(int width) const {
    return QFontMetrics(font()).horizontalAdvance(text_) <= width ? 1.0 : 0.9;
}

QStringList ShrinkingLabel::lines_at(int width) const {
    const qreal scale = scale_at(width);
    if (scale == 1.0) return {text_};
    const QFontMetrics fm(scaled_font(scale));
    if (fm.horizontalAdvance(text_) <= width) return {text_};
    // Word by word: a line takes words while they fit; a word wider than the width alone is cut.
    QStringList lines;
    QString line;
    for (const QString& word : text_.split(QChar(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QChar(' ') + word;
        // The first word of a line is taken whatever its width, so an overlong word gets a line to
        // itself and is elided when that line is stored.
        if (line.isEmpty() || fm.horizontalAdvance(longer) <= width) {
            line = longer;
            continue;
        }
        lines.push_back(fm.elidedText(line, Qt::ElideRight, width));
        line = word;
    }
    // Stores the line still being filled. A text of nothing but spaces yields no words, and the
    // second test then adds one empty line, so the list always has an entry.
    if (!line.isEmpty() || lines.isEmpty()) lines.push_back(fm.elidedText(line, Qt::ElideRight, width));
    return lines;
}

qreal ShrinkingLabel::shown_scale() const { return scale_at(width()); }

QString ShrinkingLabel::shown_text() const { return lines_at(width()).join(QChar('\n')); }

int ShrinkingLabel::heightForWidth(int width) const {
    const int lines = static_cast<int>(lines_at(width).size());
    // A single line keeps the full-size font's height even when shown at 0.9, so shrinking alone
    // does not change the row's height. Several lines occur only at 0.9, hence the fixed factor
    // below.
    if (lines <= 1) return QFontMetrics(font()).height();
    return lines * QFontMetrics(scaled_font(0.9)).lineSpacing();
}

QSize ShrinkingLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_), fm.height()};
}

QSize ShrinkingLabel::minimumSizeHint() const {
    const QFontMetrics fm(scaled_font(0.9));
    // The label may be squeezed to three ellipses' width, or to its whole text if that is
    // narrower, before the layout runs out of give.
    return {std::min(fm.horizontalAdvance(text_), fm.horizontalAdvance(QStringLiteral("\u2026")) * 3),
            QFontMetrics(font()).height()};
}

void ShrinkingLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(scaled_font(shown_scale()));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

HelpPanelView::HelpPanelView(ObservedState& state, std::function<void()> on_close, QWidget* parent)
    : PanelFrame(18, 1.0, parent), state_(state), on_close_(std::move(on_close)) {
    setObjectName("help_panel");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);  // the frame keeps the shadow margin itself
    column->addWidget(new PanelHeader(QStringLiteral("Keyboard Shortcuts"), QStringLiteral("Close (?)"), [this] {
        if (on_close_) on_close_();
    }, this));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent, since setWidget hands it to the scroll area, which owns it from then
    // on.
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    stack_ = new QVBoxLayout(content_);
    // The band's own inset makes up the difference: 18 - 8 = 10 here plus 8 inside puts titles and
    // rows at 18.
    stack_->setContentsMargins(18 - kBandOverhang, 14, 18 - kBandOverhang, 14);
    stack_->setSpacing(20);
    scroll_->setWidget(content_);
    content_->installEventFilter(this);
    column->addWidget(scroll_);
    setFixedWidth(kWidth + 2 * kShadow);
    watch_id_ = state_.help_sections.watch([this] { rebuild(); });
    rebuild();
}

// The watch callback holds `this`, so it must be gone before the panel is.
HelpPanelView::~HelpPanelView() { state_.help_sections.unwatch(watch_id_); }

void HelpPanelView::set_room(qreal, qreal max_height) {
    if (max_height == max_height_) return;
    max_height_ = max_height;
    relayout_panel();
}

QSize HelpPanelView::sizeHint() const { return {kWidth + 2 * kShadow, 36 + 1 + scroll_height_ + 2 * kShadow}; }

std::vector<QWidget*> HelpPanelView::sections() const {
    std::vector<QWidget*> out;
    // The stretch that rebuild puts last has no widget and is passed over.
    for (int i = 0; i < stack_->count(); ++i)
        if (QWidget* w = stack_->itemAt(i)->widget()) out.push_back(w);
    return out;
}

std::pair<std::vector<QWidget*>, std::vector<QWidget*>> HelpPanelView::columns_of(QWidget* section) {
    std::pair<std::vector<QWidget*>, std::vector<QWidget*>> out;
    const auto rows_of = [](QWidget* side) {
        std::vector<QWidget*> rows;
        if (!side) return rows;
        for (QWidget* w : side->findChildren<QWidget*>("help_item", Qt::FindDirectChildrenOnly)) rows.push_back(w);
        return rows;
    };
    out.first = rows_of(section->findChild<QWidget*>("left"));
    out.second = rows_of(section->findChild<QWidget*>("right"));
    return out;
}

bool HelpPanelView::eventFilter(QObject* watched, QEvent* event) {
    // This cannot go round in circles: relayout_panel returns early once the height has settled.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) relayout_panel();
    return PanelFrame::eventFilter(watched, event);
}

void HelpPanelView::rebuild() {
    setUpdatesEnabled(false);
    // takeAt hands over the layout item but deleting that leaves its widget alive, so both are
    // deleted; for the closing stretch the widget is null, which delete accepts.
    while (QLayoutItem* item = stack_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const HelpSection& section : state_.help_sections.get()) {
        QWidget* view = section_view(section, content_);
        stack_->addWidget(view);
        view->show();  // now, not when the layout's queued show comes: the height is measured below
    }
    stack_->addStretch(1);
    setUpdatesEnabled(true);
    relayout_panel();
}

void HelpPanelView::relayout_panel() {
    // With a max height of 600 the room is 600 - 38 = 562: content of 300 gets 300, content of 900
    // gets 562 and scrolls. A max height of 150 would leave 112 and is raised to 160.
    const qreal room = std::max<qreal>(max_height_ - kChromeHeight, kLeastScroll);
    // Rows whose labels take two lines at the panel's width are that much taller.
    const int content = stack_->totalHeightForWidth(kWidth);
    const int height = static_cast<int>(std::lround(content > 0 ? std::min<qreal>(room, content) : room));
    // The second test matters on the first call, when scroll_height_ already holds its initial
    // value but the scroll area has not been fixed to it.
    if (height == scroll_height_ && scroll_->height() == height) return;
    scroll_height_ = height;
    scroll_->setFixedHeight(scroll_height_);
    updateGeometry();
}

}  // namespace kz::shell
