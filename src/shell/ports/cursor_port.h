#pragma once
// The pointer shape over the canvas. The core names a cursor ("default", "hidden", "grab",
// "grabbing", "pointer"); "hidden" shows the arrow once the mouse moves again. While a side panel's
// resize handle holds the left-right cursor, the core's requests are ignored.

#include <string_view>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kz::shell {

struct CursorChoice {
    Qt::CursorShape shape = Qt::ArrowCursor;
    bool hidden_until_move = false;
    bool operator==(const CursorChoice&) const = default;
};
// Unknown names (and "default") are the arrow.
CursorChoice cursor_for_name(std::string_view name);

class CursorPort final : public QObject {
public:
    explicit CursorPort(QWidget* canvas);
    void apply(std::string_view name);
    void set_panel_resize_cursor(bool active);
    Qt::CursorShape desired() const { return desired_; }
    bool resize_active() const { return resize_active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(Qt::CursorShape shape);

    QPointer<QWidget> canvas_;
    Qt::CursorShape desired_ = Qt::ArrowCursor;
    bool resize_active_ = false;
    bool hidden_ = false;
};

}  // namespace kz::shell
