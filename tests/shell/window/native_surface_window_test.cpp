// The canvas's native surface as the screen shows it, under X with software GL: frames go to a native GL
// window over the canvas and spare Qt's composition, with the glass toolbar and its scrim drawn there
// too. What is on screen is read back from the X server: the video bar drawn over the playing frames there,
// the toolbar's band looks as it does through the widget, and real
// pointer input (xdotool) still reaches the canvas through it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QPointer>
#include <QProcess>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/app_core_handle.h"
#include "common/trace.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/look/panel_chrome.h"
#include "shell/main_window.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/root_view.h"
#include "shell/overlays/toast_view.h"
#include "shell/players/native_video_player.h"

#include "../patience.h"
#include "file_player_window.h"
#include "stamped_clip.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// The largest difference of a channel between two pictures of the same size; 256 when the sizes differ.
int largest_difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int most = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// How the canvas is shown: full screen (nothing over it), windowed with the toolbar hidden, or windowed
// with the glass toolbar and its scrim over its top, as the viewer starts.
enum class Chrome { FullScreen, Bare, Toolbar };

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

    // Opens `path` in a window of 960 x 640, then as `chrome` asks: full screen (the viewer's own key), or
    // windowed with the toolbar hidden or as it starts (the glass toolbar and its scrim over the canvas).
    // `covered`: a widget (`cover_`) lies over the canvas's corner from the start, so the frames go through
    // the widget and the surface is not readied until it goes.
    void start(const std::filesystem::path& path, Chrome chrome, bool covered = false) {
        FilePlayerWindowOptions options;
        if (covered)
            options.before_show = [&](MainWindow& window) {
                cover_ = new QWidget(window.canvas().parentWidget());
                cover_->setGeometry(0, 0, 8, 8);
                cover_->show();
            };
        open_with_file_player(model_, window_, player_, {"vorla", path.string()}, 960, 640, options);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
        if (chrome == Chrome::Toolbar) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return model_->state().glass_top_inset_points.get() > 1; }, kPatienceMs))
                << "the glass toolbar lies over the canvas";
            return;
        }
        if (chrome == Chrome::Bare) {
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
    // A plain grey square under the glass toolbar, once the surface has drawn it.
    void start_on_grey() {
        QImage grey(200, 200, QImage::Format_RGB32);
        grey.fill(qRgb(90, 120, 150));
        const std::filesystem::path path = (dir_.path() + "/grey.png").toStdString();
        ASSERT_TRUE(grey.save(QString::fromStdString(path.string())));
        start(path, Chrome::Toolbar);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(surface_drew_a_frame());
    }
    CanvasWidget& canvas() const { return window_->canvas(); }
    // Frames asked for until the surface takes them and has put one on the screen.
    bool surface_drew_a_frame() const {
        return QTest::qWaitFor(
            [&] {
                canvas().request_frame();
                return canvas().surface_live() && canvas().surface_frames() > 0;
            },
            kPatienceMs);
    }

    // The screen under the canvas, from the X server.
    QImage shot(QRect area) const {
        const QPoint at = canvas().mapTo(window_.get(), area.topLeft());
        return window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), area.width(), area.height()).toImage();
    }
    // What the screen shows in `area` once two looks `step_ms` apart find it the same.
    QImage settled(QRect area, int step_ms = 50) const {
        QImage last = shot(area), now;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QTest::qWait(step_ms);
                now = shot(area);
                return std::exchange(last, now) == now;
            },
            kPatienceMs))
            << "the screen settles";
        return now;
    }
    // The frame number on the screen now, read through the middle of the picture; -1 when what shows
    // there is not one of the clip's frames.
    int on_screen() const {
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        if (!p.valid || p.h < 4) return -1;
        return frame_in_row(shot(QRect(0, static_cast<int>(p.y + p.h / 2), canvas().width(), 1)), p.x, p.w);
    }
    // Every frame put on the screen from now on, read back as it lands: the distinct frames seen in
    // order, and how many showed no frame of the clip or an older one than the last.
    struct Seen {
        std::vector<int> frames;
        int wrong = 0, back = 0;
    };
    void watch_frames(Seen& seen) {
        QObject::connect(&canvas(), &CanvasWidget::framePresented, &canvas(), [this, &seen] {
            if (!player_->revealed()) return;
            const int frame = on_screen();
            if (frame < 0) ++seen.wrong;
            else if (!seen.frames.empty() && frame < seen.frames.back()) ++seen.back;
            if (frame >= 0 && (seen.frames.empty() || frame != seen.frames.back())) seen.frames.push_back(frame);
        });
    }
    // Ten more distinct frames seen, the picture upright; returns how many went through the surface.
    std::uint64_t advances(const Seen& seen, const char* stage) {
        const std::size_t before = seen.frames.size();
        const std::uint64_t surface_before = canvas().surface_frames();
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.frames.size() >= before + 10; }, kPatienceMs)) << stage;
        EXPECT_TRUE(upright()) << stage;
        return canvas().surface_frames() - surface_before;
    }
    // Ctrl+C: the picture the clipboard then holds.
    QImage copy() {
        QApplication::clipboard()->clear();
        QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier);
        QImage copied;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                copied = QApplication::clipboard()->image();
                return !copied.isNull();
            },
            kPatienceMs))
            << "a picture is copied";
        return copied;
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

    // Ctrl+C while the clip plays: the copy is the frame on the screen as it came (its number between
    // the ones read before and after), upright, at its own size, with nothing over its white top.
    void copies_the_frame_on_screen(QSize size) {
        const int before = on_screen();
        const QImage copied = copy();
        const int after = on_screen();
        ASSERT_FALSE(copied.isNull());
        EXPECT_EQ(copied.size(), size);
        const int frame = frame_in_row(copied.copy(0, copied.height() / 2, copied.width(), 1), 0, copied.width());
        EXPECT_GE(frame, before) << "the copy holds the frame on the screen as Ctrl+C came";
        EXPECT_LE(frame, after);
        const QRgb top = copied.pixel(copied.width() / 2, 2);
        EXPECT_GT(qRed(top) + 2 * qGreen(top) + qBlue(top), 4 * 240) << "upright, nothing over its top";
    }

    QTemporaryDir dir_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
    NativeVideoPlayer* player_ = nullptr;
    QPointer<QWidget> cover_;
};

// A playing clip (windowed, the toolbar hidden): its frames reach the screen through the surface, drawn
// straight into it by mpv. The video bar brought up with the info line is drawn there over them: the frames keep
// to the surface (Qt composes the window a few times as the bar comes, not at each frame), the bar moves on with
// the play, and paused it looks on the screen as it does through the widget; its going leaves the surface on. At
// every frame put on the screen the picture there is one of the clip's, never an earlier one than the last seen,
// and upright at each stage.
TEST_F(NativeSurfaceWindow, TheVideoBarShowsOnTheSurfaceOverThePlayingFrames) {
    start(stamped("surface_bar.mp4", 12), Chrome::Bare);
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs))
        << "the surface takes the playing clip's frames";
    const std::uint64_t straight = canvas().straight_frames();
    EXPECT_GE(advances(seen, "on the surface"), 10u) << "the frames went through the surface";
    EXPECT_GE(canvas().straight_frames() - straight, 10u) << "in a window too, mpv drew them straight onto the surface";

    // Ctrl+C copies the frame the surface shows, upright, at its own size.
    ASSERT_TRUE(canvas().surface_live());
    const QImage copied = copy();
    ASSERT_FALSE(copied.isNull());
    EXPECT_EQ(copied.size(), QSize(640, 360));
    const auto grey = [&](double fy) {
        const QRgb c = copied.pixel(copied.width() / 2, static_cast<int>(copied.height() * fy));
        return qRed(c) + 2 * qGreen(c) + qBlue(c);
    };
    EXPECT_GT(grey(0.05), 4 * 200) << "the copy is upright: its top tenth white";
    EXPECT_LT(grey(0.95), 4 * 50) << "its bottom tenth black";

    // The info line brings the video bar up over the canvas: drawn on the surface over the frames, which keep
    // to it.
    press("I");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->state().video_controls_visible.get(); }, kPatienceMs));
    InfoLineView& line = window_->root().info_line();
    ASSERT_TRUE(QTest::qWaitFor([&] { return line.isVisible() && !line.graphicsEffect(); }, kPatienceMs))
        << "the line has faded in";
    // The copy's toast gone (its going composes the window once, the bar aside).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().toast_visible.get() && window_->root().toast().isHidden(); },
                                kPatienceMs))
        << "the copy's toast has gone";
    const std::uint64_t composed = canvas().widget_frames();
    const std::uint64_t on_surface = advances(seen, "under the bar") + advances(seen, "under the bar, more") +
                                     advances(seen, "under the bar, more still");
    EXPECT_GE(on_surface, 30u) << "the frames keep to the surface under the bar";
    EXPECT_LE(canvas().widget_frames() - composed, 3u)
        << "Qt composed the window at a few of those frames, not at each (the bar paints nowhere else meanwhile)";
    ASSERT_TRUE(canvas().surface_live());

    // The bar on the screen moves on with the play: its scrubber's knob.
    VideoScrubber& scrubber = window_->root().video_bar().scrubber();
    const QRect track(scrubber.mapTo(&window_->root(), QPoint(0, 0)), scrubber.size());  // the canvas lies at the root's corner
    const QImage early = shot(track);
    ASSERT_TRUE(QTest::qWaitFor([&] { return largest_difference(early, shot(track)) > 60; }, 3000))
        << "the scrubber's knob moved on the screen as the clip played";

    // Paused, the bar (its play symbol, its times, its knob) shows on the surface as it does through the widget.
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().video_playing.get(); }, kPatienceMs));
    const QRect band = line.geometry();
    const QImage paused_on_surface = settled(band, 150);
    EXPECT_TRUE(canvas().surface_live()) << "paused, the frames keep to the surface";
    {
        QWidget cover(canvas().parentWidget());
        cover.setGeometry(0, 0, 8, 8);
        cover.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().surface_live(); }, kPatienceMs)) << "a widget over it stops the surface";
        const QImage through_widget = settled(band, 150);
        EXPECT_LE(largest_difference(paused_on_surface, through_widget), 2)
            << "the paused bar looks the same on the surface as through the widget";
    }

    // Playing again, the surface comes back; the bar goes with the line, and the surface stays on.
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_live(); }, kPatienceMs)) << "the surface comes back";
    press("I");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().video_controls_visible.get(); }, kPatienceMs));
    EXPECT_GE(advances(seen, "the bar gone"), 10u);
    EXPECT_TRUE(canvas().surface_live());

    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip (black or stale box)";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// A 4:3 clip playing in the window as it starts, the glass toolbar and its scrim over the canvas's top
// (the picture reaches up to the toolbar, so the scrim's lower edge lies over its white top): the
// surface takes the frames all the same (mpv's drawn straight there, the band over them), and the band
// at the top, the picture's first rows under the
// scrim and the rows just below (where a seam would show) look on the screen as they do when the frames
// go through the widget (another widget shown over the canvas), to the level. The band is grabbed when it changes, not for
// every frame. Ctrl+C while it plays copies the frame on the screen, not the band.
TEST_F(NativeSurfaceWindow, ToolbarAndScrimShowOnTheSurfaceAsThroughTheWidget) {
    start(stamped("surface_toolbar.mp4", 12, 480), Chrome::Toolbar);
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs))
        << "the surface takes the frames with the toolbar showing";
    EXPECT_GE(advances(seen, "on the surface"), 10u) << "the frames went through the surface";
    const bridge::VideoPlacementFfi placed = model_->core().video_placement();
    const double inset = model_->state().glass_top_inset_points.get();
    ASSERT_TRUE(placed.valid);
    ASSERT_LT(placed.y, inset * 1.08) << "the fixture: the scrim reaches over the picture's top";
    const QRect band(0, 0, canvas().width(), static_cast<int>(placed.y + placed.h * 0.08));
    EXPECT_GT(player_->frames_in_place(), 0u) << "mpv drew the frames straight onto the surface";
    const QImage on_surface = shot(band);
    const std::uint64_t grabs = canvas().overlay_grabs();
    const std::uint64_t straight = canvas().straight_frames();
    const std::uint64_t in_place = player_->frames_in_place();
    EXPECT_GE(advances(seen, "on the surface, the band grabbed"), 10u);
    EXPECT_EQ(canvas().overlay_grabs(), grabs) << "the band is not grabbed again for each frame";
    EXPECT_GE(canvas().straight_frames() - straight, 10u) << "the frames went straight into the surface, the band over them";
    EXPECT_GE(player_->frames_in_place() - in_place, 10u) << "mpv drew each straight into the frame, the band laid over it";

    copies_the_frame_on_screen(QSize(480, 360));

    // Through the widget (another widget shown over the canvas's bottom corner), the same band.
    QWidget cover(canvas().parentWidget());
    cover.setGeometry(0, canvas().height() - 8, 8, 8);
    cover.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().surface_live(); }, kPatienceMs)) << "a widget over it stops the surface";
    EXPECT_EQ(advances(seen, "through the widget"), 0u);
    const QImage through_widget = shot(band);
    EXPECT_LE(largest_difference(on_surface, through_widget), 2)
        << "the toolbar and the scrim over the picture look the same on the surface as through the widget";
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// The fragments the canvas's GL context shades while `frames` more frames go straight into the surface
// (GL_ARB_pipeline_statistics_query, which Mesa's software rasteriser counts), per frame; none when the
// count cannot be had.
std::optional<double> fragments_per_straight_frame(CanvasWidget& canvas, std::uint64_t frames) {
    constexpr GLenum kFragmentInvocations = 0x82F4;  // GL_FRAGMENT_SHADER_INVOCATIONS_ARB
    if (!canvas.make_current() ||
        !QOpenGLContext::currentContext()->hasExtension("GL_ARB_pipeline_statistics_query"))
        return std::nullopt;
    QOpenGLExtraFunctions& gl = *QOpenGLContext::currentContext()->extraFunctions();
    GLuint query = 0;
    gl.glGenQueries(1, &query);
    gl.glBeginQuery(kFragmentInvocations, query);
    const std::uint64_t from = canvas.straight_frames();
    const bool drawn = QTest::qWaitFor([&] { return canvas.straight_frames() >= from + frames; }, kPatienceMs);
    const std::uint64_t counted = canvas.straight_frames() - from;
    if (!canvas.make_current()) return std::nullopt;
    gl.glEndQuery(kFragmentInvocations);
    GLuint fragments = 0;
    gl.glGetQueryObjectuiv(query, GL_QUERY_RESULT, &fragments);
    gl.glDeleteQueries(1, &query);
    if (!drawn || counted == 0) return std::nullopt;
    return static_cast<double>(fragments) / static_cast<double>(counted);
}

// A 16:9 clip playing windowed under the glass toolbar, mpv drawing its frames straight into the surface
// below the toolbar's rows: each frame shades about the canvas's pixels once (the picture, the letterbox
// around it, the toolbar's band over it), not a second pass over the rows mpv's target covers. mpv clears
// its target before it draws, and a clear of less than the whole framebuffer is shaded pixel by pixel.
TEST_F(NativeSurfaceWindow, AFrameUnderTheToolbarShadesTheCanvasOnce) {
    start(stamped("surface_passes.mp4", 12), Chrome::Toolbar);
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs));
    EXPECT_GE(advances(seen, "on the surface"), 10u);
    const bridge::VideoPlacementFfi placed = model_->core().video_placement();
    ASSERT_TRUE(placed.valid);
    ASSERT_GT(placed.y, model_->state().glass_top_inset_points.get()) << "the fixture: the picture lies below the toolbar";
    ASSERT_LT(placed.h + 8, canvas().height() - placed.y) << "the fixture: letterbox rows above and below it";
    const auto fragments = fragments_per_straight_frame(canvas(), 20);
    if (!fragments) GTEST_SKIP() << "no count of the fragments shaded here";
    const auto [w, h] = canvas().size_px();
    const double canvas_pixels = static_cast<double>(w) * h;
    EXPECT_GE(*fragments, placed.w * placed.h) << "the fixture: the count holds the picture's pixels";
    EXPECT_LE(*fragments, canvas_pixels * 1.25) << "a frame shaded the canvas's pixels more than once";
    EXPECT_TRUE(upright());
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// Full screen, a playing clip's frames go straight into the surface (mpv draws them there in place),
// which forgets each at its swap: Ctrl+C still copies the frame on the screen, drawn again offscreen.
TEST_F(NativeSurfaceWindow, FullScreenCtrlCCopiesTheFrameDrawnStraightOnTheSurface) {
    start(stamped("surface_full.mp4", 12), Chrome::FullScreen);
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs))
        << "the surface takes the playing clip's frames";
    EXPECT_GE(advances(seen, "on the surface"), 10u) << "the frames went through the surface";
    EXPECT_GT(player_->frames_in_place(), 0u) << "mpv drew the frames straight onto the surface";
    copies_the_frame_on_screen(QSize(640, 360));
    advances(seen, "after the copy, its toast over the canvas");  // the frames go on under the toast
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// A toast over a playing clip (M's) rests on the surface with the toolbar: every frame while it rests
// there goes to the surface, none through Qt's composition of the whole window, the picture right as
// before.
TEST_F(NativeSurfaceWindow, FramesKeepToTheSurfaceUnderAToast) {
    start(stamped("surface_toast.mp4", 12, 480), Chrome::Toolbar);
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs));
    EXPECT_GE(advances(seen, "on the surface"), 10u);

    ToastView& toast = window_->root().toast();
    press("M");
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isVisible() && fade_opacity(&toast) == 1.0; }, kPatienceMs))
        << "the toast comes in";
    EXPECT_TRUE(canvas().surface_live()) << "the toast does not stop the surface";
    // Its fade's steps, and its last paint without the fade, repaint the window as the toolbar's changes
    // do; resting, it costs no composition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.graphicsEffect() == nullptr; }, kPatienceMs)) << "the fade ends";
    const std::size_t seen_then = seen.frames.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.frames.size() >= seen_then + 3; }, kPatienceMs));
    const std::uint64_t through_widget = canvas().widget_frames();
    const std::uint64_t in_place = player_->frames_in_place();
    EXPECT_GE(advances(seen, "under the toast"), 10u) << "the frames under the toast go through the surface";
    EXPECT_GE(player_->frames_in_place() - in_place, 10u) << "mpv drew them straight into the frame, the toast over them";
    EXPECT_TRUE(toast.isVisible()) << "the fixture: the frames were seen while the toast showed";
    EXPECT_EQ(canvas().widget_frames(), through_widget) << "no frame went through the window's composition";
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isHidden(); }, kPatienceMs)) << "the toast goes";
    EXPECT_GE(advances(seen, "after the toast"), 10u);
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// A toast fading in over a still on the surface (R's, its fade held half way) shows there at its fade's
// opacity: between the picture without it and the toast fully in.
TEST_F(NativeSurfaceWindow, AFadingToastShowsOnTheSurfaceAtItsOpacity) {
    start_on_grey();
    if (HasFatalFailure()) return;
    QTest::qWait(100);  // the surface's first frame reaching the X server: nothing in the test tells when
    const QImage before = shot(canvas().rect());
    ToastView& toast = window_->root().toast();
    press("R");
    QPropertyAnimation* fade = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            fade = toast.findChild<QPropertyAnimation*>("kz_fade", Qt::FindDirectChildrenOnly);
            if (!fade || fade->state() != QAbstractAnimation::Running || fade_opacity(&toast) > 0.9) return false;
            fade->pause();
            return true;
        },
        kPatienceMs))
        << "the toast's fade in caught on its way";
    const qreal opacity = fade_opacity(&toast);
    const std::uint64_t frames = canvas().surface_frames();
    canvas().request_frame();
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_frames() > frames; }, kPatienceMs));
    QTest::qWait(100);  // that frame reaching the X server
    const QRect area(canvas().mapFrom(window_.get(), toast.mapTo(window_.get(), QPoint(0, 0))), toast.size());
    const QImage fading = shot(area);
    fade->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.graphicsEffect() == nullptr; }, kPatienceMs)) << "the fade ends";
    const QImage full = settled(area);
    ASSERT_TRUE(toast.isVisible()) << "the fixture: the toast was read while it showed";
    SCOPED_TRACE("held at opacity " + std::to_string(opacity));
    EXPECT_GT(largest_difference(before.copy(area), fading), 15) << "the fading toast shows on the surface";
    EXPECT_GT(largest_difference(fading, full), 5) << "at its fade's opacity, not fully in";
}

// The play hint over a video's poster stays into the play's first seconds (here kept up by the pointer
// over it): while it shows over the playing clip, every frame goes straight to the surface, the hint drawn
// there, and none through Qt's composition of the whole window.
TEST_F(NativeSurfaceWindow, FramesKeepToTheSurfaceUnderThePlayHint) {
    start(stamped("surface_hint.mp4", 12, 480), Chrome::Toolbar);
    PlayHintView& hint = window_->root().play_hint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint.isVisible() && fade_opacity(&hint) == 1.0; }, kPatienceMs))
        << "the hint shows over the poster";
    model_->overlay_actions().play_hint_hovered(true);  // the pointer rests on it: it does not fade
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs))
        << "the surface takes the frames with the hint showing";
    EXPECT_GE(advances(seen, "on the surface"), 10u);
    const std::uint64_t through_widget = canvas().widget_frames();
    const std::uint64_t straight = canvas().straight_frames();
    EXPECT_GE(advances(seen, "under the hint"), 10u) << "the frames under the hint go through the surface";
    EXPECT_GE(canvas().straight_frames() - straight, 10u) << "mpv drew them straight there, the hint over them";
    EXPECT_TRUE(hint.isVisible()) << "the fixture: the frames were seen while the hint showed";
    EXPECT_EQ(canvas().widget_frames(), through_widget) << "no frame went through the window's composition";
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// A play from the poster full screen, where the surface already takes the frames: its first frame and
// every one after go straight there, and Qt does not compose the window beneath it once (a pass over the
// whole screen, with a frame drawn for nothing into the widget's own framebuffer).
TEST_F(NativeSurfaceWindow, AFullScreenPlayFromThePosterStartsOnTheSurface) {
    start(stamped("surface_full_start.mp4", 12, 480), Chrome::FullScreen);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(surface_drew_a_frame())
        << "the poster on the surface";
    model_->overlay_actions().play_hint_hovered(true);  // the hint stays up, unchanged
    QTest::qWait(300);  // what the poster's showing asked of the window is done
    Seen seen;
    watch_frames(seen);
    const std::uint64_t composed = canvas().widget_frames(), straight = canvas().straight_frames();
    press("P");
    EXPECT_GE(advances(seen, "the play's first frames"), 10u);
    EXPECT_GE(canvas().straight_frames() - straight, 10u);
    EXPECT_EQ(canvas().widget_frames() - composed, 0u) << "Qt composed the window beneath the surface";
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// The play hint fading out over the playing clip, full screen: the surface draws each step of the fade
// over the frames, and the window under it is not composed again for each (a pass of Qt's over the whole
// screen): once at most, as the fade begins. When the window's own picture shows again (another widget
// over the canvas), nothing of the hint is left in it.
TEST_F(NativeSurfaceWindow, APlayHintFadingOverTheSurfaceIsNotComposedAtEachStep) {
    start(stamped("surface_hint_fade.mp4", 12, 480), Chrome::FullScreen);
    if (HasFatalFailure()) return;
    PlayHintView& hint = window_->root().play_hint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint.isVisible() && fade_opacity(&hint) == 1.0; }, kPatienceMs))
        << "the hint shows over the poster";
    model_->overlay_actions().play_hint_hovered(true);  // held up until the fade asked below
    Seen seen;
    watch_frames(seen);
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && canvas().surface_live(); }, kPatienceMs));
    EXPECT_GE(advances(seen, "on the surface under the hint"), 10u);
    const QRect area(canvas().mapFrom(window_.get(), hint.mapTo(window_.get(), QPoint(0, 0))), hint.size());
    const std::uint64_t composed = canvas().widget_frames(), grabs = canvas().overlay_grabs();
    model_->overlay_actions().hide_play_hint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint.isHidden(); }, kPatienceMs)) << "the hint fades out";
    const std::uint64_t steps = canvas().overlay_grabs() - grabs;
    EXPECT_GE(advances(seen, "after the fade"), 10u);
    EXPECT_GE(steps, 3u) << "the fixture: the fade went over the surface in steps";
    EXPECT_LE(canvas().widget_frames() - composed, 1u) << "the window was composed again for " << steps << " steps";
    EXPECT_TRUE(canvas().surface_live());
    // Where the hint lay (the clip's black bottom rows and the canvas below the picture, the same in every
    // frame), the same with the surface and through the window.
    const QImage on_surface = settled(area);
    QWidget cover(canvas().parentWidget());
    cover.setGeometry(0, 0, 8, 8);
    cover.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().surface_live(); }, kPatienceMs));
    EXPECT_LE(largest_difference(on_surface, settled(area)), 2) << "the window's picture shows nothing of the hint";
    EXPECT_EQ(seen.wrong, 0) << "a frame put on the screen showed no frame of the clip";
    EXPECT_EQ(seen.back, 0) << "an older frame showed after a newer one";
}

// The same toast (R's, on a grey square that turns into itself) looks on the screen as it does through
// the widget (another widget shown over the canvas's corner), to the level, and leaves no trace when it
// goes.
TEST_F(NativeSurfaceWindow, AToastOnTheSurfaceLooksAsThroughTheWidget) {
    start_on_grey();
    if (HasFatalFailure()) return;
    ToastView& toast = window_->root().toast();
    QRect area;  // where the toast lies once it is in
    // R's toast, fully in, and what the screen shows where it lies once that has not changed for a while.
    const auto toast_shot = [&] {
        press("R");
        EXPECT_TRUE(QTest::qWaitFor([&] { return toast.isVisible() && fade_opacity(&toast) == 1.0; }, kPatienceMs))
            << "the toast comes in";
        area = QRect(canvas().mapFrom(window_.get(), toast.mapTo(window_.get(), QPoint(0, 0))), toast.size());
        const QImage now = settled(area);
        EXPECT_TRUE(toast.isVisible()) << "the fixture: the toast was read while it showed";
        return now;
    };

    QWidget cover(canvas().parentWidget());
    cover.setGeometry(0, 0, 8, 8);
    cover.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().surface_live(); }, kPatienceMs));
    const QImage through_widget = toast_shot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isHidden(); }, kPatienceMs));
    cover.hide();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            canvas().request_frame();
            return canvas().surface_live();
        },
        kPatienceMs));
    QTest::qWait(100);  // the surface's first frame reaching the X server: nothing in the test tells when
    const QImage before = shot(area);

    const QImage on_surface = toast_shot();
    EXPECT_TRUE(canvas().surface_live()) << "the toast does not stop the surface";
    EXPECT_GT(largest_difference(before, on_surface), 40) << "the toast shows on the surface";
    EXPECT_LE(largest_difference(through_widget, on_surface), 2)
        << "the toast looks on the surface as it does through the widget";
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isHidden() && largest_difference(before, shot(area)) == 0; },
                                kPatienceMs))
        << "the toast goes from the surface";
    EXPECT_TRUE(canvas().surface_live());
}

// Where two pictures of the same size differ most, for a failure's message.
std::string where_they_differ(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return "sizes differ";
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int most = -1, rows = 0;
    QPoint at;
    for (int row = 0; row < x.height(); ++row) {
        bool differs = false;
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            const int d =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            differs = differs || d > 0;
            if (d > most) most = d, at = QPoint(col, row);
        }
        rows += differs ? 1 : 0;
    }
    return std::to_string(rows) + " rows differ, most at (" + std::to_string(at.x()) + ", " + std::to_string(at.y()) +
           "): " +
           QString::asprintf("#%06x against #%06x", x.pixel(at) & 0xFFFFFF, y.pixel(at) & 0xFFFFFF).toStdString();
}

// Pictures a software rasteriser's filter draws at fractions of a texel (a photo drawn smaller under the
// toolbar's band, an animation drawn larger, paused), in a window under the glass toolbar: every frame
// goes straight into the surface, none copied from the widget's framebuffer (the animation's frames as it
// plays too), and the screen shows the same pixels as when the frames go through the widget (another
// widget over the canvas's corner): the picture to the bit, the band over its top to the level as Qt
// blends it. Ctrl+C copies the photo whole as it is.
TEST_F(NativeSurfaceWindow, PicturesDrawnStraightInAWindowLookAsThroughTheWidget) {
    QImage photo(1600, 1200, QImage::Format_RGB32);  // detail in every channel, at every row and column
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(
                x, y, qRgb((x * 37 + y * 11) & 0xFF, int(128 + 100 * std::sin(x * 0.3 + y * 0.2)), (y * 4) & 0xFF));
    const std::filesystem::path photo_path = (dir_.path() + "/photo.png").toStdString();
    ASSERT_TRUE(photo.save(QString::fromStdString(photo_path.string())));
    const std::filesystem::path gif =
        ClipFolder::get().made("straight.gif", {"-f lavfi -i testsrc2=s=64x48:r=25:d=4 -f gif straight.gif"});
    ASSERT_FALSE(gif.empty());
    const struct {
        const char* name;
        std::filesystem::path path;
        bool animation;
    } cases[] = {
        {"a photo drawn smaller", photo_path, false},
        {"an animation drawn larger", gif, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.path, Chrome::Toolbar);
        ASSERT_TRUE(surface_drew_a_frame());
        if (c.animation) {
            press("P");
            ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().media.playback->playing; }, kPatienceMs));
            const std::uint64_t surface = canvas().surface_frames(), straight = canvas().straight_frames();
            ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_frames() >= surface + 20; }, kPatienceMs))
                << "the animation's frames go to the surface";
            EXPECT_EQ(canvas().straight_frames() - straight, canvas().surface_frames() - surface)
                << "every frame of the animation went straight into the surface";
            press("P");
            ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().core().media.playback->playing; }, kPatienceMs));
        }
        EXPECT_EQ(canvas().straight_frames(), canvas().surface_frames()) << "a frame was copied onto the surface";
        // The screen once it has not changed for a while (a photo's finer version may come).
        const QImage on_surface = settled(canvas().rect(), 100);
        ASSERT_TRUE(canvas().surface_live());

        // It goes with the window at the end of the case, or here.
        const QPointer<QWidget> cover = new QWidget(canvas().parentWidget());
        cover->setGeometry(0, canvas().height() - 8, 8, 8);
        cover->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas().surface_live(); }, kPatienceMs))
            << "a widget over it stops the surface";
        const QImage through_widget = settled(canvas().rect(), 100);
        delete cover.data();
        // The band: the scrim and the toolbar over the picture's top, rows [0, band).
        const GlassTopScrim& scrim = window_->root().scrim();
        const int band =
            scrim.mapTo(window_.get(), QPoint(0, scrim.height())).y() - canvas().mapTo(window_.get(), QPoint(0, 0)).y();
        ASSERT_GT(band, 0);
        ASSERT_LT(band, canvas().height() / 4);
        const int below = canvas().height() - 8 - band;  // above the cover
        const QImage band_on = on_surface.copy(0, 0, on_surface.width(), band);
        const QImage band_through = through_widget.copy(0, 0, through_widget.width(), band);
        EXPECT_LE(largest_difference(band_on, band_through), 2)
            << "the toolbar's band: " << where_they_differ(band_on, band_through);
        const QImage picture_on = on_surface.copy(0, band, on_surface.width(), below);
        const QImage picture_through = through_widget.copy(0, band, through_widget.width(), below);
        EXPECT_EQ(largest_difference(picture_on, picture_through), 0)
            << "the picture drawn straight is not the widget's: " << where_they_differ(picture_on, picture_through);
        // And the picture is there: its middle is no letterbox.
        EXPECT_NE(on_surface.pixel(on_surface.width() / 2, on_surface.height() / 2),
                  on_surface.pixel(0, on_surface.height() - 1));
        if (!c.animation) {
            const QImage copied = copy();
            EXPECT_EQ(largest_difference(copied, photo), 0) << "Ctrl+C copies the photo whole";
        }
        TearDown();
    }
}

// The time the calling thread has run, in seconds.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A 50 fps GIF, its first frame shown through the widget while another widget lies over the canvas's
// corner; that widget goes, the surface is readied and takes the frames (put in place with the still
// frame drawn into it), and P comes at once: the animation's first moving frames are the first drawn
// straight into the surface on the screen after that. Read back
// from the screen as they land, they move on without a stand. What drawing into the surface's own
// framebuffer needs is made while it is readied, out of sight: a software rasteriser makes each program
// anew for each kind of target it draws into (50-65 ms of the GUI thread's time, 3 frames at 50 fps), and
// made at the first moving frame it held the picture still that long. The GUI thread's time in each frame
// is judged everywhere (a busy machine stretches the wall time, not that); the stands on the screen where
// a core is free.
TEST_F(NativeSurfaceWindow, AnAnimationFirstOnTheSurfaceMovesWithoutAStand) {
    // 288 x 48, full width at fit: frame n carries n in nine blocks of 32 columns (white: the bit is set).
    std::string stamps = "color=c=black:s=288x48:r=50:d=4";
    for (int k = 0; k < kStampBits; ++k)
        stamps += ",drawbox=x=" + std::to_string(k * 32) + ":y=0:w=32:h=48:color=white:t=fill:enable='gte(mod(n\\," +
                  std::to_string(2 << k) + ")\\," + std::to_string(1 << k) + ")'";
    const std::filesystem::path gif =
        ClipFolder::get().made("stamped50.gif", {"-f lavfi -i \"" + stamps + "\" -f gif stamped50.gif"});
    ASSERT_FALSE(gif.empty());
    start(gif, Chrome::Toolbar, true);
    if (HasFatalFailure()) return;
    const auto frame_on_screen = [&] {
        return frame_in_row(shot(QRect(0, canvas().height() / 2, canvas().width(), 1)), 0, canvas().width());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame_on_screen() == 0; }, kPatienceMs)) << "the first frame shows";
    QTest::qWait(300);  // its decode ahead settles
    ASSERT_FALSE(canvas().surface_live()) << "the fixture: the covered canvas keeps to the widget";
    ASSERT_EQ(canvas().surface_frames(), 0u);

    struct Look {
        double at, busy;  // wall and GUI thread seconds
        int frame;
    };
    std::vector<Look> looks;
    QObject::connect(&canvas(), &CanvasWidget::framePresented, &canvas(), [&] {
        looks.push_back({system_uptime(), thread_seconds(), frame_on_screen()});
    });
    cover_->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas().surface_live(); }, kPatienceMs)) << "the surface takes the frames";
    // It comes in place with a frame drawn into it for the moment it shows (that still frame alone), or
    // is mapped in place and drawn as it shows.
    ASSERT_LE(canvas().straight_frames(), 1u) << "the fixture: no moving frame went straight into the surface yet";
    const Look pressed{system_uptime(), thread_seconds(), 0};
    press("P");
    constexpr int kFrames = 50;  // a second
    ASSERT_TRUE(QTest::qWaitFor([&] { return !looks.empty() && looks.back().frame >= kFrames; }, kPatienceMs))
        << "the animation plays";
    EXPECT_EQ(canvas().straight_frames(), canvas().surface_frames()) << "every frame went straight into the surface";

    // Each distinct frame as it first showed, from P on.
    std::vector<Look> shown = {pressed};
    for (const Look& look : looks)
        if (look.frame > shown.back().frame && look.frame <= kFrames) shown.push_back(look);
    std::string trail;
    double busiest = 0, longest = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        const double stood = shown[i].at - shown[i - 1].at, busy = shown[i].busy - shown[i - 1].busy;
        trail += " " + std::to_string(shown[i].frame) + ":" + std::to_string(std::lround(stood * 1000)) + "/" +
                 std::to_string(std::lround(busy * 1000));
        busiest = std::max(busiest, busy);
        if (i > 1) longest = std::max(longest, stood);
    }
    SCOPED_TRACE("frame: ms it stood before it / ms of the GUI thread's time in it:" + trail);
    ASSERT_GE(shown.size(), kFrames / 2u) << "the frames went by one by one";
    const double first = shown[1].at - pressed.at;
    std::printf("from P: the first move after %.0f ms, the longest stand after it %.0f ms; the GUI thread's most "
                "in one frame %.0f ms\n",
                first * 1000, longest * 1000, busiest * 1000);
    EXPECT_LE(busiest, 0.045) << "a frame waited on the GUI thread's work: programs made at a moving frame";
    if (machine_is_quiet()) {
        // The first move waits for the first frame's time (20 ms), the window's first swap where it shows
        // (30 ms) and the window composed once for the toolbar's Pause button (25 ms).
        EXPECT_LE(first, 0.150) << "the picture stood at the start";
        EXPECT_LE(longest, 0.060) << "the picture stood longer than 3 frames once it moved";
    }
}

// A still on the surface, full screen and windowed under the glass toolbar: the wheel with Control, sent
// by the X server to where the surface lies, zooms the picture, and a double click there shows it at 1:1:
// the surface takes no input of its own.
class NativeSurfacePointer : public NativeSurfaceWindow, public ::testing::WithParamInterface<Chrome> {};

TEST_P(NativeSurfacePointer, ReachesTheCanvasThroughTheSurface) {
    // A blue band down the middle of a red picture: how wide it is on screen tells the zoom.
    QImage band(96, 64, QImage::Format_RGB32);
    band.fill(Qt::red);
    for (int y = 0; y < 64; ++y)
        for (int x = 36; x < 60; ++x) band.setPixel(x, y, qRgb(0, 0, 255));
    const std::filesystem::path path = (dir_.path() + "/band.png").toStdString();
    ASSERT_TRUE(band.save(QString::fromStdString(path.string())));
    start(path, GetParam());
    // A frame asked for once the window settled goes through the surface.
    ASSERT_TRUE(surface_drew_a_frame());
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
    EXPECT_EQ(canvas().straight_frames(), canvas().surface_frames()) << "a frame was copied onto the surface";
}

INSTANTIATE_TEST_SUITE_P(Chrome, NativeSurfacePointer, ::testing::Values(Chrome::FullScreen, Chrome::Toolbar),
                         [](const ::testing::TestParamInfo<Chrome>& info) {
                             return info.param == Chrome::FullScreen ? "FullScreen" : "UnderTheToolbar";
                         });

}  // namespace
}  // namespace kz::shell
