// What the screen shows at each switch of the canvas's frames between the widget and the native surface:
// nothing drawn for an earlier moment may come back. A row of the screen is read from the X server by a
// thread with a connection of its own, every few milliseconds, so that it sees what a person would in
// between the viewer's own requests (a window moved before its new picture reached the server shows its
// old one meanwhile). Each case runs on both roads: the surface, and the widget alone
// (KZ_NATIVE_SURFACE=0), which is what every covered picture takes. Under a wlroots compositor (run by
// run_under_sway.sh, drawing few enough frames a second that grim reads each) the marked rows run there,
// the surface a subsurface of the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/overlays/root_view.h"
#include "shell/players/native_video_player.h"

#include "../../../bench/screen_row.h"
#include "../patience.h"
#include "file_player_window.h"
#include "stamped_clip.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using bench::ScreenRowWatch;

enum class Road { Surface, Widget };

std::string road_name(const ::testing::TestParamInfo<Road>& info) {
    return info.param == Road::Surface ? "Surface" : "Widget";
}

// The two photos the stills cases browse between, each one flat colour over the whole canvas's middle.
constexpr QRgb kRed = qRgb(210, 40, 40);
constexpr QRgb kBlue = qRgb(40, 70, 210);

// Which photo most of a row of the screen shows (4 bytes a pixel: blue, green, red, unused): 1 the red
// one, 2 the blue one, 0 neither (the empty canvas, a card, a panel over all of it); -1 while it is mixed
// (a panel over part of it, a fade).
int photo_in_row(const std::uint8_t* pixels, int width) {
    int red = 0, blue = 0;
    for (int i = 0; i < width; ++i) {
        const int b = pixels[i * 4], r = pixels[i * 4 + 2];
        red += r > 150 && b < 110;
        blue += b > 150 && r < 110;
    }
    if (red * 5 > width * 3) return 1;
    if (blue * 5 > width * 3) return 2;
    if ((red + blue) * 20 < width) return 0;
    return -1;
}

// The values a watch took in order, for a failure's message.
std::string sequence(const std::vector<ScreenRowWatch::Change>& changes) {
    std::string text;
    for (const auto& c : changes) text += (text.empty() ? "" : " ") + std::to_string(c.value);
    return text;
}

class SurfaceSwitchWindow : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        std::setlocale(LC_NUMERIC, "C");  // libmpv refuses any other
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        had_switch_ = qEnvironmentVariableIsSet("KZ_NATIVE_SURFACE");
        switch_ = qgetenv("KZ_NATIVE_SURFACE");
        wayland_ = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        if (QGuiApplication::platformName() != QLatin1String("xcb") && !wayland_)
            GTEST_SKIP() << "the screen is read from X or a wlroots compositor";
        if (GetParam() == Road::Widget) qputenv("KZ_NATIVE_SURFACE", "0");
        else if (switch_ == "0") GTEST_SKIP() << "the surface is switched off (KZ_NATIVE_SURFACE=0)";
    }
    void TearDown() override {
        close();
        if (had_switch_) qputenv("KZ_NATIVE_SURFACE", switch_);
        else qunsetenv("KZ_NATIVE_SURFACE");
    }

    void close() {
        window_.reset();
        model_.reset();
    }

    // Opens `path` in a window of 960 x 640 as the viewer starts (the glass toolbar over the canvas's top).
    void start(const std::filesystem::path& path) {
        open_with_file_player(model_, window_, player_, {"vorla", path.string()}, 960, 640);
    }
    void press(const char* key, CoreModifiers modifiers = {}) {
        model_->key_down(key, modifiers, false);
        model_->key_up(key);
    }
    CanvasWidget& canvas() const { return window_->canvas(); }
    std::string shown_name() const { return model_->core().current_file_name(); }
    // The road the frames take once the canvas is left alone: on the surface road it takes them.
    bool settled_on_road() const {
        return GetParam() == Road::Widget ? !canvas().surface_live() : canvas().surface_live();
    }
    // A watch on the screen's row at the canvas's row `y`, across the canvas's width.
    std::unique_ptr<ScreenRowWatch> watch_row(int y, ScreenRowWatch::Decode decode) const {
        const QPoint at = canvas().mapToGlobal(QPoint(0, y));
        auto watch = std::make_unique<ScreenRowWatch>(at.x(), at.y(), canvas().width(), std::move(decode));
        EXPECT_TRUE(QTest::qWaitFor([&] { return watch->ok(); }, kPatienceMs)) << "the row is read from the X server";
        QTest::qWait(20);  // its first look
        return watch;
    }
    // A watch across the screen at the canvas's row `y`.
    std::unique_ptr<ScreenRowWatch> watch_screen_row(int y, ScreenRowWatch::Decode decode) const {
        const QRect screen = window_->screen()->geometry();
        auto watch = std::make_unique<ScreenRowWatch>(screen.x(), canvas().mapToGlobal(QPoint(0, y)).y(),
                                                      screen.width(), std::move(decode));
        EXPECT_TRUE(QTest::qWaitFor([&] { return watch->ok(); }, kPatienceMs)) << "the row is read from the X server";
        QTest::qWait(20);  // its first look
        return watch;
    }
    // A watch on the screen's row `y` reading the number in a `stamped_checked` band spanning [x, x + w)
    // of the screen.
    std::unique_ptr<ScreenRowWatch> watch_band(int y, double x, double w) const {
        const QRect screen = window_->screen()->geometry();
        auto watch = std::make_unique<ScreenRowWatch>(screen.x(), y, screen.width(),
                                                      [x = x - screen.x(), w](const std::uint8_t* pixels, int width) {
            return checked_frame_in_row(QImage(pixels, width, 1, width * 4, QImage::Format_RGB32), x, w);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return watch->ok(); }, kPatienceMs)) << "the row is read from the X server";
        QTest::qWait(20);  // its first look
        return watch;
    }
    // A photo of one colour, larger than the canvas, in the test's folder.
    std::filesystem::path photo(const char* name, QRgb colour) const {
        QImage image(1500, 1000, QImage::Format_RGB32);
        image.fill(colour);
        const std::filesystem::path path = (dir_.path() + "/photos/").toStdString() + name;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return path;
    }

    QTemporaryDir dir_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
    NativeVideoPlayer* player_ = nullptr;
    // Under Wayland only the rows marked for it run: grim's looks cost far more than the X server's.
    bool wayland_ = false;
    bool had_switch_ = false;  // the environment's own KZ_NATIVE_SURFACE, put back at the end
    QByteArray switch_;
};

// Space pressed under each panel, then the panel closed: the photo left never shows again once the
// panel goes, not for one refresh (the surface, parked while the panel showed, still held it).
TEST_P(SurfaceSwitchWindow, ThePhotoLeftUnderAPanelNeverComesBack) {
    photo("a_red.png", kRed);
    photo("b_blue.png", kBlue);
    start(dir_.path().toStdString() + "/photos");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_name() == "a_red.png" && settled_on_road(); }, kPatienceMs));
    RootView& root = window_->root();
    const auto& state = model_->state();
    const struct {
        const char* what;
        const char* key;
        CoreModifiers modifiers;
        std::function<bool()> shown;
        bool on_wayland;
    } panels[] = {
        {"help", "/", {}, [&] { return root.help_host()->isVisible(); }, true},
        {"details", "I", {.shift = true}, [&] { return root.inspector_host()->isVisible(); }, false},
        {"info line", "I", {}, [&] { return state.info_line_visible.get(); }, true},
        {"thumbnails", "T", {.shift = true}, [&] { return state.thumbs_visible.get(); }, false},
        {"folder tree", "F", {.shift = true}, [&] { return root.left_pane_host()->isVisible(); }, true},
    };
    const int row = canvas().height() * 3 / 5;  // below the help's middle, above the strip and the line
    auto watch = watch_row(row, photo_in_row);
    for (const auto& panel : panels) {
        if (wayland_ && !panel.on_wayland) continue;
        SCOPED_TRACE(panel.what);
        press(panel.key, panel.modifiers);
        ASSERT_TRUE(QTest::qWaitFor(panel.shown, kPatienceMs));
        QTest::qWait(300);  // its fade in ends
        const int left = shown_name() == "a_red.png" ? 1 : 2;
        press("Space");
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown_name() != (left == 1 ? "a_red.png" : "b_blue.png"); },
                                    kPatienceMs));
        QTest::qWait(400);  // the new photo is on the screen beneath the panel
        (void)watch->take();
        press(panel.key, panel.modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.shown(); }, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled_on_road(); }, kPatienceMs));
        QTest::qWait(700);  // the switch back is over
        const std::vector<ScreenRowWatch::Change> seen = watch->take();
        for (const auto& change : seen)
            EXPECT_NE(change.value, left) << "the photo left came back: " << sequence(seen);
        EXPECT_EQ(watch->current(), 3 - left) << "the new photo shows: " << sequence(seen);
    }
}

// From an item that shows an error card to a good photo: once the photo shows, the empty canvas (what
// the surface held beneath the card) never blinks over it.
TEST_P(SurfaceSwitchWindow, FromAnErrorCardTheGoodPhotoStays) {
    const std::filesystem::path folder = dir_.path().toStdString() + "/photos";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a_broken.png") << "\x89PNG\r\n\x1a\n not a picture";
    photo("b_blue.png", kBlue);
    start(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->state().decode_error.get().empty(); }, kPatienceMs))
        << "the broken file shows its card";
    QTest::qWait(500);  // the card is on the screen, the canvas beneath it empty
    auto watch = watch_row(canvas().height() / 2, photo_in_row);
    press("Space");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_name() == "b_blue.png"; }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch->current() == 2 && settled_on_road(); }, kPatienceMs))
        << "the photo shows";
    QTest::qWait(1000);  // past the switch to the surface
    const std::vector<ScreenRowWatch::Change> seen = watch->take();
    bool photo_seen = false;
    for (const auto& change : seen) {
        if (photo_seen) EXPECT_EQ(change.value, 2) << "something else came over the photo: " << sequence(seen);
        photo_seen = photo_seen || change.value == 2;
    }
}

// Playing clips, their numbered frames read off the screen as they land while the frames switch between
// the widget and the surface. An MP4: the info line's video bar coming and going, the help opened and
// closed, a seek and a pause a second later, a play again. A GIF (the core's own animation): the info line
// closed over it. An MP4 in a ZIP (the file player reading the entry from memory): full screen and back,
// read through the picture's band both windowed and full screen. The numbers never go back (a parked
// surface shows the frame it held when it went, a second or more old), and none of the switches back
// stands long.
TEST_P(SurfaceSwitchWindow, FrameNumbersNeverGoBackAtASwitch) {
    const auto clip_plays = [&] { return player_->revealed(); };
    const auto animation_plays = [&] { return model_->core().core().media.playback->playing; };
    const auto full_screen = [&](bool on) {
        return [&, on] {
            press("F");
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return window_->isFullScreen() == on &&
                           (canvas().size() == window_->screen()->geometry().size()) == on;
                },
                kPatienceMs));
        };
    };
    struct Step {
        const char* what;
        std::function<void()> step;
        int wait_ms;
    };
    // The info line's video bar coming and going, twice; then what follows it.
    const auto info_line_then = [&](std::vector<Step> after) {
        std::vector<Step> steps = {
            {"info line shown", [&] { press("I"); }, 500},
            {"info line closed", [&] { press("I"); }, 700},
            {"info line shown again", [&] { press("I"); }, 500},
            {"info line closed again", [&] { press("I"); }, 700},
        };
        steps.insert(steps.end(), after.begin(), after.end());
        return steps;
    };
    const struct {
        const char* what;
        std::function<std::filesystem::path()> clip;
        std::function<bool()> plays;
        bool full_screen;  // the band is read full screen too
        std::vector<Step> steps;
        bool on_wayland = true;
    } cases[] = {
        {"an MP4", [] { return stamped_checked("switch.mp4", 16); }, clip_plays, false,
         info_line_then({
             {"help opened", [&] { press("/"); }, 500},
             {"help closed", [&] { press("/"); }, 700},
             {"seek", [&] { press("Right"); }, 1000},
             {"paused", [&] { press("P"); }, 600},
             {"played", [&] { press("P"); }, 700},
         })},
        {"a GIF", [] { return stamped_checked_gif("switch.gif", 12, 648, 96); }, animation_plays, false,
         info_line_then({}), false},
        {"an MP4 in a ZIP",
         [] {
             if (stamped_checked("zipped.mp4", 12).empty()) return std::filesystem::path();
             return kz::testing::ClipFolder::get().made("zipped.zip",
                                                        {"sh:7zz a -tzip -mx0 -bd -bso0 zipped.zip zipped.mp4"});
         },
         clip_plays,
         true,
         {
             {"full screen entered", full_screen(true), 1500},
             {"full screen left", full_screen(false), 1000},
         }},
    };
    for (const auto& c : cases) {
        if (wayland_ && !c.on_wayland) continue;
        SCOPED_TRACE(c.what);
        const std::filesystem::path clip = c.clip();
        ASSERT_FALSE(clip.empty());
        start(clip);
        if (GetParam() == Road::Surface && wayland_) {
            // The surface's swaps never wait for the compositor's frame callback, which a surface parked
            // on no output never gets: the swap after one made there would stand Qt's tenth of a second.
            ASSERT_NE(canvas().surface_window(), nullptr);
            EXPECT_EQ(canvas().context()->format().swapInterval(), 0);
        }
        press("P");
        ASSERT_TRUE(QTest::qWaitFor(c.plays, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled_on_road(); }, kPatienceMs));
        // Where the band lies: the clip's placement; full screen, the picture fitted to the screen.
        const bridge::VideoPlacementFfi placed = model_->core().video_placement();
        ASSERT_TRUE(placed.valid);
        const QRectF windowed(placed.x, placed.y, placed.w, placed.h);
        std::vector<std::unique_ptr<ScreenRowWatch>> watches;
        watches.push_back(watch_band(canvas().mapToGlobal(windowed.center().toPoint()).y(),
                                     canvas().mapToGlobal(QPoint(0, 0)).x() + windowed.x(), windowed.width()));
        // (A window that fills the screen already, as a tiling compositor lays it, shares its row with it.)
        const QRect screen = window_->screen()->geometry();
        if (c.full_screen && window_->size() != screen.size()) {
            const double fit = std::min(screen.width() / placed.w, screen.height() / placed.h);
            watches.push_back(watch_band(screen.center().y(), screen.x() + (screen.width() - placed.w * fit) / 2,
                                         placed.w * fit));
        }
        ASSERT_GE(watches[0]->current(), 0) << "the band is read";
        for (auto& watch : watches) (void)watch->take();
        std::vector<ScreenRowWatch::Clock::time_point> at;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.what);
            at.push_back(ScreenRowWatch::Clock::now());
            s.step();
            if (HasFatalFailure()) return;
            QTest::qWait(s.wait_ms);
            ASSERT_TRUE(c.plays());
        }
        // What each row showed, in the order it showed.
        std::vector<ScreenRowWatch::Change> seen;
        for (auto& watch : watches) {
            std::vector<ScreenRowWatch::Change> taken = watch->take();
            seen.insert(seen.end(), taken.begin(), taken.end());
        }
        std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        for (const auto& watch : watches) EXPECT_GT(watch->changes(), 0) << "each row read the band";
        ASSERT_GE(seen.size(), 30u) << "the clip played on: " << sequence(seen);
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_GT(seen[i].value, seen[i - 1].value)
                << "frame " << seen[i].value << " after " << seen[i - 1].value << ": " << sequence(seen);
        // The longest the picture stood from each step on, within half a second, while it played (a pause
        // stands by design), printed: timing is judged in the benches.
        for (std::size_t k = 0; k < at.size(); ++k) {
            if (std::string_view(c.steps[k].what) == "paused") continue;
            double longest = 0;
            for (std::size_t i = 1; i < seen.size(); ++i)
                if (seen[i].at > at[k] && seen[i].at < at[k] + std::chrono::milliseconds(500))
                    longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                                    seen[i].at - std::max(seen[i - 1].at, at[k])).count());
            std::printf("%s: stand after %s: %.0f ms\n", c.what, c.steps[k].what, longest);
        }
        close();
    }
}

// The screen read whole 30 times a second from a connection of its own, as a screen recorder does: the
// X server's time it takes stretches a switch of sizes as a user recording it would see.
class ScreenRecorder {
public:
    ScreenRecorder() : thread_([this] { run(); }) {}
    ~ScreenRecorder() {
        stop_ = true;
        thread_.join();
    }
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

private:
    void run() {
        xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(conn)) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
            while (!stop_) {
                const auto cookie = xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                                  screen->width_in_pixels, screen->height_in_pixels, ~0u);
                std::free(xcb_get_image_reply(conn, cookie, nullptr));
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        }
        xcb_disconnect(conn);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The clip whose picture tells where it lies: red on the left and green on the right above the numbered
// band, blue and yellow below it.
std::filesystem::path zoned_clip() {
    return stamped_checked("zoned.mp4", 12, 648, "color=c=red",
                           ",drawbox=x=iw/2:y=0:w=iw/2:h=ih*0.4:color=lime:t=fill"
                           ",drawbox=x=0:y=ih*0.6:w=iw/2:h=ih*0.4:color=blue:t=fill"
                           ",drawbox=x=iw/2:y=ih*0.6:w=iw/2:h=ih*0.4:color=yellow:t=fill");
}

// Which of the zoned clip's parts a row across the screen shows, and at which scale, its picture at the
// windowed scale spanning [x, x + w) of the screen: 1 the part above the band, 3 the part below it, each
// with its halves meeting at the picture's middle; 4 either part with its halves meeting elsewhere (the
// picture at another scale or place: a full-screen frame kept at the window's top-left); 5 while the
// clip still reaches the screen's right edge (the window still covers the screen); 0 neither.
int zone_in_row(const std::uint8_t* pixels, int width, double x, double w) {
    // The colour of a pixel: r, g, b, y for red, green, blue, yellow; 0 else.
    const auto colour = [&](int i) {
        const int b = pixels[i * 4], g = pixels[i * 4 + 1], r = pixels[i * 4 + 2];
        return r > 170 && g > 170 && b < 90  ? 'y'
               : r > 170 && g < 90 && b < 90 ? 'r'
               : g > 170 && r < 90 && b < 90 ? 'g'
               : b > 170 && r < 90 && g < 90 ? 'b'
                                             : char(0);
    };
    // Where a run of four pixels of `left` ends within a few pixels of a run of four of `right`.
    const auto meeting = [&](char left, char right) -> std::optional<int> {
        int run = 0;
        for (int i = 0; i + 1 < width; ++i) {
            run = colour(i) == left ? run + 1 : 0;
            if (run < 4 || colour(i + 1) == left) continue;
            for (int j = i + 1; j < std::min(width - 3, i + 16); ++j)
                if (colour(j) == right && colour(j + 1) == right && colour(j + 2) == right && colour(j + 3) == right)
                    return (i + 1 + j) / 2;
        }
        return std::nullopt;
    };
    if (const char edge = colour(width - 8); edge != 0 && colour(width - 6) == edge && colour(width - 4) == edge)
        return 5;
    const double middle = x + w / 2;
    for (const auto& [left, right, zone] : {std::tuple{'r', 'g', 1}, std::tuple{'b', 'y', 3}}) {
        const std::optional<int> at = meeting(left, right);
        if (at) return std::abs(*at - middle) <= 6 ? zone : 4;
    }
    return 0;
}

// 0 while a row of the screen is black across the middle half of its width, 1 else.
int black_in_row(const std::uint8_t* pixels, int width) {
    for (int i = width / 4; i < width * 3 / 4; ++i)
        if (std::max({pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]}) > 24) return 1;
    return 0;
}

// A playing clip taken full screen and back (F, F), the screen recorded meanwhile: the numbers read
// through the windowed picture's band never go back, and once the window is back the picture shows in its
// place from the first frame: rows across the windowed picture never show a part of it at that scale
// other than their own (a frame drawn at the window's size into buffers still of the full screen's shows
// too low), nor the picture at the full screen's scale once the window has shrunk (X keeps what a window
// showed at its top-left as it shrinks, until it paints at its new size). How long the band's row stood
// black, and when the picture came, are printed: timing is judged in the benches.
TEST_P(SurfaceSwitchWindow, LeavingFullScreenShowsThePictureInItsPlace) {
    start(zoned_clip());
    if (window_->size() == window_->screen()->geometry().size())
        GTEST_SKIP() << "the window fills the screen already (a tiling compositor): no smaller size to come back to";
    press("P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->revealed() && settled_on_road(); }, kPatienceMs));
    QTest::qWait(300);
    const bridge::VideoPlacementFfi place = model_->core().video_placement();
    ASSERT_TRUE(place.valid);
    const QSize windowed = canvas().size();
    const int band_y = static_cast<int>(place.y + place.h / 2);
    auto band = watch_row(band_y, [place](const std::uint8_t* pixels, int width) {
        return checked_frame_in_row(QImage(pixels, width, 1, width * 4, QImage::Format_RGB32), place.x, place.w);
    });
    auto black = watch_row(band_y, black_in_row);
    // Rows through the picture above and below the band, each with the part it shows in place, read
    // where the window lies (full screen they show the full-screen picture: their changes are dropped
    // until it is left); none through the video bar's controls at the picture's foot, which hide where
    // its halves meet.
    struct Zone {
        int expected;
        std::unique_ptr<ScreenRowWatch> watch;
    };
    std::vector<Zone> zones;
    for (int y = static_cast<int>(place.y) + 12; y < place.y + place.h - 12; y += 36) {
        const double at = (y - place.y) / place.h;
        if (y < 60 || y >= windowed.height() || (at > 0.36 && at < 0.64) || at > 0.92) continue;
        zones.push_back({at < 0.5 ? 1 : 3, watch_screen_row(y, [x = place.x + canvas().mapToGlobal(QPoint()).x(),
                                                                w = place.w](const std::uint8_t* pixels, int width) {
                             return zone_in_row(pixels, width, x, w);
                         })});
    }
    ASSERT_GE(zones.size(), 4u);
    for (const Zone& zone : zones) ASSERT_EQ(zone.watch->current(), zone.expected) << "the fixture: the zones read";
    ScreenRecorder recorder;
    press("F");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isFullScreen() && canvas().size() != windowed; }, kPatienceMs));
    QTest::qWait(1200);
    for (Zone& zone : zones) (void)zone.watch->take();
    (void)band->take();
    (void)black->take();
    const auto left = ScreenRowWatch::Clock::now();
    press("F");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isFullScreen() && canvas().size() == windowed; }, kPatienceMs));
    QTest::qWait(1200);
    const std::vector<ScreenRowWatch::Change> seen = band->take();
    ASSERT_GE(seen.size(), 10u) << "the clip played on in the window: " << sequence(seen);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i].value, seen[i - 1].value)
            << "frame " << seen[i].value << " after " << seen[i - 1].value << ": " << sequence(seen);
    const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    // From the first row showing a part out of its place to the last.
    std::optional<ScreenRowWatch::Clock::time_point> first_wrong, last_wrong;
    for (Zone& zone : zones) {
        const auto wrong = [&](const ScreenRowWatch::Change& c) {
            return c.value != 0 && c.value != 5 && c.value != zone.expected;
        };
        const std::vector<ScreenRowWatch::Change> changes = zone.watch->take();
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (!wrong(changes[i])) continue;
            first_wrong = std::min(first_wrong.value_or(changes[i].at), changes[i].at);
            last_wrong = std::max(last_wrong.value_or(changes[i].at), i + 1 < changes.size() ? changes[i + 1].at
                                                                                               : changes[i].at);
        }
        EXPECT_TRUE(std::none_of(changes.begin(), changes.end(), wrong))
            << "the picture showed out of its place or at another scale (1 above the band, 3 below, 4 either at "
               "another scale or place, 5 the window still full screen, 0 neither; here "
            << zone.expected << "): " << sequence(changes);
    }
    double blacked = 0;
    const std::vector<ScreenRowWatch::Change> dark = black->take();
    for (std::size_t i = 0; i < dark.size(); ++i)
        if (dark[i].value == 0)
            blacked += ms(dark[i].at, i + 1 < dark.size() ? dark[i + 1].at : ScreenRowWatch::Clock::now());
    std::printf("leaving full screen: in place after %.0f ms; the band's row black %.0f ms; out of place from %.0f "
                "to %.0f ms\n",
                ms(left, seen.front().at), blacked, first_wrong ? ms(left, *first_wrong) : 0.0,
                last_wrong ? ms(left, *last_wrong) : 0.0);
}

INSTANTIATE_TEST_SUITE_P(Roads, SurfaceSwitchWindow, ::testing::Values(Road::Surface, Road::Widget), road_name);

}  // namespace
}  // namespace kz::shell
