/*
 * Turns Markdown text into a column of selectable labels and opens their web links. A new text is
 * clipped, parsed into blocks and given a label per block, with a second label for a list item's
 * marker. One routine both measures and places the labels, so the height told to the layout is the
 * height they take up. A clicked link is checked before it reaches the opener, which can be
 * replaced and is shared by all views.
 */
#include "shell/panels/markdown_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>

#include "shell/look/panel_chrome.h"
#include "shell/overlays/text_style.h"
#include "shell/panels/markdown.h"

namespace kz::shell {
namespace {

// Returned by reference, so an opener set later also serves labels that already exist.
std::function<void(const QUrl&)>& link_opener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A label holding a selection takes the copy chord ahead of the window's shortcuts, which would
// otherwise copy the picture; the label then copies its selection. Zero-width spaces a label holds
// only to allow line breaks stay out of the copy.
class CopyChordFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends ShortcutOverride before it tries shortcuts; accepting it makes the chord arrive
        // as an ordinary KeyPress, handled below. Both types are key events, which the cast to
        // QKeyEvent relies on.
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        const auto* label = qobject_cast<const QLabel*>(watched);
        if (!label || !label->hasSelectedText() || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return false;
        if (event->type() == QEvent::KeyPress) {
            constexpr QChar kZeroWidthSpace(0x200B);
            const QString selected = label->selectedText();
            if (!selected.contains(kZeroWidthSpace)) return false;  // the label copies it as it is
            QApplication::clipboard()->setText(QString(selected).remove(kZeroWidthSpace));
        }
        event->accept();
        return true;
    }
};

}  // namespace

void set_web_link_opener(std::function<void(const QUrl&)> opener) {
    // An empty function restores the default, as calling an empty std::function would throw.
    link_opener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void open_web_link(const QString& href) {
    const QByteArray bytes = href.toUtf8();
    if (!is_web_link(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) return;
    const QUrl url(href, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return;
    link_opener()(url);
}

QLabel* make_text_label(const QString& text, bool rich, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Everything before the text, which is then laid out once.
    label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Qt::TextInteractionFlags flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (rich) {
        flags |= Qt::LinksAccessibleByMouse;
        label->setOpenExternalLinks(false);  // every click goes through open_web_link's check
        QObject::connect(label, &QLabel::linkActivated, label, [](const QString& href) { open_web_link(href); });
    }
    label->setTextInteractionFlags(flags);
    // The label owns its filter, so both go together.
    label->installEventFilter(new CopyChordFilter(label));
    label->setText(text);
    return label;
}

namespace {
constexpr int kBlockSpacing = 7;
constexpr int kListLead = 4;
constexpr int kMarkerGap = 7;
}  // namespace

MarkdownBlocksView::MarkdownBlocksView(QWidget* parent) : QWidget(parent) {
    setObjectName("markdown");
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Markers are left out. The pointers last until set_text rebuilds the blocks.
std::vector<QLabel*> MarkdownBlocksView::block_labels() const {
    std::vector<QLabel*> out;
    for (const Block& b : blocks_) out.push_back(b.text);
    return out;
}

// Walks the blocks downwards and returns the total height, moving labels only when `place` is set.
// Two blocks 20 and 30 high give 20 + 7 + 30 = 57. Beside a marker 6 wide, text starts at 4 + 6 +
// 7 = 17 and gets 283 of a width of 300.
int MarkdownBlocksView::arrange(int width, bool place) const {
    int y = 0;
    bool first = true;
    for (const Block& b : blocks_) {
        if (!first) y += kBlockSpacing;
        first = false;
        int x = 0;
        int h = 0;
        if (b.marker) {
            const QSize m = b.marker->sizeHint();
            if (place) b.marker->setGeometry(kListLead, y, m.width(), m.height());
            x = kListLead + m.width() + kMarkerGap;
            h = m.height();
        }
        // Kept at 1 or more, since a view narrower than the marker's column would give a negative
        // width.
        const int text_w = std::max(width - x, 1);
        const int text_h = std::max(b.text->heightForWidth(text_w), b.text->minimumSizeHint().height());
        if (place) b.text->setGeometry(x, y, text_w, text_h);
        y += std::max(h, text_h);
    }
    return y;
}

int MarkdownBlocksView::heightForWidth(int width) const { return arrange(width, false); }

QSize MarkdownBlocksView::sizeHint() const {
    // Wrapped text has no height without a width, so 300 stands in until the view has one.
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize MarkdownBlocksView::minimumSizeHint() const { return {0, 0}; }

void MarkdownBlocksView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

void MarkdownBlocksView::set_text(std::string_view text) {
    // Repeating a text keeps its labels, and with them any selection. The comparison uses the
    // whole text, so a change past the clipped part still rebuilds.
    if (text == text_ && (!blocks_.empty() || text.empty())) return;
    text_ = std::string(text);
    for (const Block& b : blocks_) {
        delete b.marker;
        delete b.text;
    }
    blocks_.clear();
    const QFont callout = text_font(font(), TextStyle::Callout);
    const QColor secondary = panel_secondary(palette_is_dark(palette()));
    for (const MarkdownBlock& block : MarkdownBlock::parse(clip_for_display(text))) {
        const QString html = qs(inline_rich_text(block.text));
        Block b;
        switch (block.kind) {
            case MarkdownBlock::Kind::Heading: {
                const TextStyle style = block.level == 1   ? TextStyle::Title3
                                        : block.level == 2 ? TextStyle::Headline
                                                           : TextStyle::Subheadline;
                b.text = make_text_label(html, true, text_font(font(), style, QFont::DemiBold), this);
                // Added to the spacing between blocks: a level 1 or 2 heading sits 7 + 4 = 11
                // below the block before it.
                b.text->setContentsMargins(0, block.level <= 2 ? 4 : 1, 0, 0);
                break;
            }
            case MarkdownBlock::Kind::Bullet:
            case MarkdownBlock::Kind::Numbered: {
                const bool bullet = block.kind == MarkdownBlock::Kind::Bullet;
                // The marker is the core's text too: shown literally; a number with digits of one width.
                b.marker = make_text_label(bullet ? QStringLiteral("\u2022") : qs(block.marker) + ".", false,
                                           bullet ? callout : digits_font(callout), this);
                // Unwrapped, so the size hint that arrange uses for the marker's column is one
                // line wide.
                b.marker->setWordWrap(false);
                QPalette pal = b.marker->palette();
                pal.setColor(QPalette::WindowText, secondary);
                b.marker->setPalette(pal);
                b.text = make_text_label(html, true, callout, this);
                break;
            }
            case MarkdownBlock::Kind::Paragraph: b.text = make_text_label(html, true, callout, this); break;
        }
        blocks_.push_back(b);
    }
    // Children added to a parent already on screen stay hidden until shown.
    for (const Block& b : blocks_) {
        if (b.marker) b.marker->show();
        b.text->show();
    }
    // Placed here because resizeEvent won't run if the new text leaves the view's size unchanged.
    arrange(width(), true);
    updateGeometry();
}

}  // namespace kz::shell
