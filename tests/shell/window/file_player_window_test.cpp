// The file player (libmpv) as the screen shows it, under X with software GL: the real model, engine and
// renderer. Each frame of the clips carries its number as black or white blocks in a band across the
// middle of the picture; the number on the screen is read back from the X server at every swap of the
// canvas, with the time it was seen. So the tests count the frames a person saw, in the order and at the
// pace they saw them.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/players/native_video_player.h"

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "file_player_window.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;
using Clock = std::chrono::steady_clock;

constexpr int kBits = 9;  // frame numbers up to 511

// A clip of `seconds` at `fps`, `width` x `height` H.264 with a tone, each frame's number in nine blocks
// across rows 40-60 % of the picture (white: the bit is set; the lowest bit on the left), its top tenth
// white and its bottom tenth black (which way up it shows).
// `seconds` as ffmpeg reads a duration ("4", "0.5").
std::filesystem::path stamped(const std::string& name, int width, int height, int fps, const std::string& seconds) {
    const int block = width / kBits;
    std::string video = "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" +
                        std::to_string(fps) + ":d=" + seconds + ",drawbox=x=0:y=ih*0.4:w=iw:h=ih*0.2:" +
                        "color=black:t=fill,drawbox=x=0:y=0:w=iw:h=ih*0.1:color=white:t=fill," +
                        "drawbox=x=0:y=ih*0.9:w=iw:h=ih*0.1:color=black:t=fill";
    for (int k = 0; k < kBits; ++k)
        video += ",drawbox=x=" + std::to_string(k * block) + ":y=ih*0.4:w=" + std::to_string(block) +
                 ":h=ih*0.2:color=white:t=fill:enable='gte(mod(n\\," + std::to_string(2 << k) + ")\\," +
                 std::to_string(1 << k) + ")'";
    return ClipFolder::get().made(
        name, {"-f lavfi -i \"" + video + "\" -f lavfi -i sine=d=" + seconds +
                   " -c:v libx264 -preset ultrafast -g " + std::to_string(2 * fps) +
                   " -pix_fmt yuv420p -c:a aac -shortest " + name});
}
std::filesystem::path stamped(const std::string& name, int width, int height, int fps, int seconds) {
    return stamped(name, width, height, fps, std::to_string(seconds));
}

class FilePlayerWindow : public ::testing::Test {
protected:
    struct Seen {
        Clock::time_point at;
        int frame;
    };

    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    }
    void TearDown() override { close(); }
    void close() {
        window_.reset();
        model_.reset();
        seen_.clear();
        surface_at_.reset();
    }

    void start(const std::filesystem::path& clip, int width, int height, int clip_width) {
        clip_width_ = clip_width;
        open_with_file_player(model_, window_, player_, {"vorla", clip.string()}, width, height);
        CanvasWidget& canvas = window_->canvas();
        QObject::connect(&canvas, &CanvasWidget::framePresented, &canvas, [this] { look(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().core().content.displayed.has_value(); }, kPatienceMs));
    }
    void press(const char* key) { model_->key_down(key, {}, false), model_->key_up(key); }

    // The frame number on the screen now, read through the middle of the picture; -1 when the picture
    // there is not one of the clip's (the poster's band is frame 0's).
    int on_screen() const {
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        if (!p.valid || p.w < kBits || p.h < 4) return -1;
        CanvasWidget& canvas = window_->canvas();
        const QPoint row = canvas.mapTo(window_.get(), QPoint(0, static_cast<int>(p.y + p.h / 2)));
        const QImage shot = window_->screen()->grabWindow(window_->winId(), row.x(), row.y(), canvas.width(), 1).toImage();
        if (shot.isNull()) return -1;
        const double block = static_cast<double>(clip_width_ / kBits) / clip_width_ * p.w;
        int frame = 0;
        for (int k = 0; k < kBits; ++k) {
            const int x = std::clamp(static_cast<int>(p.x + (k + 0.5) * block), 0, shot.width() - 1);
            const QRgb c = shot.pixel(x, 0);
            const int grey = qRed(c) + 2 * qGreen(c) + qBlue(c);
            if (grey > 4 * 160) frame |= 1 << k;
            else if (grey > 4 * 96) return -1;  // neither black nor white: not a band
        }
        return frame;
    }
    void look() {
        if (!surface_at_ && window_->canvas().surface_frames() > 0) surface_at_ = Clock::now();
        if (!player_->revealed()) return;
        const int frame = on_screen();
        if (frame >= 0 && (seen_.empty() || seen_.back().frame != frame)) seen_.push_back({Clock::now(), frame});
    }
    // Plays from the poster until the first of the clip's frames shows.
    void play() {
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && !seen_.empty(); }, kPatienceMs))
            << "the first frame shows";
    }
    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
    // The canvas as the screen shows it.
    QImage shot() const {
        CanvasWidget& canvas = window_->canvas();
        const QPoint at = canvas.mapTo(window_.get(), QPoint(0, 0));
        return window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), canvas.width(), canvas.height()).toImage();
    }
    // Whether the picture shows upright on the screen: its top tenth white, its bottom tenth black.
    ::testing::AssertionResult upright() const {
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        const QImage image = shot();
        if (!p.valid || image.isNull()) return ::testing::AssertionFailure() << "no picture placed";
        const auto grey = [&](double fy) {
            const QRgb c = image.pixel(std::clamp(static_cast<int>(p.x + p.w * 0.3), 0, image.width() - 1),
                                       std::clamp(static_cast<int>(p.y + p.h * fy), 0, image.height() - 1));
            return (qRed(c) + 2 * qGreen(c) + qBlue(c)) / 4;
        };
        if (grey(0.04) > 200 && grey(0.96) < 50) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "top grey " << grey(0.04) << ", bottom grey " << grey(0.96);
    }

    // The frames seen, as "number@ms" from the first.
    std::string listed(std::size_t from = 0, std::size_t count = 400) const {
        std::string out;
        for (std::size_t i = from; i < seen_.size() && i < from + count; ++i)
            out += " " + std::to_string(seen_[i].frame) + "@" +
                   std::to_string(std::lround(seconds(seen_[i].at - seen_.front().at) * 1000));
        return out;
    }

    QTemporaryDir dir_;
    NativeVideoPlayer* player_ = nullptr;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
    int clip_width_ = 1;
    std::vector<Seen> seen_;
    // When the canvas's native surface put its first frame on the screen.
    std::optional<Clock::time_point> surface_at_;
};

// A 720p30 clip in a small window plays at its pace: once the sound runs (the null output holds the
// first frame for its half-second latency and the picture then catches up), every frame number seen
// follows the one before by a few frames at most (no run of frames skipped to catch the sound up), the
// numbers only go up, and the play from there to the last frame takes the clip's time, not more (no slow
// motion).
TEST_F(FilePlayerWindow, A720p30ClipShowsItsFramesAtItsPace) {
    const auto clip = stamped("stamped_720p30.mp4", 1280, 720, 30, 4);
    ASSERT_FALSE(clip.empty());
    start(clip, 640, 400, 1280);
    play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->ended(); }, kPatienceMs)) << "it plays to its end";
    QTest::qWait(200);  // the last frame's swap
    const auto from = std::ranges::find_if(seen_, [](const Seen& s) { return s.frame >= 30; });
    ASSERT_GE(seen_.end() - from, 2) << "frames seen:" << listed();
    int largest_step = 0;
    bool in_order = true;
    for (auto it = from + 1; it != seen_.end(); ++it) {
        largest_step = std::max(largest_step, it->frame - (it - 1)->frame);
        in_order = in_order && it->frame > (it - 1)->frame;
    }
    EXPECT_TRUE(in_order) << "frames seen:" << listed();
    EXPECT_LE(largest_step, 6) << "frames seen:" << listed();
    EXPECT_GE(seen_.back().frame, 4 * 30 - 3) << "frames seen:" << listed();
    const double span = seconds(seen_.back().at - from->at);
    const double clip_span = (seen_.back().frame - from->frame) / 30.0;
    EXPECT_LE(span, clip_span * 1.2 + 0.3) << "frames seen:" << listed();
    EXPECT_GE(seen_.end() - from, (seen_.back().frame - from->frame) / 2) << "at least half the frames show; "
                                                                          << "frames seen:" << listed();
}

// P on the poster starts the play at the clip's pace: the picture goes from the poster through the
// clip's first frames without passing many over at once, and no picture stands much longer than a
// frame's time. (A software rasteriser readies a new picture's draws for hundreds of milliseconds; with
// mpv's clock already running meanwhile, the first frame or two stood still while the sound started,
// then the picture jumped seven frames and more to catch up.) A busy machine passes frames over all
// through the play: the start may pass over as many at once as the play after it does, and a frame or
// two more. Once the Play pill has gone, the frames move from the widget to the canvas's native surface:
// the picture goes on across that switch as it does before and after it, windowed and full screen (the
// surface's first frame in a window stood for a fifth of a second and more while it was put up and
// drawn the first time). A 1080p clip in a large window, whose first draws take longest, the same full
// screen, and a half-second clip, played out whole.
TEST_F(FilePlayerWindow, PlayFromThePosterStartsWithoutAStill) {
    struct Case {
        const char* name;
        const char* seconds;
        bool full_screen;
    };
    for (const Case c : {Case{"stamped_start.mp4", "4", false}, Case{"stamped_start.mp4", "4", true},
                         Case{"stamped_start_short.mp4", "0.5", false}}) {
        SCOPED_TRACE(std::string(c.name) + (c.full_screen ? ", full screen" : ", windowed"));
        const auto clip = stamped(c.name, 1920, 1080, 30, c.seconds);
        ASSERT_FALSE(clip.empty());
        // A home of its own: the last window left full screen, and the next would start so.
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config_" + (c.full_screen ? "full" : "window")).toUtf8());
        start(clip, 1280, 800, 1920);
        if (c.full_screen) {
            press("F");
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return window_->isFullScreen() && window_->canvas().size() == window_->screen()->geometry().size(); },
                kPatienceMs))
                << "full screen";
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return on_screen() == 0; }, kPatienceMs)) << "the poster shows";
        QTest::qWait(300);  // P a moment after the poster, as a person presses it
        play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.back().frame > 0; }, kPatienceMs)) << "frames seen:" << listed();
        const auto first = std::ranges::find_if(seen_, [](const Seen& s) { return s.frame > 0; })->at;
        const bool whole = std::string_view(c.seconds) == "0.5";
        (void)QTest::qWaitFor(
            [&] {
                return player_->ended() || (Clock::now() - first > std::chrono::milliseconds(1500) &&
                                            (whole || !native_surface_allowed() || surface_at_));
            },
            kPatienceMs);
        QTest::qWait(100);  // the last frame's swap
        // The largest steps until the picture is a quarter of a second in, and from there on; the longest
        // a picture stood across the switch to the surface, and elsewhere after the start.
        int widest_start = 0, widest_after = 0;
        double longest = 0, at_switch = 0, elsewhere = 0;
        for (std::size_t i = 1; i < seen_.size(); ++i) {
            int& widest = seen_[i - 1].frame < 8 ? widest_start : widest_after;
            widest = std::max(widest, seen_[i].frame - seen_[i - 1].frame);
            if (seen_[i - 1].frame <= 0) continue;
            const double stood = seconds(seen_[i].at - seen_[i - 1].at);
            if (seen_[i - 1].at - first < std::chrono::milliseconds(1500)) longest = std::max(longest, stood);
            if (surface_at_ && seen_[i - 1].at < *surface_at_ && *surface_at_ <= seen_[i].at)
                at_switch = stood;
            else if (seen_[i - 1].frame >= 8)
                elsewhere = std::max(elsewhere, stood);
        }
        const std::string trail = "frames seen:" + listed() + "; the surface's first frame at " +
                                  (surface_at_ ? std::to_string(std::lround(seconds(*surface_at_ - seen_.front().at) * 1000))
                                               : std::string("none"));
        // A start on a machine whose cores are all taken reaches the screen late, while the sound already
        // runs: its first frames are passed over as any late frame is (5-11 at once seen at a load of 13 on
        // 8 cores with two processes spinning, 7 on two cores both spinning). The pace of the start is
        // judged where a core is free; a stand is judged everywhere.
        const bool quiet = machine_is_quiet();
        if (quiet)
            EXPECT_LE(widest_start, std::max(4, widest_after + 2)) << trail;
        else
            std::printf("the start passed over %d frames at once on a busy machine (later %d)\n", widest_start,
                        widest_after);
        EXPECT_LE(longest, 0.3) << trail;
        if (!whole && native_surface_allowed()) {
            EXPECT_TRUE(surface_at_.has_value()) << "the frames went to the native surface; " << trail;
            // The switch's own cost shows only where the cores are not all taken: on a busier machine its
            // frame waits for one as any frame does (230-250 ms seen at a load of 13 on 8 cores with two
            // processes spinning), and the benchmark measures it side by side instead.
            if (quiet)
                EXPECT_LE(at_switch, std::max(0.12, elsewhere + 0.07)) << trail;
            else
                std::printf("the switch stood %.0f ms on a busy machine (elsewhere %.0f ms)\n", at_switch * 1000,
                            elsewhere * 1000);
        }
        if (whole) {
            EXPECT_TRUE(player_->ended());
            EXPECT_GE(seen_.back().frame, 13) << "it plays to its last frames; " << trail;
        }
        close();
    }
}

// Once the player has learned that its pictures reach the screen late (the GUI thread held up after
// each swap, as a busy machine holds it), it delays the sound to match, and keeps that delay for the
// next play. A play that begins with the sound delayed has mpv start its sound a delay's time after its
// picture, and the picture then stood still for as long again (a fifth of a second here, half a second
// in the viewer on SDL's output) a few frames after it had started moving; and a delay that shrank as
// the pictures came on time again held the picture as long once more. Neither shows now: the next clip
// played from its poster, and the clip played again from its end, go on from their first frames at the
// pace they keep later on.
TEST_F(FilePlayerWindow, APlayAfterLatePicturesStartsWithoutAStill) {
    const std::filesystem::path folder = dir_.path().toStdString() + "/late";
    std::filesystem::create_directories(folder);
    const auto made = stamped("stamped_late.mp4", 640, 360, 30, 4);
    ASSERT_FALSE(made.empty());
    for (const char* name : {"a.mp4", "b.mp4"}) std::filesystem::copy_file(made, folder / name);
    start(folder / "a.mp4", 640, 400, 640);
    bool late = false;  // the pictures reach the screen late: the GUI thread stops after each swap
    QObject::connect(&window_->canvas(), &CanvasWidget::framePresented, &window_->canvas(), [&] {
        if (late) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    // Plays the clip shown to its end with its pictures late, until the player has learned of it.
    const auto learn = [&] {
        late = true;
        if (!player_->revealed() || player_->ended()) play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player_->ended(); }, kPatienceMs)) << "it plays to its end";
        late = false;
        ASSERT_GE(player_->sound_delay_secs(), 0.1) << "the sound is delayed for the late pictures";
    };
    // The longest a picture stood in the first 1.5 s after it started moving, and elsewhere after that
    // (not across the frames' switch to the canvas's native surface, which the start test judges).
    const auto judge = [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return player_->ended(); }, kPatienceMs)) << "it plays to its end";
        QTest::qWait(100);  // the last frame's swap
        // The play's first picture (the end's last one may show before it), and the first that followed.
        const auto first = std::ranges::find_if(seen_, [](const Seen& s) { return s.frame < 30; });
        ASSERT_TRUE(first != seen_.end() && first + 1 != seen_.end()) << "frames seen:" << listed();
        const auto moving = first + 1;
        double start = 0, later = 0;
        for (auto it = moving + 1; it != seen_.end(); ++it) {
            const double stood = seconds(it->at - (it - 1)->at);
            if (surface_at_ && (it - 1)->at < *surface_at_ && *surface_at_ <= it->at) continue;
            double& longest = (it - 1)->at - moving->at < std::chrono::milliseconds(1500) ? start : later;
            longest = std::max(longest, stood);
        }
        EXPECT_LE(start, std::max(0.12, later + 0.07)) << "frames seen:" << listed();
        EXPECT_GE(seen_.back().frame, 4 * 30 - 3) << "frames seen:" << listed();
    };

    learn();
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("the next clip, from its poster");
        model_->open_paths({(folder / "b.mp4").string()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().current_file_name() == "b.mp4" && !player_->revealed(); },
                                    kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return on_screen() == 0; }, kPatienceMs)) << "the poster shows";
        QTest::qWait(300);  // P a moment after the poster, as a person presses it
        seen_.clear();
        play();
        judge();
    }
    learn();
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("the same clip again, from its end");
        seen_.clear();
        press("P");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seen_.empty() && seen_.back().frame < 30; }, kPatienceMs))
            << "it plays from its start again";
        judge();
    }
}

// A fitted picture with nothing over it goes from mpv straight into the canvas (no texture and no second
// pass over it), upright, on the letterbox as the poster had it, its frames going on, the first frame of
// the play among them (drawn first into the texture, it had mpv make its programs for a target no later
// frame used); zoomed in, mpv's centred box is no longer the picture's place, and the frames go through
// the texture again, upright.
TEST_F(FilePlayerWindow, AFittedPictureIsDrawnStraightIntoTheCanvasUpright) {
    const auto clip = stamped("stamped_in_place.mp4", 640, 360, 30, 8);
    ASSERT_FALSE(clip.empty());
    start(clip, 480, 400, 640);
    const auto band_colour = [&] {  // the middle of the band under the picture
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        const QImage image = shot();
        const int below = static_cast<int>(p.y + p.h);
        return image.pixel(static_cast<int>(p.x + p.w / 2), std::min(below + (image.height() - below) / 2, image.height() - 1));
    };
    // P once the poster shows, as a person presses it (before it decodes, a square stands in for it).
    const auto poster_placed = [&] {
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        return p.valid && p.h > 0 && std::abs(p.w / p.h - 640.0 / 360.0) < 0.05;
    };
    ASSERT_TRUE(QTest::qWaitFor(poster_placed, kPatienceMs));
    const QRgb poster_band = band_colour();
    play();
    EXPECT_EQ(player_->frames_in_place(), player_->frames_drawn()) << "the first frame went into the texture";
    EXPECT_TRUE(upright()) << "the first frame";
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->frames_in_place() >= 10; }, kPatienceMs))
        << "frames drawn in place: " << player_->frames_in_place() << " of " << player_->frames_drawn();
    EXPECT_TRUE(upright());
    const bridge::VideoPlacementFfi p = model_->core().video_placement();
    ASSERT_LT(p.y + p.h + 8, window_->canvas().height()) << "a 16:9 picture in this window has a band under it";
    const QRgb band = band_colour();
    EXPECT_NEAR(qRed(band), qRed(poster_band), 2);
    EXPECT_NEAR(qGreen(band), qGreen(poster_band), 2);
    EXPECT_NEAR(qBlue(band), qBlue(poster_band), 2);
    const int before = seen_.back().frame;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.back().frame >= before + 10; }, kPatienceMs))
        << "frames go on in place; frames seen:" << listed();

    press("=");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().video_placement().w > p.w + 8; }, kPatienceMs))
        << "zoomed in";
    QTest::qWait(100);  // the paint of the zoom
    const std::uint64_t in_place = player_->frames_in_place();
    const int zoomed = seen_.back().frame;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.back().frame >= zoomed + 10; }, kPatienceMs))
        << "frames go on zoomed in; frames seen:" << listed();
    EXPECT_EQ(player_->frames_in_place(), in_place) << "a zoomed picture goes through the texture";
    EXPECT_TRUE(upright());
}

// Five taps of Right (2 s each) 30 ms apart while playing, each before mpv has said where the last one
// took it (as on a busy machine at a slower pace), land ten seconds on, as five slow ones do: a tap adds
// to the seek under way instead of going from the place the playback was last heard at.
TEST_F(FilePlayerWindow, FiveQuickSeekTapsLandTenSecondsOn) {
    constexpr int kFps = 25;
    const auto clip = stamped("stamped_taps.mp4", 320, 180, kFps, 20);
    ASSERT_FALSE(clip.empty());
    start(clip, 480, 360, 320);
    play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.back().frame >= kFps; }, kPatienceMs)) << "it plays";
    const int before = seen_.back().frame;
    const auto tapped = Clock::now();
    for (int i = 0; i < 5; ++i) {
        press("Right");
        QTest::qWait(30);  // taps 30 ms apart, as a quick finger makes them
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen_.back().frame >= before + 9 * kFps; }, kPatienceMs))
        << "the taps took it on; frames seen:" << listed();
    QTest::qWait(1000);  // any seek still under way lands
    // Where it landed: the frame after the last jump on the screen (a seek's frames go on from there).
    int landed = -1;
    for (std::size_t i = 1; i < seen_.size(); ++i)
        if (seen_[i].at > tapped && seen_[i].frame - seen_[i - 1].frame > kFps / 2) landed = seen_[i].frame;
    EXPECT_GE(landed, before + 10 * kFps - 3) << "frames seen:" << listed();
    EXPECT_LE(landed, before + 10 * kFps + 5) << "frames seen:" << listed();
}

// Full screen, under a window manager (openbox) and with none (the viewer covers the screen itself): a
// small clip, shown larger than its own size, plays whichever way the screen and the play were asked
// for: F and at once P, P and at once F (either may come before the poster at the new size is on the
// screen), and full screen first with the clip opened there. The frames seen full screen are the clip's
// own, going on, and the busy pie goes. (A resize before the poster showed left the core waiting, its
// pie turning, for a poster it no longer asked for while the video played, and the canvas drew the
// player's frames only over a poster: the backdrop and the pie alone.)
class FilePlayerFullScreenUnderWm : public FilePlayerWindow {
protected:
    void full_screen() {
        press("F");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->isFullScreen() && window_->canvas().size() == window_->screen()->geometry().size(); },
            kPatienceMs))
            << "full screen, the canvas over the whole screen: window " << window_->width() << "x"
            << window_->height() << (window_->isFullScreen() ? " (full screen)" : "") << ", canvas "
            << window_->canvas().width() << "x" << window_->canvas().height();
    }
};

TEST_F(FilePlayerFullScreenUnderWm, ASmallClipPlaysFullScreen) {
    enum class Way { FullScreenThenPlay, PlayThenFullScreen, OpenedInFullScreen };
    struct Case {
        const char* name;
        Way way;
    };
    const auto clip = stamped("stamped_full_screen.mp4", 640, 360, 30, 8);
    ASSERT_FALSE(clip.empty());
    QImage grey(64, 48, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    const std::string still = (dir_.path() + "/still.png").toStdString();
    ASSERT_TRUE(grey.save(QString::fromStdString(still)));
    int run = 0;
    for (const Case c : {Case{"F, then P at once", Way::FullScreenThenPlay}, Case{"P, then F at once", Way::PlayThenFullScreen},
                         Case{"full screen first, then the clip opened", Way::OpenedInFullScreen}}) {
        SCOPED_TRACE(c.name);
        // A home of its own: the last window left full screen, and the next would start so.
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config" + QString::number(++run)).toUtf8());
        switch (c.way) {
            case Way::FullScreenThenPlay:
                start(clip, 960, 640, 640);
                full_screen();
                press("P");
                break;
            case Way::PlayThenFullScreen:
                start(clip, 960, 640, 640);
                press("P");
                full_screen();
                break;
            case Way::OpenedInFullScreen:
                start(still, 960, 640, 640);
                full_screen();
                model_->open_paths({clip.string()});
                ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().current_file_name() == clip.filename().string(); },
                                            kPatienceMs));
                press("P");
                break;
        }
        if (::testing::Test::HasFatalFailure()) return;
        // The clip's frames, going on, full screen: the picture as wide as the screen.
        const bool plays = QTest::qWaitFor(
            [&] { return player_->revealed() && seen_.size() >= 10 && seen_.back().frame > seen_.front().frame; },
            kPatienceMs);
        EXPECT_TRUE(plays) << "frames seen:" << listed() << "; the player drew " << player_->frames_drawn()
                           << ", on the screen now " << on_screen();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model_->core().core().pie_busy(); }, kPatienceMs))
            << "the busy pie goes: the core waits for no picture of the clip";
        EXPECT_TRUE(window_->isFullScreen());
        const bridge::VideoPlacementFfi p = model_->core().video_placement();
        EXPECT_NEAR(p.w, window_->canvas().width(), 1.0) << "the picture is as wide as the screen";
        EXPECT_TRUE(upright());
        close();
    }
}

}  // namespace
}  // namespace kz::shell
