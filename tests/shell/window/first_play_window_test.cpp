// The first moments of an MP4's play on the file player (libmpv), as the screen shows them: presses of P
// while the player is still starting. The clip's frames carry their numbers in a band, read from the X
// server by a connection of the test's own every few milliseconds.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"

#include "../../../bench/screen_row.h"
#include "../patience.h"
#include "player_window.h"
#include "stamped_clip.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using bench::ScreenRowWatch;

// The shape of the clips (stamped_checked's 648 x 360).
constexpr double kClipAspect = 648.0 / 360.0;

std::string sequence(const std::vector<ScreenRowWatch::Change>& changes) {
    std::string text;
    for (const auto& c : changes) text += (text.empty() ? "" : " ") + std::to_string(c.value);
    return text;
}

// The CPU ticks (hundredths of a second) the process spends over `span`, its event loop waiting for its
// events meanwhile (QTest::qWait would wake it every few milliseconds); -1 when they cannot be read.
long ticks_over(std::chrono::milliseconds span) {
    const auto ticks = []() -> long {
        std::ifstream stat("/proc/self/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long user = -1, system = -1;
        for (int i = 3; fields >> field && i <= 15; ++i) {  // utime and stime are the 14th and 15th
            if (i == 14) user = std::atol(field.c_str());
            if (i == 15) system = std::atol(field.c_str());
        }
        return user < 0 || system < 0 ? -1 : user + system;
    };
    const long before = ticks();
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
    const long after = ticks();
    return before < 0 || after < 0 ? -1 : after - before;
}

// On the file player (player_window.h), in a window of 960 x 640.
class FirstPlayWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "the screen is read from X";
    }
    void TearDown() override {
        watch_.reset();
        PlayerWindow::TearDown();
    }
    void start(const std::filesystem::path& path) { PlayerWindow::start({"vorla", path.string()}, 960, 640); }
    // Watches the row through the middle of the band of the shown video (of the clips' shape).
    void watch_band() {
        const auto placed = [&] {
            const bridge::VideoPlacementFfi p = model_->core().video_placement();
            return p.valid && p.h > 0 && std::abs(p.w / p.h - kClipAspect) < 0.05;
        };
        ASSERT_TRUE(QTest::qWaitFor(placed, kPatienceMs)) << "the poster is placed";
        const bridge::VideoPlacementFfi place = model_->core().video_placement();
        CanvasWidget& canvas = window_->canvas();
        const QPoint at = canvas.mapToGlobal(QPoint(0, static_cast<int>(place.y + place.h / 2)));
        watch_ = std::make_unique<ScreenRowWatch>(at.x(), at.y(), canvas.width(), [place](const std::uint8_t* pixels, int width) {
            return bench::checked_band_number(pixels, width, place.x, place.w);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch_->ok(); }, kPatienceMs)) << "the row is read from the X server";
    }

    std::unique_ptr<ScreenRowWatch> watch_;
};

// P, then P again while the player starts (right after its first frame is drawn, or 150 ms after the
// first press, while the library loads or the file opens): the picture stops, and the frame on the screen
// stays, as a pause does; a third P plays on from it.
TEST_P(FirstPlayWindow, ASecondPressWhileThePlayStartsPauses) {
    const std::filesystem::path clip = stamped_checked("first_play.mp4", 8);
    ASSERT_FALSE(clip.empty());
    const struct {
        const char* what;
        bool after_first_frame;  // else 150 ms after the first press
    } cases[] = {{"right after the first frame", true}, {"150 ms after the first press", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(clip);
        watch_band();
        press("P");
        if (c.after_first_frame) ASSERT_TRUE(QTest::qWaitFor([&] { return file_->revealed(); }, kPatienceMs));
        else QTest::qWait(150);
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return file_->revealed(); }, kPatienceMs)) << "the first frame shows";
        QTest::qWait(1000);  // the pause has reached mpv and its last frame the screen
        (void)watch_->take();
        const int paused_at = watch_->current();
        QTest::qWait(1200);
        const std::vector<ScreenRowWatch::Change> while_paused = watch_->take();
        EXPECT_GE(paused_at, 0) << "a frame of the clip stands";
        EXPECT_TRUE(while_paused.empty()) << "the frames moved on after the pause: " << paused_at << " then "
                                          << sequence(while_paused);
        EXPECT_FALSE(model_->core().core().video_playing());
        press("P");
        const bool played = QTest::qWaitFor([&] { return watch_->current() > paused_at + 3; }, 20'000);
        ASSERT_TRUE(played) << "P plays on from frame " << paused_at << ": " << sequence(watch_->take());
        watch_.reset();
        close();
    }
}

// The file player's library is readied while a video's poster stands, before P: not for a poster passed
// by within a moment, and the play from the readied library shows its frames.
TEST_P(FirstPlayWindow, ThePlayerIsReadiedOnlyWhileAPosterStands) {
    const std::filesystem::path folder = dir_.path().toStdString() + "/items";
    std::filesystem::create_directories(folder);
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(qRgb(40, 70, 210));
    for (const char* name : {"a.png", "c.png"})
        ASSERT_TRUE(image.save(QString::fromStdString((folder / name).string())));
    const std::filesystem::path clip = stamped_checked("first_play.mp4", 8);
    ASSERT_FALSE(clip.empty());
    std::filesystem::copy_file(clip, folder / "b.mp4");
    start(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().current_file_name() == "a.png"; }, kPatienceMs));
    const auto shown = [&](const char* name) {
        return QTest::qWaitFor([&] { return model_->core().current_file_name() == name; }, kPatienceMs);
    };
    press("Space");
    ASSERT_TRUE(shown("b.mp4"));
    QTest::qWait(100);  // a glance, well within kPlayerReadyAfter on a busy machine
    press("Space");
    ASSERT_TRUE(shown("c.png"));
    QTest::qWait(kPlayerReadyAfter.count() * 2);
    EXPECT_EQ(file_->readied(), 0u) << "a poster passed by readies nothing";
    press("Backspace");
    ASSERT_TRUE(shown("b.mp4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return file_->readied() > 0; }, kPatienceMs)) << "a standing poster readies it";
    QTest::qWait(300);  // loaded on its thread
    watch_band();
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch_->current() > 5; }, kPatienceMs)) << "the clip plays";
    EXPECT_EQ(file_->readied(), 1u);
}

// A paused MP4 leaves the process asleep, as mpv's own paused window does (4 ticks in 5 s): no frame pump,
// timer or report of the player's wakes it, and nothing of an earlier play (its mpv handle, threads,
// timers) runs on. The viewer goes the user's way first: a play paused, the next item and back, a second
// play paused. Judged where a core is free; printed always.
TEST_P(FirstPlayWindow, APausedPlayLetsTheProcessSleep) {
    const std::filesystem::path folder = dir_.path().toStdString() + "/items";
    std::filesystem::create_directories(folder);
    const std::filesystem::path clip = stamped_checked("first_play.mp4", 8);
    ASSERT_FALSE(clip.empty());
    std::filesystem::copy_file(clip, folder / "a.mp4");
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(qRgb(40, 70, 210));
    ASSERT_TRUE(image.save(QString::fromStdString((folder / "b.png").string())));
    start(folder);
    const auto shown = [&](const char* name) {
        return QTest::qWaitFor([&] { return model_->core().current_file_name() == name; }, kPatienceMs);
    };
    const auto play_then_pause = [&] {
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().video_playing(); }, kPatienceMs)) << "it plays";
        QTest::qWait(1000);
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().core().video_playing(); }, kPatienceMs));
    };
    ASSERT_TRUE(shown("a.mp4"));
    ASSERT_NO_FATAL_FAILURE(play_then_pause());
    press("Space");
    ASSERT_TRUE(shown("b.png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file_->active(); }, kPatienceMs)) << "the first play stops";
    press("Backspace");
    ASSERT_TRUE(shown("a.mp4"));
    ASSERT_NO_FATAL_FAILURE(play_then_pause());
    // The play hint fades by itself 3 s after the poster showed it: a start as quick as a warm library
    // gives puts that fade (a fifth of a second of full frames) into the look below. Once gone, it is
    // out of the look after the settling.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().play_hint_visible.get(); }, kPatienceMs));
    (void)ticks_over(std::chrono::milliseconds(1500));  // the pause settles
    const long ticks = ticks_over(std::chrono::seconds(5));
    std::printf("CPU ticks in 5 s while paused: %ld\n", ticks);
    ASSERT_GE(ticks, 0) << "the process's times are read from /proc";
    if (!machine_is_quiet()) return;
    EXPECT_LE(ticks, 8) << "twice mpv's own paused window";
}

INSTANTIATE_TEST_SUITE_P(FilePlayer, FirstPlayWindow, ::testing::Values(PlayerPath::FilePlayer), player_path_name);

}  // namespace
}  // namespace kz::shell
