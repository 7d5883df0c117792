#pragma once
// MarkdownBlocksView: one text's Markdown blocks in a column, 7 apart: headings by level, bullet and
// numbered rows with their marker, paragraphs, each with its inline styling. Every text can be
// selected; a link opens in the browser only when it is an http or https address, checked again
// at the click. GUI thread only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QLabel>
#include <QUrl>
#include <QWidget>

namespace kz::shell {

// Opens a link clicked in a text: the desktop's browser for http and https, nothing for any other
// address. Tests replace the opener.
void open_web_link(const QString& href);
void set_web_link_opener(std::function<void(const QUrl&)> opener);

// A label for untrusted text that wraps and can be selected; `rich` is markup written by
// inline_rich_text or plain_rich_text, shown as rich text; otherwise the text is shown literally.
QLabel* make_text_label(const QString& text, bool rich, const QFont& font, QWidget* parent);

// The blocks are placed by hand, 7 apart, each label at the height it needs for the view's width:
// nested wrapping layouts measure heights at widths they are not given.
class MarkdownBlocksView final : public QWidget {
public:
    explicit MarkdownBlocksView(QWidget* parent = nullptr);
    void set_text(std::string_view text);
    const std::string& text() const { return text_; }
    // The text labels of the blocks in order (a list row's item, not its marker), for tests.
    std::vector<QLabel*> block_labels() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Block {
        QLabel* marker = nullptr;  // list rows only
        QLabel* text = nullptr;
    };
    // Lays the blocks out at `width`, placing them when `place`; returns the height they take.
    int arrange(int width, bool place) const;

    std::string text_;
    std::vector<Block> blocks_;
};

}  // namespace kz::shell
