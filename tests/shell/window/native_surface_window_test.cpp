// The canvas's native surface as the screen shows it, under X with software GL: full screen (nothing of
// the window's chrome over the canvas), frames go to a native GL window over the canvas and spare Qt's
// composition. What is on screen is read back from the X server: the picture stays right while the
// surface comes and goes around the video bar, and real pointer input (xdotool) still reaches the canvas
// through it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/native_video_player.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

constexpr int kBits = 9;  // frame numbers up to 511

// 640 x 360 at 30 fps for `seconds`, each frame's number in nine blocks across rows 40-60 % of the
// picture (white: the bit is set; the lowest bit on the left), its top tenth white and its bottom tenth
// black.
std::filesystem::path stamped(const std::string& name, int seconds) {
    constexpr int kWidth = 640;
    std::string video = "testsrc2=s=640x360:r=30:d=" + std::to_string(seconds) +
                        ",drawbox=x=0:y=ih*0.4:w=iw:h=ih*0.2:color=black:t=fill,drawbox=x=0:y=0:w=iw:h=ih*0.1:"
                        "color=white:t=fill,drawbox=x=0:y=ih*0.9:w=iw:h=ih*0.1:color=black:t=fill";
    for (int k = 0; k < kBits; ++k)
        video += ",drawbox=x=" + std::to_string(k * (kWidth / kBits)) + ":y=ih*0.4:w=" +
                 std::to_string(kWidth / kBits) + ":h=ih*0.2:color=white:t=fill:enable='gte(mod(n\\," +
                 std::to_string(2 << k) + ")\\," + std::to_string(1 << k) + ")'";
    return ClipFolder::get().made(name, {"-f lavfi -i \"" + video + "\" -f lavfi -i sine=d=" + std::to_string(seconds) +
                                         " -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac -shortest " +
                                         name});
}

bool xdo(const QStringList& args) {
    QProcess xdotool;
    xdotool.start("xdotool", args);
    const bool done = QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, kPatienceMs);
    if (!done) {
        xdotool.kill();
        xdotool.waitForFinished(-1);
    }
    return done && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

class NativeSurfaceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "the surface is X's";
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
    }

    // Opens `path` in a window of 960 x 640, then full screen (the viewer's own key) or, windowed, with
    // the toolbar hidden (the glass toolbar and its scrim lie over the canvas).
    void start(const std::filesystem::path& path, bool full_screen) {
        ShellPorts ports;
        ports.quit = [] {};
        auto player = std::make_unique<NativeVideoPlayer>(NativeVideoPlayer::Options{"null", {}, {}});
        player_ = player.get();
        ports.file_video = std::move(player);
        const std::vector<std::string> args = {"vorla", path.string()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
        player_->bind(*model_);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        show_and_open(*model_, *window_, 960, 640);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        if (!full_screen) {
            QAction* hide = nullptr;
            for (QAction* action : window_->findChildren<QAction*>())
                if (action->text() == QLatin1String("Hide Toolbar")) hide = action;
            ASSERT_TRUE(hide) << "View > Hide Toolbar";
            hide->trigger();
            return;
        }
        press("F");
        CanvasWidget& canvas = window_->canvas();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->isFullScreen() && canvas.size() == window_->screen()->geometry().size(); },
            kPatienceMs))
            << "full screen, the canvas over the whole screen";
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }
    CanvasWidget& canvas() const { return window_->canvas(); }

    // The screen under the canvas, from the X server.
    QImage shot(QRect area) const {
        const QPoint at = canvas().mapTo(window_.get(), area.topLeft());
        return window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), area.width(), area.height()).toImage();
    }
    // The frame number on the screen now, read through the middle of the picture; -1 when what shows
    // there is not one of the clip's frames.
    int on_screen() const {
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        if (!p.valid || p.w < kBits || p.h < 4) return -1;
        const QImage row = shot(QRect(0, static_cast<int>(p.y + p.h / 2), canvas().width(), 1));
        if (row.isNull()) return -1;
        int frame = 0;
        for (int k = 0; k < kBits; ++k) {
            const int x = std::clamp(static_cast<int>(p.x + (k + 0.5) * (p.w / kBits)), 0, row.width() - 1);
            const QRgb c = row.pixel(x, 0);
            const int grey = qRed(c) + 2 * qGreen(c) + qBlue(c);
            if (grey > 4 * 160) frame |= 1 << k;
            else if (grey > 4 * 96) return -1;
        }
        return frame;
    }
    // The picture shows upright: its top tenth white (its bottom tenth, black, may lie under the bar).
    bool upright() const {
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        const QImage image = shot(canvas().rect());
        if (!p.valid || image.isNull()) return false;
        const auto grey = [&](double fy) {
            const QRgb c = image.pixel(static_cast<int>(p.x + p.w / 2), static_cast<int>(p.y + p.h * fy));
            return qRed(c) + 2 * qGreen(c) + qBlue(c);
        };
        return grey(0.05) > 4 * 200;
    }

    QTemporaryDir dir_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
    NativeVideoPlayer* player_ = nullptr;
};

// A playing clip (windowed, the toolbar hidden): its frames reach the screen through the surface; the
// video bar brought up with the info line stops it (the bar shows), and its going starts it again. At
// every frame put on the screen the picture there is one of the clip's, never an earlier one than the
// last seen, and upright at each stage.
TEST_F(NativeSurfaceWindow, PictureStaysRightAsTheSurfaceMakesWayForTheVideoBar) {
    start(stamped("surface_bar.mp4", 12), false);
    std::vector<int> seen;
    int wrong = 0, back = 0;
    QObject::connect(&canvas(), &QOpenGLWidget::frameSwapped, &canvas(), [&] {
        if (!player_->revealed()) return;
        const int frame = on_screen();
        if (frame < 0) ++wrong;
        else if (!seen.empty() && frame < seen.back()) ++back;
        if (frame >= 0 && (seen.empty() || frame != seen.back())) seen.push_back(frame);
    });
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs))
        << "the surface takes the playing clip's frames";
    const auto advances = [&](const char* stage) {
        const std::size_t before = seen.size();
        const std::uint64_t surface_before = canvas().surface_frames();
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= before + 10; }, kPatienceMs)) << stage;
        EXPECT_TRUE(upright()) << stage;
        return canvas().surface_frames() - surface_before;
    };
    EXPECT_GE(advances("on the surface"), 10u) << "the frames went through the surface";

    // Ctrl+C copies the frame the surface shows, upright, at its own size.
    ASSERT_TRUE(canvas().surface_live());
    QApplication::clipboard()->clear();
    QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QImage copied;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            copied = QApplication::clipboard()->image();
            return !copied.isNull();
        },
        kPatienceMs))
        << "a picture is copied";
    EXPECT_EQ(copied.size(), QSize(640, 360));
    const auto grey = [&](double fy) {
        const QRgb c = copied.pixel(copied.width() / 2, static_cast<int>(copied.height() * fy));
        return qRed(c) + 2 * qGreen(c) + qBlue(c);
    };
    EXPECT_GT(grey(0.05), 4 * 200) << "the copy is upright: its top tenth white";
    EXPECT_LT(grey(0.95), 4 * 50) << "its bottom tenth black";

    // The info line brings the video bar up over the canvas: the frames go through the widget, the bar
    // on top.
    press("I");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->state().video_controls_visible.get(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().surface_live(); }, kPatienceMs)) << "the bar stops the surface";
    EXPECT_EQ(advances("under the bar"), 0u) << "no frame goes to the hidden surface";

    // The bar goes with the line: the surface comes back.
    press("I");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().video_controls_visible.get(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_live(); }, kPatienceMs)) << "the surface comes back";
    EXPECT_GE(advances("on the surface again"), 10u);

    EXPECT_EQ(wrong, 0) << "a frame put on the screen showed no frame of the clip (black or stale box)";
    EXPECT_EQ(back, 0) << "an older frame showed after a newer one";
}

// A still on the surface: the wheel with Control, sent by the X server to where the surface lies, zooms
// the picture, and a double click there shows it at 1:1: the surface takes no input of its own.
TEST_F(NativeSurfaceWindow, PointerReachesTheCanvasThroughTheSurface) {
    // A blue band down the middle of a red picture: how wide it is on screen tells the zoom.
    QImage band(96, 64, QImage::Format_RGB32);
    band.fill(Qt::red);
    for (int y = 0; y < 64; ++y)
        for (int x = 36; x < 60; ++x) band.setPixel(x, y, qRgb(0, 0, 255));
    const std::filesystem::path path = (dir_.path() + "/band.png").toStdString();
    ASSERT_TRUE(band.save(QString::fromStdString(path.string())));
    start(path, true);
    // A frame asked for after full screen came goes through the surface.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            canvas().request_frame();
            return canvas().surface_live() && canvas().surface_frames() > 0;
        },
        kPatienceMs));
    const QPoint middle(canvas().width() / 2, canvas().height() / 2);
    const auto beside = [&] {  // a quarter of the width right of the middle: red at fit, the backdrop at 1:1
        const QImage one = shot(QRect(middle + QPoint(canvas().width() / 4, 0), QSize(1, 1)));
        return one.isNull() ? QColor() : QColor(one.pixel(0, 0));
    };
    const auto is = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) < 40 && std::abs(c.green() - g) < 40 && std::abs(c.blue() - b) < 40;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return is(beside(), 255, 0, 0); }, kPatienceMs)) << "fit: red beside the band";
    const QString win = QString::number(window_->winId());
    const QPoint at = canvas().mapTo(window_.get(), middle);
    ASSERT_TRUE(xdo({"mousemove", "--window", win, QString::number(at.x()), QString::number(at.y())}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_live(); }, kPatienceMs));

    // Ten notches up with Control: 1.1^10 widens the band (a quarter of the width at fit) past it.
    ASSERT_TRUE(xdo({"keydown", "ctrl", "click", "--repeat", "10", "--delay", "30", "4", "keyup", "ctrl"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return is(beside(), 0, 0, 255); }, kPatienceMs)) << "Control with the wheel zooms";
    EXPECT_GT(canvas().surface_frames(), 1u);

    // A double click: 1:1, the 96 x 64 picture in the middle, the backdrop a quarter of the width right.
    ASSERT_TRUE(xdo({"click", "--repeat", "2", "--delay", "60", "1"}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QColor c = beside();
            return c.isValid() && !is(c, 255, 0, 0) && !is(c, 0, 0, 255);
        },
        kPatienceMs))
        << "a double click shows the picture at 1:1";
    EXPECT_TRUE(canvas().surface_live()) << "the surface stays while only the picture changes";
}

}  // namespace
}  // namespace kz::shell
