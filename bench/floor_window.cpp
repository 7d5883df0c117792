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
// - raster-gl-child-fit: the same JPEG decoded the same way into a window of the same size, painted
//   fitted and centred by QPainter in a plain QWidget that holds a hidden QOpenGLWidget (raster-gl-child
//   with the big picture: the barest window that can hold a GL canvas).
// With KZ_TRACE set, it writes the moments of its launch to standard error as the viewer's development
// trace does ("KZ[seconds since boot] what"): main, qt up, picture decoded, window shown, paint begins,
// paint ends and painted (the turn after the first paint, when the window has flushed it).
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QOpenGLWidget>
#include <QPainter>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE

namespace {

constexpr JDIMENSION kMaxDecodedSide = 16384;  // the floor never needs more for a window

bool tracing() {
    static const bool enabled = std::getenv("KZ_TRACE") != nullptr;
    return enabled;
}

void trace(const char* what) {
    if (!tracing()) return;
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    std::fprintf(stderr, "KZ[%.3f] %s\n", static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9, what);
}

// The picture drawn fitted into `size` and centred over black, smoothly scaled.
void paint_fitted(QPainter& painter, QSize size, const QImage& image) {
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF shown = QSizeF(image.size()).scaled(QSizeF(size), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown),
                      image);
}

// Traces the first paint's end, and on the next turn that the window has flushed it.
void trace_first_paint(QObject* context, bool& painted) {
    if (painted || !tracing()) return;
    painted = true;
    trace("paint ends");
    QTimer::singleShot(0, context, [] { trace("painted"); });
}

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
    // With `fit`, the picture is drawn fitted into the widget and centred, over black.
    explicit PictureWidget(QImage image, bool fit = false) : image_(std::move(image)), fit_(fit) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!painted_) trace("paint begins");
        {
            QPainter painter(this);
            if (fit_) paint_fitted(painter, size(), image_);
            else painter.drawImage(QPoint(0, 0), image_);
        }
        trace_first_paint(this, painted_);
    }

private:
    QImage image_;
    bool fit_;
    bool painted_ = false;
};

class PictureGlWidget final : public QOpenGLWidget {
public:
    // With `fit`, the picture is drawn fitted into the widget and centred, over black.
    explicit PictureGlWidget(QImage image, bool fit = false) : image_(std::move(image)), fit_(fit) {}

protected:
    void paintGL() override {
        if (!painted_) trace("paint begins");
        {
            QPainter painter(this);
            if (fit_) paint_fitted(painter, size(), image_);
            else painter.drawImage(QPoint(0, 0), image_);
        }
        trace_first_paint(this, painted_);
    }

private:
    QImage image_;
    bool fit_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    trace("main");
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s raster|raster-gl-child|gl|gl-fit|raster-gl-child-fit FILE\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const bool raster = std::strcmp(mode, "raster") == 0, gl_child = std::strcmp(mode, "raster-gl-child") == 0,
               gl = std::strcmp(mode, "gl") == 0, gl_fit = std::strcmp(mode, "gl-fit") == 0,
               gl_child_fit = std::strcmp(mode, "raster-gl-child-fit") == 0;
    if (!raster && !gl_child && !gl && !gl_fit && !gl_child_fit) {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    if (!raster) {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        QSurfaceFormat::setDefaultFormat(format);
    }
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    trace("qt up");
    if (gl_fit || gl_child_fit) {
        QSize box(1280, 800);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            box = box.boundedTo(screen->availableGeometry().size() * 0.9);
        QFile file(QString::fromLocal8Bit(argv[2]));
        const QImage image = file.open(QIODevice::ReadOnly) ? decode_jpeg_for_box(file.readAll(), box) : QImage();
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s as a JPEG\n", argv[2]);
            return 1;
        }
        trace("picture decoded");
        if (gl_fit) {
            PictureGlWidget window(image, true);
            window.resize(box);
            window.show();
            trace("window shown");
            return app.exec();
        }
        PictureWidget window(image, true);
        (new QOpenGLWidget(&window))->hide();
        window.resize(box);
        window.show();
        trace("window shown");
        return app.exec();
    }
    QImage image(QString::fromLocal8Bit(argv[2]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    trace("picture decoded");
    QWidget* window = nullptr;
    if (gl) {
        window = new PictureGlWidget(image);
    } else {
        window = new PictureWidget(image);
        if (gl_child) (new QOpenGLWidget(window))->hide();
    }
    window->resize(image.size() / image.devicePixelRatio());
    window->show();
    trace("window shown");
    const int status = app.exec();
    delete window;
    return status;
}
