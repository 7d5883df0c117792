// The least a Qt 6 program does to show one picture, for bench_shell's start-up figures: the floor of a
// Qt window beside the peers and ours. `floor_window MODE FILE` decodes FILE with QImage and shows it
// one to one in a window of its size, then runs until it is ended. MODE:
// - raster: a plain QWidget that paints the picture with QPainter (Qt flushes it without GL);
// - raster-gl-child: the same with a hidden QOpenGLWidget in the window, as ours holds its canvas back
//   until the first picture is painted: the window gets a GLX visual at its show, and Qt composes its
//   every flush through GL, the first paint included;
// - gl: a QOpenGLWidget that draws the picture with QPainter in GL, composed by Qt into the window.
// - gl-fit: a JPEG in a QOpenGLWidget window of a viewer's first size (1280 x 800, or 90 % of the
//   screen's free area when less), decoded as a fast viewer decodes a big photo for its window: by
//   libjpeg-turbo scaling in the DCT to the least eighth that still covers the fitted size, then
//   drawn fitted and centred by QPainter in GL, smoothly scaled.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QOpenGLWidget>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWidget>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE

namespace {

constexpr JDIMENSION kMaxDecodedSide = 16384;  // the floor never needs more for a window

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Runs `step`, whose frame holds nothing with a destructor; false when libjpeg reported an error
// (its error_exit jumps back here, and nothing in this frame changes after the jump point).
template <class Step>
bool guarded(JpegError& error, Step&& step) {
    if (setjmp(error.jump)) return false;
    step();
    return true;
}

// `bytes` as a JPEG decoded at the least M/8 (M = 1..8) whose size still covers the picture fitted
// into `box`; a null image when it is not a JPEG this can read.
QImage decode_jpeg_for_box(const QByteArray& bytes, QSize box) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    error.mgr.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&info);
    struct Destroy {
        jpeg_decompress_struct* info;
        ~Destroy() { jpeg_destroy_decompress(info); }
    } destroy{&info};
    const bool header = guarded(error, [&] {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) info.image_width = 0;
    });
    if (!header || info.image_width == 0 || info.image_height == 0) return {};
    const double fit = std::min({1.0, double(box.width()) / info.image_width, double(box.height()) / info.image_height});
    info.scale_denom = 8;
    info.scale_num = 8;
    for (unsigned m = 1; m < 8; ++m)
        if (m >= fit * 8) {
            info.scale_num = m;
            break;
        }
    info.out_color_space = JCS_EXT_BGRX;  // QImage::Format_RGB32 in memory on a little-endian machine
    if (!guarded(error, [&] { jpeg_calc_output_dimensions(&info); })) return {};
    if (info.output_width > kMaxDecodedSide || info.output_height > kMaxDecodedSide) return {};
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB32);
    if (image.isNull()) return {};
    const bool decoded = guarded(error, [&] {
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    });
    return decoded ? image : QImage();
}

class PictureWidget final : public QWidget {
public:
    explicit PictureWidget(QImage image) : image_(std::move(image)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(QPoint(0, 0), image_); }

private:
    QImage image_;
};

class PictureGlWidget final : public QOpenGLWidget {
public:
    // With `fit`, the picture is drawn fitted into the widget and centred, over black.
    explicit PictureGlWidget(QImage image, bool fit = false) : image_(std::move(image)), fit_(fit) {}

protected:
    void paintGL() override {
        QPainter painter(this);
        if (!fit_) {
            painter.drawImage(QPoint(0, 0), image_);
            return;
        }
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF shown = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), image_);
    }

private:
    QImage image_;
    bool fit_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s raster|raster-gl-child|gl|gl-fit FILE\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const bool raster = std::strcmp(mode, "raster") == 0, gl_child = std::strcmp(mode, "raster-gl-child") == 0,
               gl = std::strcmp(mode, "gl") == 0, gl_fit = std::strcmp(mode, "gl-fit") == 0;
    if (!raster && !gl_child && !gl && !gl_fit) {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    if (gl || gl_child || gl_fit) {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        QSurfaceFormat::setDefaultFormat(format);
    }
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    if (gl_fit) {
        QSize box(1280, 800);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            box = box.boundedTo(screen->availableGeometry().size() * 0.9);
        QFile file(QString::fromLocal8Bit(argv[2]));
        const QImage image = file.open(QIODevice::ReadOnly) ? decode_jpeg_for_box(file.readAll(), box) : QImage();
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s as a JPEG\n", argv[2]);
            return 1;
        }
        PictureGlWidget window(image, true);
        window.resize(box);
        window.show();
        return app.exec();
    }
    QImage image(QString::fromLocal8Bit(argv[2]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    QWidget* window = nullptr;
    if (gl) {
        window = new PictureGlWidget(image);
    } else {
        window = new PictureWidget(image);
        if (gl_child) (new QOpenGLWidget(window))->hide();
    }
    window->resize(image.size() / image.devicePixelRatio());
    window->show();
    const int status = app.exec();
    delete window;
    return status;
}
