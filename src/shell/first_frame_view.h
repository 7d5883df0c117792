#pragma once
// The launch's first frame, drawn on the CPU while the GL canvas is still being made: a plain widget
// over the canvas's place that paints the frame's pixels one to one. It tells its owner once its first
// paint is over (the window has flushed it by then), so that the canvas can come up behind it.

#include <functional>

#include <QImage>
#include <QWidget>

#include "bridge/first_frame.h"

namespace kz::shell {

class FirstFrameView final : public QWidget {
public:
    // `scale` is the canvas's device pixel ratio: the frame's pixels are the canvas's pixels.
    FirstFrameView(bridge::FirstFrame frame, double scale, QWidget* parent);
    // Called once, on the turn after the first paint.
    void on_painted(std::function<void()> painted) { painted_ = std::move(painted); }
    std::pair<std::uint32_t, std::uint32_t> frame_size() const { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    std::pair<std::uint32_t, std::uint32_t> size_;
    std::function<void()> painted_;
    bool painted_once_ = false;
};

}  // namespace kz::shell
