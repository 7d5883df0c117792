// The audio-track toast (A) over a playing MP4, read off the screen: each press's toast must reach the screen,
// on both roads (the native surface, where the toast is drawn over each frame, and the widget alone,
// KZ_NATIVE_SURFACE=0). The toast's rows are read from the X server by threads with connections of their own,
// every few milliseconds, so that a toast that showed only between two of the viewer's own requests is seen too.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/root_view.h"
#include "shell/overlays/toast_view.h"
#include "shell/players/native_video_player.h"

#include "../../../bench/screen_row.h"
#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using bench::ScreenRowWatch;
using kz::testing::ClipFolder;

// Whether a row across the toast shows it over the black picture: its pill or its text lights pixels that the
// picture and the letterbox never do.
int toast_in_row(const std::uint8_t* pixels, int width) {
    int lit = 0;
    for (int i = 0; i < width; ++i)
        lit += std::max({pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]}) > 90;
    return lit >= 6 ? 1 : 0;
}

// Named so that it runs with the other media windows (`*AudioTrackWindow.*`).
class ToastAudioTrackWindow : public ::testing::TestWithParam<WindowRoad> {
protected:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        if (!road_.skip.empty()) GTEST_SKIP() << road_.skip;
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
    }
    void start(const std::filesystem::path& clip) {
        ShellPorts ports;
        ports.quit = [] {};
        auto player = std::make_unique<NativeVideoPlayer>(NativeVideoPlayer::Options{"null", {}, {}});
        player_ = player.get();
        ports.file_video = std::move(player);
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f),
                                             std::vector<std::string>{"vorla", clip.string()}, "test",
                                             std::move(ports));
        player_->bind(*model_);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        show_and_open(*model_, *window_, 800, 600);
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }
    std::string toast() { return model_->core().toast_visible() ? model_->core().toast_message() : std::string(); }

    WindowRoadSwitch road_{GetParam()};
    QTemporaryDir dir_;
    NativeVideoPlayer* player_ = nullptr;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

// A press of A while the clip plays, again and again: each switch's toast reaches the screen while it is up
// (it was missed now and then on a busy machine), over frames that go on moving.
TEST_P(ToastAudioTrackWindow, EachPressShowsItsToastOnTheScreen) {
    // Black pictures, so that the toast is all that lights the band, and two tracks to switch between.
    const auto clip = ClipFolder::get().made(
        "toast_tracks.mp4", {"-f lavfi -i color=black:s=640x360:r=30:d=30 -f lavfi -i sine=f=440:d=30 -f lavfi -i "
                             "sine=f=880:d=30 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                             "-c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre -shortest "
                             "toast_tracks.mp4"});
    ASSERT_FALSE(clip.empty());
    start(clip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed(); }, kPatienceMs)) << "it plays";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().current_catalog() != nullptr; }, kPatienceMs))
        << "the tracks are read";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().media.active_audio_track.has_value(); }, kPatienceMs))
        << "the core learns which track plays";
    const QWidget& hint = window_->root().play_hint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hint.isVisible(); }, kPatienceMs)) << "the play hint went";
    ToastView& view = window_->root().toast();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isVisible(); }, kPatienceMs)) << "no toast up yet";

    const int rounds = 6;
    std::string missed;
    std::unique_ptr<ScreenRowWatch> rows[3];
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("press " + std::to_string(round + 1));
        const std::uint64_t frames = player_->frames_drawn();
        press("A");
        const char* const language = round % 2 == 0 ? "French" : "English";
        if (round == 0) {
            // Where the toast lies, from the first: every one after lies there too (the same pill at the same
            // margin), its rows watched from before the press. Rows in its upper half: its lower edge may lie
            // over the window's light foot.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view.isVisible() && view.width() > 40; }, 5000))
                << "the toast never showed in the window: " << (toast().empty() ? "none" : toast()) << " up in the core";
            const QRect pill = view.rect().adjusted(PanelFrame::kShadowMargin, PanelFrame::kShadowMargin,
                                                    -PanelFrame::kShadowMargin, -PanelFrame::kShadowMargin);
            for (int k = 0; k < 3; ++k) {
                const QPoint at = view.mapToGlobal(QPoint(pill.left(), pill.top() + pill.height() * (1 + k) / 6));
                rows[k] = std::make_unique<ScreenRowWatch>(at.x(), at.y(), pill.width(), toast_in_row);
                ASSERT_TRUE(QTest::qWaitFor([&] { return rows[k]->ok(); }, kPatienceMs));
            }
        }
        const auto on_screen = [&] {
            for (const auto& row : rows)
                if (row->current() == 1) return true;
            return false;
        };
        // Up for a second and a third at least once it is drawn: looked for as long.
        const bool seen = QTest::qWaitFor(on_screen, 2000);
        if (!seen) missed += " " + std::to_string(round + 1) + "(" + (toast().empty() ? "none" : toast()) + ")";
        ASSERT_TRUE(QTest::qWaitFor([&] { return toast().starts_with(language); }, kPatienceMs))
            << "the track switched: " << toast();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isVisible() && !on_screen(); }, kPatienceMs))
            << "the toast went: the window's toast " << (view.isVisible() ? "up" : "gone") << ", the core's "
            << (toast().empty() ? "gone" : toast()) << ", the screen's rows " << rows[0]->current()
            << rows[1]->current() << rows[2]->current();
        EXPECT_GT(player_->frames_drawn(), frames) << "the clip played on";
        QTest::qWait(150);
    }
    EXPECT_EQ(missed, "") << "presses whose toast never reached the screen, of " << rounds;
}

INSTANTIATE_TEST_SUITE_P(EachRoad, ToastAudioTrackWindow,
                         ::testing::Values(WindowRoad::Surface, WindowRoad::Widget), window_road_name);

}  // namespace
}  // namespace kz::shell
