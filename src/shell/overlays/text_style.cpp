/*
 * Supplies the overlays with scaled fonts, text that elides to fit its width, and rows of key
 * caps. The font functions return changed copies, so a caller's base font stays as it was. In
 * ElidedText the setters store a value and ask for a repaint; the cut is worked out afresh from
 * the current width at each paint, so the full text is never lost. ShortcutView passes its text
 * through parse_shortcut and turns the result into child widgets in its layout, rebuilding the row
 * when the text changes.
 */
#include "shell/overlays/text_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "shell/look/panel_chrome.h"

namespace kz::shell {

// The factors are relative to a 13-unit body: with a body of 13 pt a Callout is 12 pt, with 10 pt
// a Title3 is about 11.5 pt. Only the size and weight change; family and other attributes come
// from the base.
QFont text_font(const QFont& base, TextStyle style, QFont::Weight weight) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so 10 pt stands in for it.
    const qreal body = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    qreal factor = 1.0;
    switch (style) {
        case TextStyle::Body: break;
        case TextStyle::Callout: factor = 12.0 / 13.0; break;
        case TextStyle::Caption: factor = 10.0 / 13.0; break;
        case TextStyle::Caption2: factor = 11.0 / 13.0; break;
        case TextStyle::Title3: factor = 15.0 / 13.0; break;
        case TextStyle::Subheadline: factor = 11.0 / 13.0; break;
        case TextStyle::Headline:
            // Headline keeps the body size and stands out by weight alone; a weight the caller
            // chose other than Normal is kept.
            if (weight == QFont::Normal) weight = QFont::DemiBold;
            break;
    }
    // Nothing goes below 6 pt: a 7 pt body would make a Caption about 5.4 pt, and 6 is used.
    font.setPointSizeF(std::max(body * factor, 6.0));
    font.setWeight(weight);
    return font;
}

QFont digits_font(const QFont& font) {
    QFont digits = font;
    digits.setStyleHint(QFont::Monospace);
    digits.setFamilies({QStringLiteral("monospace")});
    return digits;
}

QColor secondary_text(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

ElidedText::ElidedText(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ElidedText::set_text(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The size hints depend on the text, so the layout must ask again; colour and alignment need
    // only a repaint.
    updateGeometry();
    update();
}

void ElidedText::set_colour(QColor colour) {
    colour_ = colour;
    update();
}

void ElidedText::set_alignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QString ElidedText::shown_text() const {
    return fontMetrics().elidedText(text_, mode_, std::max(width(), 0));
}

QSize ElidedText::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // The extra pixel leaves room to spare, so a widget given its full hint shows the text uncut.
    return {fm.horizontalAdvance(text_) + 1, fm.height()};
}

QSize ElidedText::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // The smaller of the two, so a text narrower than an ellipsis does not ask for more room than
    // it fills.
    return {std::min(sizeHint().width(), fm.horizontalAdvance(QStringLiteral("…")) + 1), fm.height()};
}

void ElidedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, shown_text());
}

void ElidedText::changeEvent(QEvent* event) {
    // The hints are measured in the widget's font and go stale when it changes.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

// For "A B / C" the first cut is at 3, giving the keys A and B; start moves to 6, and the rest
// gives C. A slash without a blank on both sides is an ordinary key character, so "/ / ?" reads as
// the key "/" or the key "?".
std::vector<std::vector<QString>> parse_shortcut(std::string_view text) {
    std::vector<std::vector<QString>> out;
    static constexpr std::string_view kSeparator = " / ";
    std::size_t start = 0;
    // start may equal the size when the text ends in a separator; substr then gives an empty
    // piece, which adds nothing.
    while (start <= text.size()) {
        const std::size_t cut = text.find(kSeparator, start);
        const std::string_view alt = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        std::vector<QString> keys;
        std::size_t k = 0;
        while (k <= alt.size()) {
            const std::size_t blank = alt.find(' ', k);
            const std::string_view key = alt.substr(k, blank == std::string_view::npos ? std::string_view::npos : blank - k);
            if (!key.empty()) keys.push_back(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
            if (blank == std::string_view::npos) break;
            k = blank + 1;
        }
        if (!keys.empty()) out.push_back(std::move(keys));
        if (cut == std::string_view::npos) break;
        start = cut + kSeparator.size();
    }
    return out;
}

ShortcutView::ShortcutView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ShortcutView::set_shortcut(std::string_view text) {
    // An unchanged text keeps its widgets, provided the row already holds its keys or is rightly
    // empty.
    if (text == shortcut_ && (key_count_ > 0 || layout()->count() == 0)) return;
    shortcut_ = std::string(text);
    QLayout* row = layout();
    // takeAt hands over the layout item but leaves the widget a child of this view, so both must
    // be deleted.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    key_count_ = 0;
    bool first = true;
    for (const auto& alternative : parse_shortcut(text)) {
        if (!first) {
            auto* slash = new QLabel(QStringLiteral("/"), this);
            slash->setFont(text_font(font(), TextStyle::Callout));
            QPalette pal = slash->palette();
            QColor tertiary = pal.color(QPalette::WindowText);
            tertiary.setAlphaF(0.35f);
            pal.setColor(QPalette::WindowText, tertiary);
            slash->setPalette(pal);
            row->addWidget(slash);
        }
        first = false;
        for (const QString& key : alternative) {
            row->addWidget(new Keycap(key, this));
            // Only key caps count, not slashes: "A B / C" puts four widgets in the row and leaves
            // the count at 3, which empty() relies on.
            ++key_count_;
        }
    }
    updateGeometry();
}

}  // namespace kz::shell
