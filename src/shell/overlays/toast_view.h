#pragma once
// The toast: the short-lived pill near the bottom of the window with the core's message, its
// symbol, or both. The core decides what it says and how long it stays; this view only draws the
// current values. It takes no clicks.

#include <cstdint>
#include <functional>

#include <QLabel>
#include <QString>

#include "shell/look/panel_chrome.h"

namespace kz::shell {

class ToastView final : public PanelFrame {
public:
    static constexpr int kIconPointSize = 28;
    static constexpr int kIconBox = 42;
    static constexpr int kIconOnlyPadding = 12;

    explicit ToastView(QWidget* parent = nullptr);
    // The message (may be empty) and the icon code (0 or an unknown code: no symbol); false when they
    // are those shown already.
    bool set_content(const QString& message, std::int64_t icon);
    // Called after each paint of the pill.
    void on_painted(std::function<void()> painted) { painted_ = std::move(painted); }
    const QString& message() const { return message_; }
    bool shows_symbol() const { return !icon_label_->isHidden(); }
    bool shows_message() const { return !message_label_->isHidden(); }

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QString message_;
    std::int64_t icon_ = 0;
    QLabel* icon_label_;
    QLabel* message_label_;
    std::function<void()> painted_;
};

}  // namespace kz::shell
