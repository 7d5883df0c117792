/*
 * Shows the current tab's rows under a header of tab buttons and lets the user resize the panel,
 * copy the tab and select text. Watched state feeds rebuild_rows, which keeps a copy of the rows
 * with a slot for each; lay_out_rows then gives the slots their tops and heights for one width,
 * and painting, hit testing and placing read them from there. On Describe the rows are widgets,
 * while on the other tabs they are painted on the canvas from text layouts made on demand. A press
 * on painted text puts one shared selectable label over it and forwards the mouse to that label.
 * Positions count only for laid_width_, which is negative until a layout has run.
 */
#include "shell/panels/inspector_panel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"
#include "shell/panels/markdown.h"
#include "shell/panels/markdown_view.h"

namespace kz::shell {
namespace {

// Insets of the nested tab shapes, frame to track and track to button. A header of 36 gives a
// track of 36 - 12 = 24 and buttons of 24 - 4 = 20, while the corner radii go from 18 to 12 to 10,
// so the curves stay parallel.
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
// row_view has this 10 and the headline's 4 as plain numbers in its layouts, so a change here
// needs the same change there to keep widget rows and painted rows alike.
constexpr int kValueGap = 10;
constexpr int kHeadlineTop = 4;
// Painted lists longer than this keep text layouts only for the rows near the view.
constexpr std::size_t kKeptLayouts = 64;

// Indexes into measure_, one_line_, advances_ and natural; the order must match the `styles` table
// in the constructor.
enum { kHeadline = 0, kCallout = 1 };

// A row's text as shown: long texts are clipped for the layout's sake (the core keeps them whole).
QString qs(std::string_view s) {
    const std::string shown = clip_for_display(s);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QColor secondary_of(const QWidget* w) { return panel_secondary(palette_is_dark(w->palette())); }

// Labels draw with WindowText and tool buttons with ButtonText; setting both lets one helper serve
// either.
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

// The scroll area's content: the panel places the rows in it (or paints them on it) and reports its
// height for a width.
class RowsCanvas final : public QWidget {
public:
    // The canvas calls these without testing them, so all four must be set.
    struct Hooks {
        std::function<int(int)> height_for;
        std::function<void()> resized;
        std::function<void(QPainter&, const QRect&)> paint;
        std::function<bool(QEvent*)> input;  // mouse and context menu events; whether they were taken
    };
    explicit RowsCanvas(Hooks hooks) : hooks_(std::move(hooks)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Without tracking, moves arrive only while a button is down, and canvas_event could not
        // show the I-beam over text on a plain hover.
        setMouseTracking(true);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return hooks_.height_for(w); }
    QSize sizeHint() const override { return {width(), hooks_.height_for(width())}; }

protected:
    void resizeEvent(QResizeEvent*) override { hooks_.resized(); }
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        hooks_.paint(painter, event->rect());
    }
    bool event(QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::MouseButtonRelease:
            case QEvent::ContextMenu:
                if (hooks_.input(event)) return true;
                break;
            default: break;
        }
        return QWidget::event(event);
    }

private:
    Hooks hooks_;
};

// A text as a label shows it in plain text: a line feed starts a new line.
QString shown_lines(std::string_view s) {
    QString text = qs(s);
    // QTextLayout does not end a line at a line feed but does at a line separator. The labels used
    // for measuring handle line feeds themselves, so both come to the same lines.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// A detail row's label as its column shows it: a line may break where a word of joined capitalised
// parts turns from a small letter to a capital ("Components|Configuration"), so that a tag name wider
// than the column wraps inside it instead of running into its value. The copy chord on a selection
// copies the text without the break marks (make_text_label).
QString with_label_breaks(const QString& text) {
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0 && text[i].isUpper() && text[i - 1].isLower()) out += QChar(0x200B);  // zero-width space
        out += text[i];
    }
    return out;
}

// Lays `text` out as a word-wrapping label of `width` does, top-left aligned; its height.
int lay_out_text(QTextLayout& layout, int width) {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's height is read, since it decides which text
        // the line holds. The sum stays fractional until the end, so rounding does not add up over
        // many lines.
        line.setLineWidth(width);
        line.setPosition({0, y});
        y += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(y));
}

// A row text's width on one line when it is short printable ASCII, from per-character advances;
// -1 for any other text, which is measured in full.
float natural_width(std::string_view text, const std::array<float, 95>& advances) {
    if (text.empty() || text.size() > 400) return -1;
    float w = 0;
    for (const char c : text) {
        // Bytes of a multi-byte UTF-8 character fail here whether char is signed (below 0x20) or
        // not (above 0x7e). Line feeds fail as well, which matters because they would need more
        // than one line.
        if (c < 0x20 || c > 0x7e) return -1;
        w += advances[static_cast<std::size_t>(c - 0x20)];
    }
    return w;
}

// Tabs are numbered as in the constructor's table: 0 Details, 1 Text, 2 Describe. A number outside
// these is treated as Details, here and in copy_help_of.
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
    // Clicking a tab leaves the keyboard focus where it was.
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
    // The symbol is part of sizeHint, so the layout has to be told as well; a change of selection
    // alters the colours alone and needs just a repaint.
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
    // Icon, gap and text are centred as one group, and the text gives way first. In a width of 100
    // with an icon of 14 and a gap of 4, the text may take 74; one 50.3 wide takes 51 + 1 = 52, so
    // the group is 70 wide, starts at 15, and its text starts at 33.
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
    // The position in this table is the tab number sent to show_tab and compared with
    // inspector_tab, so reordering it changes what a click asks for. The loop below runs over
    // tabs_, so both must have the same length.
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
    // The hooks call back into this panel, and each of them copes with being called before there
    // are any rows.
    content_ = new RowsCanvas({[this](int w) { return content_height(w); }, [this] { place_rows(); },
                               [this](QPainter& painter, const QRect& exposed) { paint_rows(painter, exposed); },
                               [this](QEvent* event) { return canvas_event(event); }});
    content_->setAutoFillBackground(false);
    // content_ has to be assigned by now: taking the widget can resize it, and the resize hook
    // runs place_rows, which reads content_. With no slots yet, that call returns at once.
    scroll_->setWidget(content_);
    content_->installEventFilter(this);
    // Scrolling moves no rows; place_rows is called for its last step, which drops the text
    // layouts of rows now far from the view.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_rows(); });
    column->addWidget(scroll_);

    // Rows are measured in these (hidden) labels' fonts, the same labels the rows are built from.
    const TextStyle styles[] = {TextStyle::Headline, TextStyle::Callout};
    for (std::size_t i = 0; i < measure_.size(); ++i) {
        measure_[i] = make_text_label(QStringLiteral("Xg"), false, text_font(font(), styles[i]), this);
        measure_[i]->hide();
        // 10000 is wide enough that the sample stays on one line, so this is the height
        // text_height returns for texts known to fit.
        one_line_[i] = measure_[i]->heightForWidth(10000);
        const QFontMetricsF metrics(measure_[i]->font());
        // One advance for each printable ASCII character, starting at the space: 'A' is 0x41 and
        // lands at index 0x21 = 33, where natural_width looks it up.
        for (std::size_t c = 0; c < advances_[i].size(); ++c)
            advances_[i][c] = static_cast<float>(metrics.horizontalAdvance(QChar(static_cast<char16_t>(0x20 + c))));
    }

    // The handle reads the width capped by the room, so a drag starts from the width on screen. A
    // drag writes only the state; the watch on inspector_width then runs relayout_panel.
    handle_ = new ResizeHandle({[this] { return std::min<double>(max_width_, state_.inspector_width.get()); },
                                [this](double w) { state_.inspector_width.set(w); },
                                [this](bool on) {
                                    if (actions_.resize_cursor) actions_.resize_cursor(on);
                                }},
                               kMinWidth, max_width_, -1, 12, 5, this);

    copy_timer_.setSingleShot(true);
    copy_timer_.setInterval(kCopyConfirmMs);
    connect(&copy_timer_, &QTimer::timeout, this, [this] { end_copy_confirmation(); });

    // Registers a callback and stores its removal for the destructor. The removal keeps a
    // reference to the property, so the state must outlive the panel.
    const auto watch = [this](auto& property, std::function<void()> fn) {
        const int id = property.watch(std::move(fn));
        unwatch_.push_back([&property, id] { property.unwatch(id); });
    };
    watch(state_.inspector_rows, [this] { rebuild_rows(); });
    // The copy button's tooltip depends on the tab, and so does whether rows are widgets or
    // painted, so a new tab needs all three even if the rows stay the same.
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
    // The callbacks hold `this`; once they are removed, a later change of the state cannot reach a
    // destroyed panel.
    for (auto& unwatch : unwatch_) unwatch();
}

void InspectorPanelView::set_room(qreal max_width, qreal max_height) {
    if (max_width == max_width_ && max_height == max_height_) return;
    // At least 1, so the widths worked out from it in relayout_panel stay positive.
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
    // The cap applies to the shown width alone and the state keeps the user's choice. With 400
    // stored and room for 350 the panel is 350 wide, and it returns to 400 when the room does.
    const double w = std::min<double>(max_width_, state_.inspector_width.get());
    width_ = std::max(static_cast<int>(std::lround(w)), 1);
    for (InspectorTabButton* tab : tabs_) tab->set_symbol_shown(w >= 300);
    handle_->set_range(kMinWidth, max_width_);
    // With a room of 500, content of 320 gets a scroll area of 320, while content of 900 gets 500
    // and scrolls. The floor keeps some rows in view when the space above the chrome runs out.
    const qreal room = std::max<qreal>(max_height_ - kChromeHeight, kLeastScroll);
    const int content = content_height(width_);
    const int height = static_cast<int>(std::lround(content > 0 ? std::min<qreal>(room, content) : room));
    // Compared before setFixedWidth below, which changes width() and would hide the difference.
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
    // The strip overlaps the header and the scroll area, so it must be on top to get the mouse
    // there.
    handle_->raise();
}

bool InspectorPanelView::eventFilter(QObject* watched, QEvent* event) {
    // Rows measured by their widgets (Describe, the empty note) follow those widgets' changes.
    if (watched == content_ && event->type() == QEvent::LayoutRequest && (describe_ || shown_rows_.empty())) {
        // The cached heights would make lay_out_rows return early at an unchanged width; dropping
        // them forces the widgets to be measured again.
        heights_.clear();
        if (lay_out_rows(content_->width())) place_rows();
        relayout_panel();
    }
    return PanelFrame::eventFilter(watched, event);
}

// The highlight follows the state and not the click, so a tab lights up once inspector_tab names
// it. A number that matches no tab leaves none selected.
void InspectorPanelView::refresh_tabs() {
    const std::int64_t tab = state_.inspector_tab.get();
    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->set_selected(static_cast<std::int64_t>(i) == tab);
}

void InspectorPanelView::refresh_copy_button() {
    const QColor colour = copied_ ? QColor(52, 199, 89) : secondary_of(this);
    // The colour is drawn into the icon, so a change of it shows only after this runs again.
    copy_->setIcon(symbol_icon(copied_ ? "checkmark" : "doc.on.doc", colour));
    copy_->setToolTip(copy_help_of(state_.inspector_tab.get()));
    copy_->setEnabled(!copied_);
}

void InspectorPanelView::copy_tab() {
    if (copied_) return;  // the button waits out its confirmation
    // The action's name depends on the tab shown at the click. The checkmark follows the request
    // at once; no result is read.
    if (actions_.menu_action) actions_.menu_action(copy_action_of(state_.inspector_tab.get()));
    copied_ = true;
    refresh_copy_button();
    copy_timer_.start();
}

void InspectorPanelView::end_copy_confirmation() {
    // Stopping the timer keeps a pending timeout from ending a later confirmation early when this
    // is called before time is up; after the timeout it does nothing.
    copy_timer_.stop();
    copied_ = false;
    refresh_copy_button();
}

// Makes the widget for one row, as a child of content_ that rebuild_rows later deletes through its
// slot. Kind 0 is a headline, 1 a label beside its value, 3 a text in the secondary colour and 4 a
// plain line; other kinds are body text. Only build_row calls it, so the painted tabs have to
// match these looks in text_rect, text_style and text_colour.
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
            QLabel* label = make_text_label(with_label_breaks(qs(row.a)), false, callout, box);
            // A fixed column lines up the values of neighbouring rows; long labels wrap inside it
            // at the break marks or between words.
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
    const std::vector<InspectorRow>& rows = state_.inspector_rows.get();
    const bool describe = state_.inspector_tab.get() == 2;
    // After the first build slots_ is never empty, since even an empty list has a slot for its
    // note. The first test therefore lets the first call through, when empty rows would equal the
    // empty shown_rows_.
    if (!slots_.empty() && describe == describe_ && rows == shown_rows_) return;  // the same rows again
    // A text being selected stays so while the rows refresh around it with that text in its place.
    const bool keep = editor_part_ >= 0 && !describe && editor_row_ < rows.size() &&
                      rows[editor_row_].kind == shown_rows_[editor_row_].kind &&
                      (editor_part_ == 0 ? rows[editor_row_].a : rows[editor_row_].b) == row_text(editor_row_, editor_part_);
    setUpdatesEnabled(false);
    // This must come before shown_rows_ is replaced: the comparison above needed the old rows, and
    // the open label is found by row index. A selection in row 3 survives new rows below it, but
    // not a row inserted above it unless row 3 still has the same kind and text.
    if (!keep) close_selection();
    // Slots of painted rows have no view, and deleting null does nothing.
    for (RowSlot& slot : slots_) delete slot.view;
    slots_.clear();
    heights_.clear();
    // Both widths go back to "none": the first stops painting and hit testing until the new rows
    // are laid out, the second makes place_rows set every widget's geometry again.
    laid_width_ = -1;
    placed_width_ = -1;
    shown_rows_ = rows;
    describe_ = describe;
    if (shown_rows_.empty()) {
        QLabel* none = make_text_label(QStringLiteral("Nothing to show"), false,
                                       text_font(font(), TextStyle::Callout), content_);
        none->setObjectName("nothing");
        set_text_colour(none, secondary_text(palette()));
        // The note takes a slot with no row behind it, so a loop over slots_ must not read
        // shown_rows_ for it. lay_out_rows avoids that with its i > 0 test, and row_height by
        // measuring the widget.
        slots_.emplace_back().view = none;
        none->show();
    } else {
        slots_.resize(shown_rows_.size());
        // One line's width does not depend on the panel's: measured once for every width laid out.
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const InspectorRow& row = shown_rows_[i];
            // Only a headline's first text uses the headline font; a `b` text is measured in the
            // callout font whatever the kind, as text_style also has it.
            const std::size_t style = row.kind == 0 ? kHeadline : kCallout;
            slots_[i].natural = {natural_width(row.a, advances_[style]), natural_width(row.b, advances_[kCallout])};
        }
        // Describe's rows (Markdown, the Ask button) are widgets, measured by themselves; the other tabs'
        // rows are painted.
        if (describe_)
            for (std::size_t i = 0; i < slots_.size(); ++i) build_row(i);
    }
    setUpdatesEnabled(true);
    content_->update();
    content_->updateGeometry();
    relayout_panel();
    // Called directly as well, because a canvas that keeps its size gets no resize event to do it.
    place_rows();
}

void InspectorPanelView::build_row(std::size_t i) {
    RowSlot& slot = slots_[i];
    if (slot.view) return;
    slot.view = row_view(shown_rows_[i], describe_);
    // During rebuild_rows placed_width_ is -1, so the geometry is left to place_rows.
    if (placed_width_ >= 0) slot.view->setGeometry(kPadX, slot.top, std::max(placed_width_ - 2 * kPadX, 0), slot.height);
    slot.view->show();
}

// The height of one text wrapped to `width`. A natural width of 100 needs 100 * 1.03 + 2 = 105: at
// 110 the stored one-line height is returned, at 104 the label is asked. A natural width of -1
// goes to the label in any case.
int InspectorPanelView::text_height(int style, float natural, std::string_view text, int width, bool label_column) const {
    // Room to spare for kerning: a text that only just fits is measured as the label would wrap it.
    if (natural >= 0 && natural * 1.03f + 2 <= static_cast<float>(width)) return one_line_[static_cast<std::size_t>(style)];
    QLabel* label = measure_[static_cast<std::size_t>(style)];
    // The hidden labels are scratch space, overwritten at each measurement. The break marks must
    // be there too, or a long label would be measured with fewer lines than it is painted with.
    label->setText(label_column ? with_label_breaks(qs(text)) : qs(text));
    return label->heightForWidth(std::max(width, 1));
}

int InspectorPanelView::row_height(std::size_t i, int width, std::array<int, 2>& texts) const {
    const RowSlot& slot = slots_[i];
    texts = {0, 0};
    if (!painted()) return slot.view->hasHeightForWidth() ? slot.view->heightForWidth(width) : slot.view->sizeHint().height();
    // Measured as labels of these fonts would be: a headline under a 4-point top margin, a label
    // column beside its value, or the text across the width.
    const InspectorRow& row = shown_rows_[i];
    switch (row.kind) {
        case 0:
            texts[0] = text_height(kHeadline, slot.natural[0], row.a, width);
            return kHeadlineTop + texts[0];
        case 1:
            texts[0] = text_height(kCallout, slot.natural[0], row.a, kLabelColumn, true);
            // The value gets what the label column leaves: a panel 320 wide has 320 - 32 = 288
            // inside the padding, and 288 - 116 - 10 = 162 for the value. The row is as tall as
            // the taller of the two.
            texts[1] = text_height(kCallout, slot.natural[1], row.b, std::max(width - kLabelColumn - kValueGap, 0));
            return std::max(texts[0], texts[1]);
        default: texts[0] = text_height(kCallout, slot.natural[0], row.a, width); return texts[0];
    }
}

// Part 0 is a row's `a` and part 1 its `b`. Only kind 1 shows a second part; for the others
// text_rect returns a null rectangle, which painting and hit testing pass over.
std::string_view InspectorPanelView::row_text(std::size_t i, int part) const {
    return part == 0 ? shown_rows_[i].a : shown_rows_[i].b;
}

int InspectorPanelView::text_style(std::size_t i, int part) const {
    return part == 0 && shown_rows_[i].kind == 0 ? kHeadline : kCallout;
}

QColor InspectorPanelView::text_colour(std::size_t i, int part) const {
    const int kind = shown_rows_[i].kind;
    return (kind == 1 && part == 0) || kind == 3 ? secondary_of(this) : content_->palette().color(QPalette::WindowText);
}

// Where row_view's widgets put the texts: the headline 4 down, the label in its column with the value
// 10 after it, any other text across the width.
QRect InspectorPanelView::text_rect(std::size_t i, int part) const {
    // Reads what the last lay_out_rows stored, so the rectangle holds for laid_width_ and must be
    // asked for again after a new layout.
    const RowSlot& slot = slots_[i];
    const int inner = std::max(laid_width_ - 2 * kPadX, 0);
    const int height = std::max(slot.text_height[static_cast<std::size_t>(part)], 0);  // an empty text's is -1
    switch (shown_rows_[i].kind) {
        case 0: return part == 0 ? QRect(kPadX, slot.top + kHeadlineTop, inner, height) : QRect();
        case 1:
            return part == 0 ? QRect(kPadX, slot.top, kLabelColumn, height)
                             : QRect(kPadX + kLabelColumn + kValueGap, slot.top,
                                     std::max(inner - kLabelColumn - kValueGap, 0), height);
        default: return part == 0 ? QRect(kPadX, slot.top, inner, height) : QRect();
    }
}

void InspectorPanelView::ensure_layouts(std::size_t i) {
    RowSlot& slot = slots_[i];
    // laid_width marks the width these layouts were made for. A new width makes it differ, and new
    // rows bring new slots, so stale layouts are not painted.
    if (slot.laid_width == laid_width_) return;
    for (int part = 0; part < 2; ++part) {
        auto& layout = slot.layouts[static_cast<std::size_t>(part)];
        const QRect rect = text_rect(i, part);
        if (rect.isNull() || row_text(i, part).empty()) {
            layout.reset();
            continue;
        }
        const bool label_column = part == 0 && shown_rows_[i].kind == 1;
        const QString shown = shown_lines(row_text(i, part));
        // Wrapped from the same text, break marks and font as text_height measured, so that the
        // lines fill exactly the height the row was given.
        layout = std::make_unique<QTextLayout>(label_column ? with_label_breaks(shown) : shown,
                                               measure_[static_cast<std::size_t>(text_style(i, part))]->font());
        lay_out_text(*layout, rect.width());
    }
    slot.laid_width = laid_width_;
}

void InspectorPanelView::paint_rows(QPainter& painter, const QRect& exposed) {
    if (!painted() || laid_width_ < 0) return;
    const std::array<QColor, 2> colours{content_->palette().color(QPalette::WindowText), secondary_of(this)};
    // Tops grow from row to row, so a binary search finds the first row reaching below the exposed
    // top. With rows at 14 to 34 and 42 to 62 and an exposed top of 40, the first ends at 34 and
    // is skipped. The loop then stops at the first row below the exposed area, so a long list
    // costs only what is visible.
    const auto first = std::partition_point(slots_.begin(), slots_.end(), [&](const RowSlot& slot) {
        return slot.top + slot.height <= exposed.top();
    });
    for (auto it = first; it != slots_.end() && it->top <= exposed.bottom(); ++it) {
        const auto i = static_cast<std::size_t>(it - slots_.begin());
        ensure_layouts(i);
        for (int part = 0; part < 2; ++part) {
            const auto& layout = it->layouts[static_cast<std::size_t>(part)];
            // The text under the selection label is left out, or its glyphs would be drawn twice,
            // once here and once by the label.
            if (!layout || (editor_part_ == part && editor_row_ == i)) continue;
            painter.setPen(colours[text_colour(i, part) == colours[0] ? 0 : 1]);
            layout->draw(&painter, text_rect(i, part).topLeft());
        }
    }
}

bool InspectorPanelView::text_at(QPoint pos, std::size_t& row, int& part) const {
    if (!painted() || laid_width_ < 0) return false;
    const auto it = std::partition_point(slots_.begin(), slots_.end(), [&](const RowSlot& slot) {
        return slot.top + slot.height <= pos.y();
    });
    // The search skips rows that end above the point, so a row starting below it means the point
    // lies in the gap between two rows or in the top padding. `row` and `part` are set only when a
    // text is found.
    if (it == slots_.end() || it->top > pos.y()) return false;
    const auto i = static_cast<std::size_t>(it - slots_.begin());
    for (int p = 0; p < 2; ++p) {
        if (row_text(i, p).empty() || !text_rect(i, p).contains(pos)) continue;
        row = i;
        part = p;
        return true;
    }
    return false;
}

bool InspectorPanelView::canvas_event(QEvent* event) {
    // What the label over a text leaves unaccepted comes back to the content: it stops here.
    if (!painted() || delivering_) return delivering_;
    std::size_t row = 0;
    int part = 0;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
            if (press) {
                // A press over the open label is taken without effect, so it neither closes the
                // selection nor starts a new one.
                if (editor_part_ >= 0 && editor_->geometry().contains(at)) return true;
                // A press beside all texts ends the selection and goes on to the widget's usual
                // handling.
                if (!text_at(at, row, part)) {
                    close_selection();
                    return false;
                }
                // The press goes to a selectable label put over the text, and the drag after it too,
                // so that the selection starts at once.
                open_selection(row, part);
                editor_->setFocus(Qt::MouseFocusReason);
                // This press is forwarded whatever its button; the moves and the release after it
                // follow only for the left one.
                forwarding_ = mouse->button() == Qt::LeftButton;
            } else if (!forwarding_) {
                if (event->type() == QEvent::MouseMove) {
                    if (text_at(at, row, part)) content_->setCursor(Qt::IBeamCursor);
                    else content_->unsetCursor();
                }
                return false;
            }
            // The canvas got the press, so Qt keeps sending the drag here and not to the label.
            // Only the local position needs mapping; scene and global positions are the same for
            // both widgets.
            QMouseEvent forwarded(event->type(), editor_->mapFrom(content_, mouse->position()), mouse->scenePosition(),
                                  mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                                  mouse->pointingDevice());
            // Qt passes a mouse event the label ignores up to its parent, this canvas. The flag
            // makes canvas_event take it there instead of forwarding it again without end.
            delivering_ = true;
            QApplication::sendEvent(editor_, &forwarded);
            delivering_ = false;
            // The drag ends when the last button is up, so letting go of a second button during it
            // does not cut the selection short.
            if (event->type() == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton) forwarding_ = false;
            return true;
        }
        case QEvent::ContextMenu: {
            auto* menu = static_cast<QContextMenuEvent*>(event);
            if (!text_at(menu->pos(), row, part)) return false;
            // A menu on the text already open keeps its selection, so that the menu can act on it;
            // on another text the label moves there first.
            if (editor_part_ != part || editor_row_ != row) open_selection(row, part);
            QContextMenuEvent forwarded(menu->reason(), editor_->mapFrom(content_, menu->pos()), menu->globalPos(),
                                        menu->modifiers());
            delivering_ = true;
            QApplication::sendEvent(editor_, &forwarded);
            delivering_ = false;
            return true;
        }
        default: return false;
    }
}

void InspectorPanelView::open_selection(std::size_t row, int part) {
    // One label is made at the first use and reused for every selection; its font, colour and text
    // are set each time below.
    if (!editor_) {
        editor_ = make_text_label({}, false, measure_[kCallout]->font(), content_);
        editor_->setObjectName("selection");
    }
    // Closes the earlier selection while editor_part_ still marks it as open, so its label is
    // cleared and the painted text beneath comes back.
    close_selection();
    editor_row_ = row;
    editor_part_ = part;
    editor_->setFont(measure_[static_cast<std::size_t>(text_style(row, part))]->font());
    set_text_colour(editor_, text_colour(row, part));
    // The label over the text wraps it as the row painted it.
    const bool label_column = part == 0 && shown_rows_[row].kind == 1;
    editor_->setText(label_column ? with_label_breaks(qs(row_text(row, part))) : qs(row_text(row, part)));
    // Comes after the row and part are set, since it takes the rectangle from them and does
    // nothing while no part is open.
    place_selection();
    editor_->show();
    // The painted copy of the text has to go from under the label, which paint_rows sees to once
    // this area is drawn again.
    content_->update(editor_->geometry());
}

void InspectorPanelView::close_selection() {
    forwarding_ = false;
    if (editor_part_ < 0) return;
    // A negative part is the mark for "no selection"; paint_rows then draws the text again in the
    // area updated below.
    editor_part_ = -1;
    editor_->hide();
    editor_->clear();
    content_->update(editor_->geometry());
}

void InspectorPanelView::place_selection() {
    if (editor_part_ >= 0) editor_->setGeometry(text_rect(editor_row_, editor_part_));
}

InspectorPanelView::ShownText InspectorPanelView::shown_text(std::size_t row, int part) const {
    // A row or part that does not exist, or rows not laid out yet, give an empty result instead of
    // reading out of range.
    if (!painted() || row >= slots_.size() || part < 0 || part > 1 || laid_width_ < 0) return {};
    const QRect rect = text_rect(row, part);
    if (rect.isNull()) return {};
    return {rect, qs(row_text(row, part)), measure_[static_cast<std::size_t>(text_style(row, part))]->font(),
            text_colour(row, part)};
}

std::size_t InspectorPanelView::laid_out_rows() const {
    // Counts the rows whose layouts are current or kept, which place_rows cuts down for long
    // lists.
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const RowSlot& slot) { return slot.laid_width >= 0; }));
}

// Lays the rows out for a content `width`; whether any row moved or changed its height.
bool InspectorPanelView::lay_out_rows(int width) {
    // The cached height is part of the test so that clearing heights_ forces a new layout at the
    // same width.
    if (width == laid_width_ && heights_.contains(width)) return false;
    const int inner = std::max(width - 2 * kPadX, 0);
    bool changed = width != laid_width_;
    // Rows of heights 20 and 18 get tops of 14 and 14 + 20 + 8 = 42, and the content is 42 + 18 +
    // 14 = 74 high. If the second is of kind 4 it sits at 34 and the content is 66 high.
    int y = kPadY;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // Rows sit 8 apart; a kind-4 line sits right under the row above it.
        if (i > 0 && shown_rows_[i].kind != 4) y += kRowSpacing;
        std::array<int, 2> texts{};
        const int h = row_height(i, inner, texts);
        // The text heights are compared too, because in a label and value row the shorter text can
        // change its height without changing the row's.
        changed = changed || slots_[i].top != y || slots_[i].height != h || slots_[i].text_height != texts;
        slots_[i].top = y;
        slots_[i].height = h;
        slots_[i].text_height = texts;
        y += h;
    }
    laid_width_ = width;
    heights_[width] = y + kPadY;
    return changed;
}

// Answers height questions for a width that may not be the one on screen. Heights are remembered
// per width until the rows or their widgets change, so repeated questions from the layout cost one
// lookup.
int InspectorPanelView::content_height(int width) {
    if (const auto it = heights_.find(width); it != heights_.end()) return it->second;
    const int laid = laid_width_;
    lay_out_rows(width);
    const int height = heights_[width];
    // Measuring has overwritten the tops and heights in the slots, which painting and hit testing
    // read for the shown width, so that width is laid out again. Before the first layout there is
    // nothing to restore.
    if (laid >= 0 && laid != width) lay_out_rows(laid);  // the rows stay where they are shown
    return height;
}

void InspectorPanelView::place_rows() {
    const int width = content_->width();
    if (slots_.empty() || width <= 0) return;
    // The second test is needed because content_height may already have laid out this width:
    // lay_out_rows then reports no change, although the widgets and the selection label have not
    // been moved yet.
    if (lay_out_rows(width) || placed_width_ != width) {
        const int inner = std::max(width - 2 * kPadX, 0);
        for (const RowSlot& slot : slots_)
            if (slot.view) slot.view->setGeometry(kPadX, slot.top, inner, slot.height);
        placed_width_ = width;
        place_selection();
        if (painted()) content_->update();
    }
    // Up to 64 rows keep all the layouts they were painted with; beyond that, the far ones are
    // released below.
    if (!painted() || slots_.size() <= kKeptLayouts) return;
    // Long lists keep the text layouts of the rows from two views above to three below the visible part.
    const int top = scroll_->verticalScrollBar()->value();
    const int view = std::max(scroll_->viewport()->height(), 1);
    for (RowSlot& slot : slots_) {
        // With the view 400 high and scrolled to 1000, rows touching 200 to 2200 keep their
        // layouts. The margin lets short scrolls back and forth reuse them.
        if (slot.laid_width < 0 || (slot.top + slot.height >= top - 2 * view && slot.top <= top + 3 * view)) continue;
        slot.layouts = {};
        // Tells ensure_layouts to build the layouts again when the row is next painted; the row's
        // top and height stay valid.
        slot.laid_width = -1;
    }
}

}  // namespace kz::shell
