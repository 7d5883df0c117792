// The video bar end to end under X with software GL: the real model, engine and renderer, a Matroska
// clip the core plays itself (its sound on SDL's dummy output) and an MP4 through the file player
// (libmpv, sound on its null output). Each clip shows red, then green, then blue, so the colour in the
// middle of the screen says where playback is. The bar is driven with mouse events on its widgets;
// the screen is read back from the X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <memory>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/toast_view.h"
#include "shell/players/audio_ports.h"
#include "shell/players/native_video_player.h"
#include "shell/players/video_bar.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "file_player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// Two seconds each of red, green and blue at 640 x 360, a tone, and (in Matroska) two subtitle
// tracks.
const char* const kColours =
    "-f lavfi -i color=c=red:s=640x360:r=10:d=2 -f lavfi -i color=c=lime:s=640x360:r=10:d=2 "
    "-f lavfi -i color=c=blue:s=640x360:r=10:d=2 -f lavfi -i sine=frequency=440:duration=6 ";

std::filesystem::path colours_mkv() {
    return ClipFolder::get().made(
        "bar.mkv", {"sh:printf '1\\n00:00:00,000 --> 00:00:06,000\\nhello\\n' > en.srt",
                    "sh:printf '1\\n00:00:00,000 --> 00:00:06,000\\nbonjour\\n' > fr.srt",
                    std::string(kColours) +
                        "-i en.srt -i fr.srt -filter_complex [0][1][2]concat=n=3:v=1[v] -map [v] -map 3:a -map 4 -map 5 "
                        "-c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac -c:s srt -metadata:s:s:0 language=eng "
                        "-metadata:s:s:1 language=fre bar.mkv"});
}

std::filesystem::path colours_mp4() {
    return ClipFolder::get().made(
        "bar.mp4", {std::string(kColours) + "-filter_complex [0][1][2]concat=n=3:v=1[v] -map [v] -map 3:a -c:v libx264 "
                                            "-g 5 -pix_fmt yuv420p -c:a aac bar.mp4"});
}

class VideoBarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        qputenv("SDL_AUDIODRIVER", "dummy");
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
    }

    void start(const std::string& path) {
        FilePlayerWindowOptions options;
        options.ports = [](ShellPorts& ports, bridge::AppCoreHandle& handle) {
            ports.session_audio = std::make_unique<SessionAudioAdapter>(handle.media_stashes());
        };
        // The bar's seeks counted on their way to the model.
        options.actions = [this](OverlayActions& actions) {
            actions.video_bar.seek_fraction = [this, seek = actions.video_bar.seek_fraction](double f) {
                ++seeks_;
                seek(f);
            };
            actions.video_bar.scrub_fraction = [this, seek = actions.video_bar.scrub_fraction](double f) {
                ++seeks_;
                seek(f);
            };
            actions.video_bar.clock = [this] { return clock_; };
        };
        open_with_file_player(model_, window_, player_, {"vorla", "--info", path}, 640, 480, options);
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }

    VideoPlaybackRow& bar() { return window_->root().video_bar(); }
    VideoScrubber& scrubber() { return bar().scrubber(); }

    // What the X server shows a little above the middle of the canvas (clear of subtitles and the
    // info line): only frames drawn in the canvas's paint call get there.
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
    // The core's own session is paused, no seek pending.
    bool paused() {
        const auto& v = model_->core().core().media.video;
        return v && v->state() == engine::VideoPlayState::Paused;
    }
    bool shows(char c) {
        return QTest::qWaitFor([&] { return colour() == c; }, kPatienceMs);
    }

    // Mouse events on the scrubber at the share `f` of its track.
    double x_of(double f) { return kScrubKnobRadius + scrub_usable(scrubber().width()) * f; }
    void mouse(QEvent::Type type, double f, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF at(x_of(f), kScrubKnobRadius);
        QMouseEvent e(type, at, scrubber().mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&scrubber(), &e);
    }
    void click(double f) {
        mouse(QEvent::MouseButtonPress, f, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, f, Qt::LeftButton, Qt::NoButton);
    }
    // A drag from `from` to `to` in `steps` moves 0.01 s apart on the bar's clock, the pump running
    // between them.
    void drag(double from, double to, int steps) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            clock_ += 0.01;
            mouse(QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
            QApplication::processEvents();
        }
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    // The bar shows once the video plays (the info line is on from the command line).
    void bar_shows() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar().isHidden() && bar().isVisible(); }, kPatienceMs))
            << "the bar in the info line";
        ASSERT_GE(scrubber().width(), static_cast<int>(kScrubMinWidth));
    }

    // Resizes the window many times while the video plays; the picture keeps moving after.
    void resize_storm() {
        for (int i = 0; i < 30; ++i) {
            window_->resize(560 + (i % 5) * 40, 420 + (i % 3) * 30);
            QApplication::processEvents();
        }
        window_->resize(640, 480);
    }

    QTemporaryDir dir_;
    NativeVideoPlayer* player_ = nullptr;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
    int seeks_ = 0;
    double clock_ = 100;
};

TEST_F(VideoBarWindow, AnMkvTheCorePlaysSeeksFromTheBarAndSwitchesSubtitles) {
    const auto clip = colours_mkv();
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return colour() != '?'; }, kPatienceMs)) << "the poster (from within)";
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_active(); }, kPatienceMs));
    bar_shows();
    EXPECT_FALSE(player_->active()) << "Matroska plays in the core";
    ASSERT_TRUE(shows('r')) << "playing from the start";
    EXPECT_TRUE(model_->state().video_playing.get());
    press("P");  // paused: from here on only seeks move the picture
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().video_session_playing(); }, kPatienceMs));

    click(0.1);
    EXPECT_EQ(seeks_, 1) << "a click is one seek";
    ASSERT_TRUE(shows('r')) << "back to the start";
    click(0.9);
    ASSERT_TRUE(shows('b')) << "near the end";
    EXPECT_FALSE(model_->state().video_scrubbing.get());

    // A drag of 60 moves 0.01 s apart sends a seek per 0.06 s, and settles where it let go.
    seeks_ = 0;
    drag(0.9, 0.5, 60);
    EXPECT_GE(seeks_, 8);
    EXPECT_LE(seeks_, 12);
    ASSERT_TRUE(shows('g'));
    // The core takes no play key while a seek settles.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paused(); }, kPatienceMs));
    EXPECT_NEAR(model_->state().video_fraction.get(), 0.5, 0.1);
    EXPECT_EQ(scrubber().accessible_value().toStdString(),
              model_->state().video_elapsed.get() + " of " + model_->state().video_total.get());
    EXPECT_EQ(model_->state().video_total.get(), "0:06");

    // The picker: opened (perhaps before the tracks are listed) above the bar inside the window, drawn
    // whole on the screen with no black box around it; a row picked, the popup closes.
    TrackPickerButton& picker = bar().picker();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (picker.is_open()) picker.close_popover();
            picker.click();
            return picker.popover() && picker.popover()->row_views().size() >= 3;
        },
        kPatienceMs))
        << "the subtitle rows";
    EXPECT_TRUE(model_->state().video_picker_open.get());
    TrackPickerPopover& popup = *picker.popover();
    const QRect inside(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    const QRect shown(popup.mapToGlobal(QPoint(0, 0)), popup.size());
    EXPECT_TRUE(inside.contains(shown)) << "inside the window";
    EXPECT_LT(shown.bottom(), picker.mapToGlobal(QPoint(0, 0)).y()) << "above its button";
    QTest::qWait(100);  // its first paint reaches the server: nothing here tells when
    const QImage screen = window_->screen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).toImage();
    ASSERT_FALSE(screen.isNull());
    // Along its edges, where a translucent window without a compositor shows black.
    const int w = screen.width(), h = screen.height();
    for (const QPoint at : {QPoint(3, h / 2), QPoint(w - 4, h / 2), QPoint(w / 2, 3), QPoint(w / 2, h - 4)}) {
        const QRgb c = screen.pixel(at);
        EXPECT_GT(qRed(c) + qGreen(c) + qBlue(c), 3 * 40) << "no black box behind the popup at " << at.x() << ", " << at.y();
    }
    const auto views = popup.row_views();
    TrackPickerRow* pick = nullptr;
    for (TrackPickerRow* row : views)
        if (!row->row().active && row->row().id > 0) pick = row;  // the last inactive track
    ASSERT_TRUE(pick);
    const std::int64_t id = pick->row().id;
    QTest::mouseClick(pick, Qt::LeftButton);
    EXPECT_FALSE(picker.is_open()) << "a choice closes the popup";
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(model_->state().video_picker_open.get());
    EXPECT_TRUE(model_->core().subtitle_track_active(static_cast<std::size_t>(id)));
    picker.click();
    bool moved = false;
    for (TrackPickerRow* row : picker.popover()->row_views()) moved |= row->row().id == id && row->row().active;
    EXPECT_TRUE(moved) << "the checkmark moved";
    picker.close_popover();
    EXPECT_FALSE(model_->state().video_picker_open.get());

    // Playing again through a resize storm: the picture still moves (to blue).
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_playing(); }, kPatienceMs));
    resize_storm();
    ASSERT_TRUE(shows('b')) << "still playing after the storm";
}

TEST_F(VideoBarWindow, AnMp4TheFilePlayerPlaysSeeksFromTheBar) {
    const auto clip = colours_mp4();
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    // Play works on the picture shown: on a slow machine the poster can take a while.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "the first frame shows";
    bar_shows();
    ASSERT_TRUE(shows('g')) << "frames change";
    EXPECT_EQ(model_->state().video_total.get(), "0:06");
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().video_playing.get(); }, kPatienceMs));

    click(0.05);
    ASSERT_TRUE(shows('r')) << "back to the start";
    click(0.9);
    ASSERT_TRUE(shows('b')) << "near the end";
    seeks_ = 0;
    drag(0.9, 0.5, 60);
    EXPECT_LE(seeks_, 12);
    ASSERT_TRUE(shows('g'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paused(); }, kPatienceMs)) << "the seek settled";
    EXPECT_NEAR(model_->state().video_fraction.get(), 0.5, 0.1);

    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->state().video_playing.get(); }, kPatienceMs));
    resize_storm();
    ASSERT_TRUE(shows('b')) << "still playing after the storm";
}

TEST_F(VideoBarWindow, ToastsComeAndGoOverAPlayingVideo) {
    const auto clip = colours_mkv();
    ASSERT_FALSE(clip.empty());
    start(clip.string());
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_session_active(); }, kPatienceMs));
    ToastView& toast = window_->root().toast();
    // A storm of toasts: the last one shows, then it goes.
    for (int i = 0; i < 40; ++i) {
        model_->core().toast("Toast " + std::to_string(i));
        model_->wake();
        QApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isVisible() && toast.message() == "Toast 39"; }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast.isHidden(); }, kPatienceMs)) << "the toast hides";
    EXPECT_TRUE(model_->core().video_session_active());
}

}  // namespace
}  // namespace kz::shell
