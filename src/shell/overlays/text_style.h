#pragma once
// The text pieces the overlays are built from: the text styles (body, callout, caption, headline,
// title 3, subheadline) derived from the application font, a one-line text that elides at its head,
// middle or tail instead of wrapping, and the shortcut label that draws a binding text as key caps.

#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace kz::shell {

enum class TextStyle { Body, Callout, Caption, Caption2, Headline, Title3, Subheadline };

// The style's font, sized from `base` (the body size) and set in `weight`.
QFont text_font(const QFont& base, TextStyle style, QFont::Weight weight = QFont::Normal);

// The same font with digits of one width, for counts and numbers that change or line up: a monospaced
// family (Qt 6.4 cannot ask a proportional font for its tabular figures).
QFont digits_font(const QFont& font);

// The foreground of secondary text: the palette's text colour at 60 %.
QColor secondary_text(const QPalette& palette);

// One line of text that never wraps: it asks for its full width and, given less, shows an
// ellipsis where `mode` says. `colour` (when valid) replaces the palette's text colour.
class ElidedText : public QWidget {
public:
    ElidedText(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void set_text(const QString& text);
    const QString& text() const { return text_; }
    void set_colour(QColor colour);
    void set_alignment(Qt::Alignment alignment);
    // The text as painted at the current width.
    QString shown_text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode mode_;
    QColor colour_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// A binding text read as " / "-separated alternatives of blank-separated keys; empty alternatives
// and empty keys are dropped.
std::vector<std::vector<QString>> parse_shortcut(std::string_view text);

// One row of key caps, 5 apart, with a "/" between alternatives; an empty text gives an empty row.
class ShortcutView : public QWidget {
public:
    explicit ShortcutView(QWidget* parent = nullptr);
    void set_shortcut(std::string_view text);
    const std::string& shortcut() const { return shortcut_; }
    bool empty() const { return key_count_ == 0; }

private:
    std::string shortcut_;
    int key_count_ = 0;
};

}  // namespace kz::shell
