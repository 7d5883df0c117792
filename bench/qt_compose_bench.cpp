// What Qt's composition of a window costs on its own under X with software GL (Mesa's llvmpipe), at the
// viewer's video size (a 960 x 540 window) and 30 frames a second, as CPU milliseconds per frame of the
// whole process (llvmpipe's threads included):
// - "GL window": a QOpenGLWindow that clears itself and swaps: no composition (the floor of a GL frame);
// - "GL widget": a QOpenGLWidget filling a QWidget window that clears itself at each frame: Qt draws the
//   widget's texture and the window's backing store into the window and swaps;
// - "GL widget + bar": the same with a 40 px raster widget over its bottom, repainted at each frame (as a
//   video bar under a playing video);
// - "GL widget, all its knobs": the same with every setting a QOpenGLWidget has that could spare the
//   composition (partial updates, an RGB8 texture without alpha, stacked on top): none does, since Qt
//   6.4 draws every GL widget's texture and the backing store into the window at each flush;
// - "GL widget, 1920 x 1080 draw": the GL widget drawing a textured quad from a 1920 x 1080 texture over
//   itself at each frame (what a one-pass video frame costs in the widget's own FBO);
// - "native GL child": a native GL window in a window container over an idle GL widget, drawn with the
//   widget's context into its own framebuffer and swapped by itself (the canvas's native surface): the
//   top-level window is not composed at all; with the 1920 x 1080 draw too.
// The differences are what composition adds to a frame. The frames put on the screen per second are
// counted too (frameSwapped, or the window's frameSwapped).
//
// Run: tests/shell/run_under_xvfb.sh build/bench/bench_qt_compose
#include <unistd.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QOpenGLWindow>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "cpu_time.h"
#include "gl_format.h"
#include "run_tool.h"

namespace {

using kz::bench::load_average;
using kz::bench::own_cpu_seconds;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960, kHeight = 540, kFps = 30;
constexpr double kSeconds = 6.0;

// A textured quad over the whole viewport from a 1920 x 1080 RGBA texture, or a clear alone.
class Drawer {
public:
    explicit Drawer(bool textured) : textured_(textured) {}
    void init(QOpenGLExtraFunctions& gl) {
        if (!textured_) return;
        const char* vs = "#version 330 core\nout vec2 uv;\nvoid main() {\n"
                         "  vec2 p = vec2((gl_VertexID & 1) * 2, (gl_VertexID >> 1) * 2);\n"
                         "  uv = p; gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
        const char* fs = "#version 330 core\nin vec2 uv;\nuniform sampler2D t;\nout vec4 c;\n"
                         "void main() { c = vec4(texture(t, uv).rgb, 1.0); }\n";
        const GLuint v = gl.glCreateShader(GL_VERTEX_SHADER), f = gl.glCreateShader(GL_FRAGMENT_SHADER);
        gl.glShaderSource(v, 1, &vs, nullptr);
        gl.glCompileShader(v);
        gl.glShaderSource(f, 1, &fs, nullptr);
        gl.glCompileShader(f);
        program_ = gl.glCreateProgram();
        gl.glAttachShader(program_, v);
        gl.glAttachShader(program_, f);
        gl.glLinkProgram(program_);
        gl.glGenVertexArrays(1, &vao_);
        std::vector<std::uint8_t> pixels(1920 * 1080 * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
        gl.glGenTextures(1, &texture_);
        gl.glBindTexture(GL_TEXTURE_2D, texture_);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1920, 1080, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    void draw(QOpenGLExtraFunctions& gl, int frame) {
        gl.glClearColor(0.1f, 0.2f, static_cast<float>(frame % 2), 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        if (!textured_) return;
        gl.glUseProgram(program_);
        gl.glBindTexture(GL_TEXTURE_2D, texture_);
        gl.glBindVertexArray(vao_);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        gl.glBindVertexArray(0);
        gl.glUseProgram(0);
    }

private:
    bool textured_;
    GLuint program_ = 0, vao_ = 0, texture_ = 0;
};

class GlWindow : public QOpenGLWindow {
public:
    Drawer drawer{false};
    int frame = 0;

protected:
    void initializeGL() override { drawer.init(*context()->extraFunctions()); }
    void paintGL() override { drawer.draw(*context()->extraFunctions(), ++frame); }
};

class GlWidget : public QOpenGLWidget {
public:
    explicit GlWidget(bool textured, QWidget* parent) : QOpenGLWidget(parent), drawer(textured) {}
    Drawer drawer;
    int frame = 0;

protected:
    void initializeGL() override { drawer.init(*context()->extraFunctions()); }
    void paintGL() override { drawer.draw(*context()->extraFunctions(), ++frame); }
};

class Bar : public QWidget {
public:
    using QWidget::QWidget;
    int frame = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(20, 20, 20, 200));
        p.fillRect(QRect(10, 15, frame % (width() - 20), 10), Qt::white);
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, QString::number(frame));
    }
};

struct Result {
    double cpu_ms = 0;  // per frame asked for
    double shown = 0;   // frames swapped per second
};

// Asks for a frame every 1/30 s for kSeconds after one second of warming up.
Result run(const std::function<void()>& request, const std::function<int()>& swaps) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, request);
    timer.start(1000 / kFps);
    QTest::qWait(1000);
    const int swaps0 = swaps();
    const double cpu0 = own_cpu_seconds();
    const auto t0 = Clock::now();
    QTest::qWait(static_cast<int>(kSeconds * 1000));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = own_cpu_seconds() - cpu0;
    timer.stop();
    QTest::qWait(100);
    return {cpu * 1000 / (wall * kFps), (swaps() - swaps0) / wall};
}

Result gl_window() {
    GlWindow w;
    int swaps = 0;
    QObject::connect(&w, &QOpenGLWindow::frameSwapped, [&] { ++swaps; });
    w.resize(kWidth, kHeight);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return {};
    return run([&] { w.update(); }, [&] { return swaps; });
}

// A native GL child window laid over a QOpenGLWidget (the canvas) in a window container, drawn with the
// widget's own context and swapped by itself; the widget stays in the window and is not repainted.
Result native_child(bool textured) {
    QWidget top;
    top.resize(kWidth, kHeight);
    auto* canvas = new GlWidget(false, &top);
    canvas->setGeometry(0, 0, kWidth, kHeight);
    auto* surface = new QWindow;
    surface->setSurfaceType(QSurface::OpenGLSurface);
    surface->setFormat(canvas->format());
    surface->setFlag(Qt::WindowTransparentForInput);
    QWidget* container = QWidget::createWindowContainer(surface, &top);
    container->setGeometry(0, 0, kWidth, kHeight);
    top.show();
    if (!QTest::qWaitForWindowExposed(&top)) return {};
    QTest::qWait(200);
    QOpenGLContext* ctx = canvas->context();
    if (!ctx) return {};
    Drawer drawer(textured);
    bool init = false;
    int frame = 0, swaps = 0;
    return run(
        [&] {
            if (!surface->isExposed() || !ctx->makeCurrent(surface)) return;
            auto& gl = *ctx->extraFunctions();
            if (!init) drawer.init(gl), init = true;
            gl.glBindFramebuffer(GL_FRAMEBUFFER, ctx->defaultFramebufferObject());
            gl.glViewport(0, 0, kWidth, kHeight);
            drawer.draw(gl, ++frame);
            ctx->swapBuffers(surface);
            ++swaps;
        },
        [&] { return swaps; });
}

Result gl_widget(bool bar, bool textured, bool knobs = false) {
    QWidget top;
    top.resize(kWidth, kHeight);
    auto* gl = new GlWidget(textured, &top);
    gl->setGeometry(0, 0, kWidth, kHeight);
    if (knobs) {
        gl->setUpdateBehavior(QOpenGLWidget::PartialUpdate);
        gl->setTextureFormat(GL_RGB8);
        gl->setAttribute(Qt::WA_AlwaysStackOnTop);
    }
    Bar* b = nullptr;
    if (bar) {
        b = new Bar(&top);
        b->setGeometry(0, kHeight - 40, kWidth, 40);
    }
    int swaps = 0;
    QObject::connect(gl, &QOpenGLWidget::frameSwapped, [&] { ++swaps; });
    top.show();
    if (!QTest::qWaitForWindowExposed(&top)) return {};
    return run(
        [&] {
            gl->update();
            if (b) ++b->frame, b->update();
        },
        [&] { return swaps; });
}

}  // namespace

int main(int, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no X server: run tests/shell/run_under_xvfb.sh %s\n", argv[0]);
        return 1;
    }
    kz::bench::use_gl33_core();
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    std::printf("load average at start: %.1f on %ld cores\n", load_average(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("window %dx%d, a frame asked for every 1/%d s, %.0f s\n\n", kWidth, kHeight, kFps, kSeconds);
    const Result window = gl_window();
    const Result widget = gl_widget(false, false);
    const Result bar = gl_widget(true, false);
    const Result knobs = gl_widget(false, false, true);
    const Result textured = gl_widget(false, true);
    const Result native = native_child(false);
    const Result native_textured = native_child(true);
    const auto line = [](const char* what, const Result& r) {
        std::printf("  %-30s %6.2f ms CPU a frame, %5.1f frames/s shown\n", what, r.cpu_ms, r.shown);
    };
    line("GL window (no composition)", window);
    line("GL widget", widget);
    line("GL widget + bar", bar);
    line("GL widget, all its knobs", knobs);
    line("GL widget, 1920x1080 draw", textured);
    line("native GL child", native);
    line("native GL child, 1920x1080", native_textured);
    std::printf("\n  composition: %.2f ms a frame (GL widget - GL window), %.2f ms with the bar; the 1920x1080 "
                "one-pass draw in the widget adds %.2f ms\n",
                widget.cpu_ms - window.cpu_ms, bar.cpu_ms - window.cpu_ms, textured.cpu_ms - widget.cpu_ms);
    std::printf("\nload average at the end: %.1f\n", load_average());
    return 0;
}
