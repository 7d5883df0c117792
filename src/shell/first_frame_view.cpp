#include "shell/first_frame_view.h"

#include <QPainter>
#include <QTimer>

namespace kz::shell {

FirstFrameView::FirstFrameView(bridge::FirstFrame frame, double scale, QWidget* parent)
    : QWidget(parent), size_(frame.width, frame.height) {
    // The image keeps the pixels: they move to the heap and go with its last copy.
    auto* pixels = new std::vector<std::uint32_t>(std::move(frame.pixels));
    image_ = QImage(
        reinterpret_cast<const uchar*>(pixels->data()), static_cast<int>(frame.width), static_cast<int>(frame.height),
        static_cast<qsizetype>(frame.width) * 4, QImage::Format_RGB32,
        [](void* p) { delete static_cast<std::vector<std::uint32_t>*>(p); }, pixels);
    image_.setDevicePixelRatio(scale);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FirstFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image_);
    if (painted_once_) return;
    painted_once_ = true;
    // The window flushes what was painted before this turn ends.
    QTimer::singleShot(0, this, [this] {
        if (painted_) std::exchange(painted_, {})();
    });
}

}  // namespace kz::shell
