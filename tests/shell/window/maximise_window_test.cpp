// A maximise as the screen shows it, under openbox (with_openbox.sh): the window manager grows the
// window, and at every frame the canvas puts on the screen from then on, what the X server shows of
// the canvas is read back. Once the canvas has its new size, each of its frames shows the picture at
// its new size, on both frame roads (the native surface, and the window's own composition with
// KZ_NATIVE_SURFACE=0): never the picture at its old size in a corner beside black.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/chrome/window_manager.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "window_road.h"

#include "../patience.h"

namespace kz::shell {
namespace {

// The picture: pure blue, wider than any canvas here, so it fits by its width with backdrop above
// and below it.
bool is_picture(QRgb p) { return qBlue(p) > 200 && qRed(p) < 40 && qGreen(p) < 40; }

// The rectangle the picture covers on a shot of the canvas; null when it shows nowhere.
QRect picture_on(const QImage& shot) {
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            if (!is_picture(shot.pixel(x, y))) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

bool same(const QRect& a, const QRect& b) {
    return !a.isNull() && !b.isNull() && std::abs(a.left() - b.left()) <= 2 && std::abs(a.right() - b.right()) <= 2 &&
           std::abs(a.top() - b.top()) <= 2 && std::abs(a.bottom() - b.bottom()) <= 2;
}

std::string text(const QRect& r) {
    if (r.isNull()) return "nowhere";
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

enum class Road { Surface, Widget };

class MaximiseUnderWm : public testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        ASSERT_TRUE(window_manager_running()) << "run under with_openbox.sh";
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        surface_switch_ = qgetenv("KZ_NATIVE_SURFACE");
        if (GetParam() == Road::Widget) qputenv("KZ_NATIVE_SURFACE", "0");
        else if (!native_surface_allowed()) GTEST_SKIP() << "the native surface is off in this run";
        QImage picture(1600, 900, QImage::Format_RGB32);
        picture.fill(QColor(0, 0, 255));
        ASSERT_TRUE(picture.save(dir_.path() + "/a.png"));
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
        if (surface_switch_.isNull()) qunsetenv("KZ_NATIVE_SURFACE");
        else qputenv("KZ_NATIVE_SURFACE", surface_switch_);
    }

    void start() {
        const std::vector<std::string> args = {"vorla", (dir_.path() + "/a.png").toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             ShellPorts{});
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        show_as_main_does(*model_, *window_, 640, 480);
    }
    CanvasWidget& canvas() const { return window_->canvas(); }

    // What the X server shows of the canvas now.
    QImage shot() const {
        const QPoint at = canvas().mapTo(window_.get(), QPoint(0, 0));
        return window_->screen()
            ->grabWindow(window_->winId(), at.x(), at.y(), canvas().width(), canvas().height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Where the picture shows once the canvas has kept its size and the picture its place for half a
    // second (frames asked for meanwhile, as a moving picture would).
    QRect settled() {
        QRect last;
        QSize size;
        int still = 0;
        for (QDeadlineTimer until(kPatienceMs); still < 10 && !until.hasExpired();) {
            canvas().request_frame();
            QTest::qWait(50);  // between two looks
            const QRect now = picture_on(shot());
            still = now == last && canvas().size() == size && !now.isNull() ? still + 1 : 0;
            last = now, size = canvas().size();
        }
        return last;
    }

    QTemporaryDir dir_;
    QByteArray surface_switch_;  // KZ_NATIVE_SURFACE as the run had it, given back at the end
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_P(MaximiseUnderWm, EachFrameAtTheNewSizeShowsThePictureAtItsNewSize) {
    start();
    if (HasFatalFailure()) return;
    const QRect before = settled();
    ASSERT_FALSE(before.isNull()) << "the picture shows before the maximise";
    const QSize small = canvas().size();
    if (GetParam() == Road::Surface)
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_live(); }, kPatienceMs)) << "the surface takes the frames";

    // Every frame put on the screen from the maximise on: the canvas's size then and where the picture shows.
    struct Frame {
        QSize canvas;
        QRect picture;
    };
    std::vector<Frame> frames;
    const QMetaObject::Connection watch = QObject::connect(&canvas(), &CanvasWidget::framePresented, &canvas(), [&] {
        frames.push_back({canvas().size(), picture_on(shot())});
    });
    QProcess wmctrl;  // through the window manager, as its title bar's button does it
    wmctrl.start("wmctrl", {"-i", "-r", QString::number(window_->winId()), "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return wmctrl.state() == QProcess::NotRunning; }, kPatienceMs));
    ASSERT_EQ(wmctrl.exitCode(), 0) << wmctrl.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().width() > small.width() + 100; }, kPatienceMs))
        << "the window grew";
    const QRect after = settled();
    QObject::disconnect(watch);
    ASSERT_FALSE(same(after, before)) << "the picture grew: " << text(before) << ", then " << text(after);

    std::string seen;
    int at_new_size = 0, wrong = 0;
    for (const Frame& f : frames) {
        seen += "\n  canvas " + std::to_string(f.canvas.width()) + "x" + std::to_string(f.canvas.height()) +
                ": picture " + text(f.picture);
        if (f.canvas != canvas().size()) continue;
        ++at_new_size;
        wrong += !same(f.picture, after);
    }
    EXPECT_GT(at_new_size, 0) << "frames were put on the screen at the new size";
    EXPECT_EQ(wrong, 0) << "frames at the new size without the picture at its new size, " << text(after)
                        << " (before: " << text(before) << "):" << seen;
}

INSTANTIATE_TEST_SUITE_P(Roads, MaximiseUnderWm, ::testing::Values(Road::Surface, Road::Widget),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param == Road::Surface ? "Surface" : "Widget";
                         });

}  // namespace
}  // namespace kz::shell
