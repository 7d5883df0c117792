/*
 * Draws a small pill with a symbol above a message, or just one of them. set_content stores new
 * values and calls refresh, which alone turns the stored state into label contents, visibility,
 * padding and size; palette and font changes go through it too. Each paint ends by calling the
 * registered callback, through which an owner learns that the pill was drawn.
 */
#include "shell/overlays/toast_view.h"

#include <QEvent>
#include <QVBoxLayout>

#include "shell/look/symbols.h"
#include "shell/overlays/text_style.h"

namespace kz::shell {

ToastView::ToastView(QWidget* parent)
    : PanelFrame(18, 0.92, parent), icon_label_(new QLabel(this)), message_label_(new QLabel(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(5);
    // Ties the pill's size to the layout's size hint, so it grows and shrinks with its content and
    // cannot be resized from outside.
    column->setSizeConstraint(QLayout::SetFixedSize);
    icon_label_->setFixedSize(kIconBox, kIconBox);
    icon_label_->setAlignment(Qt::AlignCenter);
    message_label_->setAlignment(Qt::AlignCenter);
    // Without this, QLabel could take a message containing tags for rich text and format it.
    message_label_->setTextFormat(Qt::PlainText);
    column->addWidget(icon_label_, 0, Qt::AlignHCenter);
    column->addWidget(message_label_, 0, Qt::AlignHCenter);
    refresh();
}

bool ToastView::set_content(const QString& message, std::int64_t icon) {
    if (message == message_ && icon == icon_) return false;
    message_ = message;
    icon_ = icon;
    refresh();
    return true;
}

void ToastView::paintEvent(QPaintEvent* event) {
    PanelFrame::paintEvent(event);
    // Runs inside the paint event, so the callback must not repaint or destroy the view directly.
    if (painted_) painted_();
}

void ToastView::changeEvent(QEvent* event) {
    // The symbol's pixmap has the text colour baked in, and the message font derives from this
    // widget's font, so neither follows a change by itself.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) refresh();
    PanelFrame::changeEvent(event);
}

void ToastView::refresh() {
    const auto symbol = toast_symbol(icon_);
    QPixmap pm;
    if (symbol) pm = symbol_pixmap(*symbol, kIconPointSize, devicePixelRatioF(), palette().color(QPalette::WindowText));
    // Judged by the pixmap, not the code: a symbol name that yields no drawing also counts as no
    // symbol.
    const bool has_symbol = !pm.isNull();
    const bool has_message = !message_.isEmpty();
    icon_label_->setPixmap(pm);
    icon_label_->setVisible(has_symbol);
    message_label_->setFont(text_font(font(), TextStyle::Callout, QFont::Medium));
    message_label_->setText(message_);
    // Without a symbol the message shows even when empty, so the pill keeps a shape.
    message_label_->setVisible(has_message || !has_symbol);
    // Inside the frame's own margin, which holds the shadow.
    if (has_symbol && !has_message) {
        // Equal padding round the 42-pixel icon box gives a 66 by 66 square; the hidden message
        // label takes no room in the layout.
        layout()->setContentsMargins(kIconOnlyPadding, kIconOnlyPadding, kIconOnlyPadding, kIconOnlyPadding);
    } else {
        layout()->setContentsMargins(16, 11, 16, 11);
    }
    adjustSize();
}

}  // namespace kz::shell
