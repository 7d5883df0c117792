// The least a Qt 6 program does to show one picture, for bench_shell's start-up figures: the floor of a
// Qt window beside the peers and ours. `floor_window MODE FILE` decodes FILE with QImage and shows it
// one to one in a window of its size, then runs until it is ended. MODE:
// - raster: a plain QWidget that paints the picture with QPainter (Qt flushes it without GL);
// - raster-gl-child: the same with a hidden QOpenGLWidget in the window, as ours holds its canvas back
//   until the first picture is painted: the window gets a GLX visual at its show, and Qt composes its
//   every flush through GL, the first paint included;
// - gl: a QOpenGLWidget that draws the picture with QPainter in GL, composed by Qt into the window.
#include <QApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSurfaceFormat>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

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
    explicit PictureGlWidget(QImage image) : image_(std::move(image)) {}

protected:
    void paintGL() override { QPainter(this).drawImage(QPoint(0, 0), image_); }

private:
    QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s raster|raster-gl-child|gl FILE\n", argv[0]);
        return 2;
    }
    const char* mode = argv[1];
    const bool raster = std::strcmp(mode, "raster") == 0, gl_child = std::strcmp(mode, "raster-gl-child") == 0,
               gl = std::strcmp(mode, "gl") == 0;
    if (!raster && !gl_child && !gl) {
        std::fprintf(stderr, "unknown mode %s\n", mode);
        return 2;
    }
    if (gl || gl_child) {
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        QSurfaceFormat::setDefaultFormat(format);
    }
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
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
