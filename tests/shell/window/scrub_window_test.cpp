// The scrubber dragged under X with software GL on each shell player: the file player (libmpv), the
// sample-buffer presenter and the core's own session. The clip is a second each of red, green, blue,
// red, green, blue with a key frame every two seconds (red at 0 s, blue at 2 s, green at 4 s), so the
// colour in the middle of the screen says which frame shows: where a drag starts, the frame there;
// while the knob is dragged on, the key frame before its place; once it is let go, the frame at its
// place. The bar is driven with mouse events on its widgets; the screen is read back from the X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <chrono>
#include <filesystem>
#include <utility>
#include <memory>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/pills.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/sample_buffer_port.h"
#include "shell/players/video_bar.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;
using Path = PlayerPath;

std::filesystem::path gop_clip(const std::string& name) {
    std::string colours;
    for (const char* c : {"red", "lime", "blue", "red", "lime", "blue"})
        colours += std::string("-f lavfi -i color=c=") + c + ":s=320x180:r=10:d=1 ";
    return ClipFolder::get().made(
        name, {colours + "-f lavfi -i sine=frequency=440:duration=6 -filter_complex [0][1][2][3][4][5]concat=n=6:v=1[v] "
                         "-map [v] -map 6:a -c:v libx264 -preset ultrafast "
                         "-x264-params keyint=20:min-keyint=20:scenecut=0 -pix_fmt yuv420p -c:a aac " +
                         name});
}

class ScrubWindow : public PlayerWindow {
protected:
    void start(const std::string& path) {
        PlayerWindow::start({"vorla", "--info", path}, 640, 480,
                            [this](OverlayActions& actions) { actions.video_bar.clock = [this] { return clock_; }; });
    }

    VideoScrubber& scrubber() { return window_->root().video_bar().scrubber(); }

    // What the X server shows a little above the middle of the canvas, clear of the info line.
    char colour() {
        CanvasWidget& canvas = window_->canvas();
        const QPoint at = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 3));
        const QImage shot = window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), 1, 1).toImage();
        if (shot.isNull()) return '?';
        const QRgb c = shot.pixel(0, 0);
        const int r = qRed(c), g = qGreen(c), b = qBlue(c);
        if (r > 150 && g < 100 && b < 100) return 'r';
        if (g > 150 && r < 100 && b < 100) return 'g';
        if (b > 150 && r < 100 && g < 100) return 'b';
        return '?';
    }
    bool shows(char c) {
        return QTest::qWaitFor([&] { return colour() == c; }, kPatienceMs);
    }

    // A mouse event on the scrubber at `seconds` of the six-second clip; the bar's clock moves on
    // past its seek interval first, so that every move seeks.
    void mouse(QEvent::Type type, double seconds, Qt::MouseButton button, Qt::MouseButtons buttons) {
        clock_ += 0.1;
        const QPointF at(kScrubKnobRadius + scrub_usable(scrubber().width()) * seconds / 6, kScrubKnobRadius);
        QMouseEvent e(type, at, scrubber().mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&scrubber(), &e);
    }

    double clock_ = 100;
};

TEST_P(ScrubWindow, TheDraggedKnobShowsTheKeyFrameBeforeItAndTheReleaseTheFrameThere) {
    const auto clip = gop_clip(GetParam() == Path::SampleBuffer ? "gop.mkv" : "gop.mp4");
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->state().video_playing.get(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->root().video_bar().isHidden(); }, kPatienceMs));
    ASSERT_GE(scrubber().width(), static_cast<int>(kScrubMinWidth));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().video_playing.get(); }, kPatienceMs));

    // A click lands exactly.
    mouse(QEvent::MouseButtonPress, 5.5, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 5.5, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(shows('b')) << "5.5 s";

    // Pressed at 3.5 s the frame there (red); dragged to 5.5 s (blue) the key frame at 4 s (green); on
    // to 1.5 s (green) the one at 0 s (red); let go there, the frame at 1.5 s.
    mouse(QEvent::MouseButtonPress, 3.5, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(model_->state().video_scrubbing.get());
    ASSERT_TRUE(shows('r')) << "3.5 s";
    for (const double at : {4.5, 5.5}) mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(shows('g')) << "the key frame at 4 s, not the blue at 5.5 s";
    for (const double at : {4.5, 3.5, 2.5, 1.5}) mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(shows('r')) << "the key frame at 0 s, not the green at 1.5 s";
    mouse(QEvent::MouseButtonRelease, 1.5, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(model_->state().video_scrubbing.get());
    EXPECT_TRUE(shows('g')) << "the release lands at 1.5 s";
}

// Dragged while the clip plays, the knob seeks again and again, each seek before the last one's sound is
// heard; the picture follows the knob all the same (the key frame before each place) before it is let go.
TEST_P(ScrubWindow, ADragWhilePlayingKeepsThePictureMoving) {
    const auto clip = gop_clip(GetParam() == Path::SampleBuffer ? "gop.mkv" : "gop.mp4");
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays_on_its_path(); }, kPatienceMs)) << "it plays on its path";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->state().video_playing.get(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->root().video_bar().isHidden(); }, kPatienceMs));

    mouse(QEvent::MouseButtonPress, 0.5, Qt::LeftButton, Qt::LeftButton);
    // The knob held near each place, moved a little every 40 ms as a hand does: blue from the key frame at
    // 2 s, green from the one at 4 s, red from the one at 0 s.
    for (const auto& [at, expect] : {std::pair{2.5, 'b'}, {4.5, 'g'}, {0.5, 'r'}}) {
        SCOPED_TRACE(at);
        char seen = '?';
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int i = 0; std::chrono::steady_clock::now() < until && seen != expect; ++i) {
            mouse(QEvent::MouseMove, at + (i % 2) * 0.05, Qt::NoButton, Qt::LeftButton);
            QTest::qWait(40);  // between two moves, as a hand drags
            seen = colour();
        }
        EXPECT_EQ(seen, expect) << "the picture under the dragged knob";
        EXPECT_TRUE(model_->state().video_scrubbing.get());
    }
    mouse(QEvent::MouseButtonRelease, 0.5, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(model_->state().video_scrubbing.get());
}

INSTANTIATE_TEST_SUITE_P(EachPath, ScrubWindow, kEachPlayerPath, player_path_name);

}  // namespace
}  // namespace kz::shell
