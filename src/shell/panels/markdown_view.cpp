#include "shell/panels/markdown_view.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "shell/overlays/text_style.h"
#include "shell/panel_chrome.h"
#include "shell/panels/markdown.h"

namespace kz::shell {
namespace {

std::function<void(const QUrl&)>& link_opener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void set_web_link_opener(std::function<void(const QUrl&)> opener) {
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
    label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    label->setText(text);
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
    return label;
}

MarkdownBlocksView::MarkdownBlocksView(QWidget* parent) : QWidget(parent) {
    setObjectName("markdown");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    setAttribute(Qt::WA_TranslucentBackground);
}

void MarkdownBlocksView::set_text(std::string_view text) {
    if (text == text_ && (!labels_.empty() || text.empty())) return;
    text_ = std::string(text);
    labels_.clear();
    QLayout* column = layout();
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont callout = text_font(font(), TextStyle::Callout);
    const QColor secondary = panel_secondary(palette_is_dark(palette()));
    for (const MarkdownBlock& block : MarkdownBlock::parse(clip_for_display(text))) {
        const QString html = qs(inline_rich_text(block.text));
        switch (block.kind) {
            case MarkdownBlock::Kind::Heading: {
                const TextStyle style = block.level == 1   ? TextStyle::Title3
                                        : block.level == 2 ? TextStyle::Headline
                                                           : TextStyle::Subheadline;
                QLabel* label = make_text_label(html, true, text_font(font(), style, QFont::DemiBold), this);
                label->setContentsMargins(0, block.level <= 2 ? 4 : 1, 0, 0);
                column->addWidget(label);
                labels_.push_back(label);
                break;
            }
            case MarkdownBlock::Kind::Bullet:
            case MarkdownBlock::Kind::Numbered: {
                auto* row_widget = new QWidget(this);
                auto* row = new QHBoxLayout(row_widget);
                row->setContentsMargins(4, 0, 0, 0);
                row->setSpacing(7);
                const bool bullet = block.kind == MarkdownBlock::Kind::Bullet;
                // The marker is the core's text too: shown literally.
                QLabel* marker = make_text_label(bullet ? QStringLiteral("\u2022") : qs(block.marker) + ".", false,
                                                 callout, row_widget);
                marker->setWordWrap(false);
                marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
                QPalette pal = marker->palette();
                pal.setColor(QPalette::WindowText, secondary);
                marker->setPalette(pal);
                QLabel* item = make_text_label(html, true, callout, row_widget);
                row->addWidget(marker, 0, Qt::AlignTop);
                row->addWidget(item, 1);
                column->addWidget(row_widget);
                labels_.push_back(item);
                break;
            }
            case MarkdownBlock::Kind::Paragraph: {
                QLabel* label = make_text_label(html, true, callout, this);
                column->addWidget(label);
                labels_.push_back(label);
                break;
            }
        }
    }
    for (int i = 0; i < column->count(); ++i) column->itemAt(i)->widget()->show();
    updateGeometry();
}

}  // namespace kz::shell
