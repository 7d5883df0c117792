/*
 * Turns cursor names into Qt shapes and sets them on the canvas. A hidden cursor is shown blank
 * while desired_ keeps the arrow, which the event filter restores on the next mouse move.
 */
#include "shell/ports/cursor_port.h"

#include <QEvent>

namespace kz::shell {

CursorChoice cursor_for_name(std::string_view name) {
    if (name == "hidden") return {Qt::ArrowCursor, true};
    if (name == "grab") return {Qt::OpenHandCursor, false};
    if (name == "grabbing") return {Qt::ClosedHandCursor, false};
    if (name == "pointer") return {Qt::PointingHandCursor, false};
    return {Qt::ArrowCursor, false};
}

CursorPort::CursorPort(QWidget* canvas) : QObject(canvas), canvas_(canvas) {
    if (canvas_) canvas_->installEventFilter(this);
}

void CursorPort::apply(std::string_view name) {
    // A request dropped here is not remembered: after the resize the arrow stays until apply is
    // called again.
    if (resize_active_) return;
    const CursorChoice choice = cursor_for_name(name);
    desired_ = choice.shape;
    hidden_ = choice.hidden_until_move;
    show(hidden_ ? Qt::BlankCursor : desired_);
}

void CursorPort::set_panel_resize_cursor(bool active) {
    resize_active_ = active;
    hidden_ = false;
    desired_ = active ? Qt::SizeHorCursor : Qt::ArrowCursor;
    show(desired_);
}

bool CursorPort::eventFilter(QObject*, QEvent* event) {
    if (hidden_ && event->type() == QEvent::MouseMove) {
        hidden_ = false;
        show(desired_);
    }
    // False lets the canvas still receive the event.
    return false;
}

void CursorPort::show(Qt::CursorShape shape) {
    if (canvas_) canvas_->setCursor(shape);
}

}  // namespace kz::shell
