// The window's title, frame conversions and clamps as pure functions, and the chrome's full-screen
// switch, geometry reports and launch guard on an offscreen window with a headless engine.
#include "shell/chrome/window_chrome.h"

#include <QToolBar>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMoveEvent>
#include <QTest>
#include <limits>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "patience.h"
#include "shell/chrome/toolbar.h"

namespace kz::shell {
namespace {

// The counter counts only as a final "(n/m)" after a space with digits on both sides: "a (1/2)
// (3/4)" gives up just its last pair, and "(1/2)" with no space before it stays a title. The
// folder appears only beside a counter, so a plain "sunset.jpg" has an empty subtitle even with a
// path, and a file at the root adds no folder.
TEST(WindowTitle, TheCounterBecomesTheSubtitle) {
    const struct {
        const char* title;
        const char* path;
        const char* want_title;
        const char* want_subtitle;
    } cases[] = {
        {"sunset.jpg (3/1200)", "/photos/trip/sunset.jpg", "sunset.jpg", "trip  \u00b7  3 of 1,200"},
        {"sunset.jpg (3/1200)", "", "sunset.jpg", "3 of 1,200"},  // an archive entry has no path
        {"sunset.jpg", "/photos/trip/sunset.jpg", "sunset.jpg", ""},
        {"sunset.jpg (3/x)", "/p/sunset.jpg", "sunset.jpg (3/x)", ""},
        {"a (1/2) (3/4)", "", "a (1/2)", "3 of 4"},
        {"a (1/2)x", "", "a (1/2)x", ""},
        {"(1/2)", "", "(1/2)", ""},
        {" (1/2)", "", "", "1 of 2"},
        {"x (1234567890123456789012345/7)", "", "x", "1234567890123456789012345 of 7"},
        {"top.png (1/1)", "/top.png", "top.png", "1 of 1"},
    };
    for (const auto& c : cases) {
        const TitleParts parts = split_window_title(c.title, c.path);
        EXPECT_EQ(parts.title, c.want_title) << c.title;
        EXPECT_EQ(parts.subtitle, c.want_subtitle) << c.title;
    }
    // The extra parentheses keep the commas of the braced initialiser from splitting the macro's
    // arguments. The dash is added only when there is a subtitle to follow it.
    EXPECT_EQ((TitleParts{"sunset.jpg", "trip  \u00b7  3 of 1,200"}.joined()), "sunset.jpg \u2014 trip  \u00b7  3 of 1,200");
    EXPECT_EQ((TitleParts{"a", ""}.joined()), "a");
}

// The whole text must be a signed 64-bit number to be grouped; a lone sign, a trailing letter or a
// value one past the maximum comes back unchanged. A leading plus is dropped when the number does
// parse.
TEST(WindowTitle, NumbersAreGroupedWithoutTheLocale) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"0", "0"},
        {"999", "999"},
        {"1200", "1,200"},
        {"-5000", "-5,000"},
        {"+5000", "5,000"},
        {"9223372036854775807", "9,223,372,036,854,775,807"},
        {"-9223372036854775808", "-9,223,372,036,854,775,808"},
        {"9223372036854775808", "9223372036854775808"},  // past 64 bits: as typed
        {"1234567890123456789012345", "1234567890123456789012345"},
        {"", ""},
        {"-", "-"},
        {"12a", "12a"},
    };
    for (const auto& c : cases) EXPECT_EQ(grouped_number(c.in), c.out) << c.in;
    // Just the name of the directory holding the file, not the path to it.
    EXPECT_EQ(folder_label("/a/b/c.jpg"), "b");
    EXPECT_EQ(folder_label(""), "");
}

// Position gives way before size: a frame is moved as far as needed and cut only where it is
// larger than the room.
TEST(WindowFrame, ShrunkToFitKeepsPushesAndCuts) {
    const QRectF room(0, 25, 1440, 875);
    EXPECT_EQ(shrunk_to_fit({100, 100, 800, 600}, room), QRectF(100, 100, 800, 600)) << "fits: kept";
    // The right edge would be 1000 + 800 = 1800, which is 360 past the room's 1440, so x falls to
    // 640 and the width is kept.
    EXPECT_EQ(shrunk_to_fit({1000, 100, 800, 600}, room), QRectF(640, 100, 800, 600)) << "hangs off: pushed in";
    // Both axes are corrected separately: the width is cut to 1440 at x = 0, while y only moves
    // down from 0 to the room's top at 25.
    EXPECT_EQ(shrunk_to_fit({-50, 0, 3000, 600}, room), QRectF(0, 25, 1440, 600)) << "too wide: cut";
}

// The screen showing most of the frame supplies the free area. In the last case x runs from 1400
// to 2200, 40 on the first screen and 760 on the second, so the second one's area applies and the
// height of 1200 is cut to 1040.
TEST(WindowFrame, ASavedFrameComesBackInsideTheFreeAreaOfItsScreen) {
    // Each entry holds the whole screen, then its free area, then its scale. The first screen's
    // free area starts 25 lower than the screen, which is what tells a full-screen frame from a
    // maximized one in the table.
    const std::vector<ScreenArea> screens = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2.0},
                                             {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}, 1.0}};
    const struct {
        const char* what;
        QRectF saved, frame;
        bool maximized;
    } cases[] = {
        {"inside: kept", {100, 100, 800, 600}, {100, 100, 800, 600}, false},
        {"hanging below: pushed up", {100, 600, 800, 600}, {100, 300, 800, 600}, false},
        {"taller than the free area: cut", {100, 0, 800, 900}, {100, 25, 800, 875}, false},
        {"the whole free area: maximized", {0, 25, 1440, 875}, {0, 25, 1440, 875}, true},
        {"the whole screen: maximized in its free area", {0, 0, 1440, 900}, {0, 25, 1440, 875}, true},
        {"mostly on the second screen: its area", {1400, 100, 800, 1200}, {1440, 0, 800, 1040}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RestoredFrame r = restored_frame(c.saved, screens);
        EXPECT_EQ(r.frame, c.frame);
        EXPECT_EQ(r.maximized, c.maximized);
    }
}

// Steps repeat until no other window lies on the frame, and the result is cut at the area's edge.
// From (600, 270) a step leads to (632, 302), where 900 - 302 leaves a height of 598. For the 40 x
// 40 frame at (1400, 860) a step would leave only 8 x 8, so it stays on top of the other window.
TEST(WindowFrame, ASecondWindowOnTheSameFrameCascades) {
    const QRect area(0, 25, 1440, 875);
    const QRect frame(100, 100, 800, 600);
    const struct {
        const char* what;
        QRect frame;
        std::vector<QRect> others;
        QRect expect;
    } cases[] = {
        {"alone: kept", frame, {}, frame},
        {"another elsewhere: kept", frame, {{400, 300, 800, 600}}, frame},
        {"another on it: one step", frame, {frame}, frame.translated(32, 32)},
        {"a pixel or two off still counts", frame, {frame.translated(2, -1)}, frame.translated(32, 32)},
        {"two stacked: past both", frame, {frame, frame.translated(32, 32)}, frame.translated(64, 64)},
        {"near the area's bottom: shrinks to stay in", {600, 270, 800, 600}, {{600, 270, 800, 600}}, {632, 302, 800, 598}},
        {"filling the area: a step in, a step smaller", area, {area}, {32, 57, 1408, 843}},
        {"no room for a step: stays rather than shrink past two thirds", {1400, 860, 40, 40}, {{1400, 860, 40, 40}},
         {1400, 860, 40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the step, applied to x and y alike.
        const QRect got = cascaded_frame(c.frame, c.others, area, 32);
        EXPECT_EQ(got, c.expect);
        // QRect::contains accepts shared edges, so a frame cut flush with the area's right or
        // bottom edge still passes.
        EXPECT_TRUE(area.contains(got)) << "inside the free area";
    }
}

// geometry_report turns points into the pixels that are saved, and saved_window_frame turns them
// back, refusing what cannot be shown usefully. A change to the rounding, scale or origin on one
// side must be matched on the other.
TEST(WindowFrame, ReportsAndTheInverse) {
    // Scale 2: a window at (100, 100) points of 800 x 600 on a screen whose corner is the origin.
    const auto g = geometry_report({100, 100, 800, 600}, {0, 0}, 2.0);
    EXPECT_EQ(g, (bridge::WindowGeometryFfi{true, 200, 200, 1600, 1200}));
    // 100.25 x 2 = 200.5 becomes 201; rounding to even would give 200. The negative case mirrors
    // it, where adding a half and flooring would give -200.
    EXPECT_EQ(geometry_report({100.25, 50, 10, 10}, {0, 0}, 2.0).x, 201) << "halves away from zero";
    EXPECT_EQ(geometry_report({-100.25, 50, 10, 10}, {0, 0}, 2.0).x, -201);
    // With positions switched off the report still counts as present and keeps the size; only x
    // and y become 0.
    EXPECT_EQ(geometry_report({100, 100, 800, 600}, {0, 0}, 1.0, false), (bridge::WindowGeometryFfi{true, 0, 0, 800, 600}))
        << "no positions on Wayland";
    // Out of range: clamped, never wrapped.
    const auto huge = geometry_report({-3e9, 3e9, 5e9, -4}, {0, 0}, 1.0);
    // The position is signed and the size unsigned, so their limits differ: -3e9 stops at the
    // 32-bit minimum, 5e9 at the unsigned maximum, and a negative height at 0.
    EXPECT_EQ(huge.x, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(huge.y, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(huge.w, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(huge.h, 0u);

    const std::vector<ScreenArea> one = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2.0}};
    EXPECT_EQ(saved_window_frame(g, one), QRectF(100, 100, 800, 600)) << "the report read back";
    // A default report has its present flag unset, and that alone means no frame.
    EXPECT_EQ(saved_window_frame({}, one), std::nullopt) << "nothing saved";
    EXPECT_EQ(saved_window_frame(g, {}), std::nullopt) << "no screens";
    // 5000 pixels at scale 2 are 2500 points, beyond the screen's right edge at 1440. In the next
    // case 2800 gives 1400, leaving 1440 - 1400 = 40 points on the screen.
    EXPECT_EQ(saved_window_frame({true, 5000, 200, 1600, 1200}, one), std::nullopt) << "off every screen";
    EXPECT_EQ(saved_window_frame({true, 2800, 200, 1600, 1200}, one), std::nullopt) << "40 points showing: too few";
    EXPECT_EQ(saved_window_frame({true, 0, 0, 100000, 1200}, one), std::nullopt) << "100,000 pixels wide";
    // Two screens: a frame off the first at its scale 2 is tried on the second at its own scale 1.
    const std::vector<ScreenArea> two = {one[0], {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, 1.0}};
    // The frame is returned as saved even though it hangs off: 3000 + 800 = 3800 passes the second
    // screen's right edge at 3360. Fitting it inside is left to the step that restored_frame
    // tests.
    EXPECT_EQ(saved_window_frame({true, 3000, 100, 800, 600}, two), QRectF(3000, 100, 800, 600));
    // With only the first screen, x becomes 3000 / 2 = 1500 points, already past 1440.
    EXPECT_EQ(saved_window_frame({true, 3000, 100, 800, 600}, one), std::nullopt) << "that screen removed";
}

// The chrome on an offscreen main window. Move events are sent as the window system would.
class ChromeTest : public testing::Test {
protected:
    // The window is shown and exposed before the chrome receives it, so each test starts from a
    // settled 400 x 300 frame. A failed assertion here makes GoogleTest skip the test body.
    void SetUp() override {
        WindowChrome::Hooks hooks;
        hooks.wake = [] {};
        // Keeps the callback instead of starting a timer, so a test decides when the launch period
        // ends. end_guard_ stays empty until a guard has begun, and calling an empty std::function
        // throws, so call it only after a start-up that guards.
        hooks.after_launch_period = [this](std::function<void()> then) { end_guard_ = std::move(then); };
        chrome_ = std::make_unique<WindowChrome>(core_, state_, hooks);
        // QMainWindow takes ownership of the central widget, so nothing here deletes it.
        window_.setCentralWidget(new QWidget);
        window_.setGeometry(100, 100, 400, 300);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, kPatienceMs));
        chrome_->set_window(&window_);
    }
    // Runs the event loop after the move, so that what the chrome does in reply has a chance to
    // happen before the test reads the frame.
    void moved_to(QPoint where) {
        window_.move(where);
        QCoreApplication::processEvents();
    }

    bridge::AppCoreHandle core_{engine::AppCore::headless(640, 480, 1.0f)};
    ObservedState state_;
    QMainWindow window_;
    // Declared after the core, the state and the window, and so destroyed before them.
    std::unique_ptr<WindowChrome> chrome_;
    std::function<void()> end_guard_;
};

// Both switches are repeated because they must be idempotent. If the second enter saved the
// current frame, the full-screen one would replace the windowed one and leaving would have nothing
// to return to.
TEST_F(ChromeTest, EnterEnterLeaveGivesTheWindowedFrameBack) {
    chrome_->apply_startup_state();  // nothing saved: settled at once, no guard
    EXPECT_TRUE(chrome_->startup_settled());
    EXPECT_FALSE(chrome_->guarding());
    // Read before the first switch, as the frame that both saved_frame() and the final position
    // are compared with.
    const QRect windowed = window_.frameGeometry();
    chrome_->set_window_mode(true);
    EXPECT_TRUE(state_.speed_mode_fullscreen.get());
    chrome_->set_window_mode(true);  // repeated: the windowed frame stays saved
    EXPECT_EQ(chrome_->saved_frame(), windowed);
    chrome_->set_window_mode(false);
    chrome_->set_window_mode(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(state_.speed_mode_fullscreen.get());
    EXPECT_EQ(window_.frameGeometry(), windowed);
}

// A report needs both a settled start-up and a windowed state. The same kind of move is therefore
// made three times: before settling, after it, and in full screen, with only the middle one
// reaching the core.
TEST_F(ChromeTest, GeometryIsReportedOnlyOnceSettledAndNeverInFullScreen) {
    auto saved = [&] { return core_.saved_geometry(); };
    ASSERT_FALSE(core_.startup_fullscreen());  // arms the core's saving for a windowed start
    moved_to({150, 120});
    EXPECT_FALSE(saved().present) << "before start-up settles";
    chrome_->apply_startup_state();
    moved_to({160, 130});
    ASSERT_TRUE(saved().present);
    const QRect f = window_.frameGeometry();
    // Points are compared directly with the reported pixels, which agree at a scale of 1.
    EXPECT_EQ(saved(), (bridge::WindowGeometryFfi{true, f.x(), f.y(), static_cast<std::uint32_t>(f.width()),
                                                   static_cast<std::uint32_t>(f.height())}));
    chrome_->set_window_mode(true);
    // A report let through here would replace the saved x with that of a window moved to (0, 0).
    moved_to({0, 0});
    EXPECT_EQ(saved().x, f.x()) << "full screen is never the user's frame";
}

// A restored frame is defended for two seconds: four corrections, and the fifth mismatch gives up;
// a move with a button down is the user's and ends the guard at once.
TEST_F(ChromeTest, TheLaunchGuardCorrectsFourTimesThenLetsGo) {
    ASSERT_FALSE(core_.startup_fullscreen());
    const QRect saved_frame(300, 200, 500, 400);
    // Plays the part of an earlier session's saved frame. It has to be stored before
    // apply_startup_state, which decides from it whether there is anything to restore and guard.
    core_.note_window_geometry(saved_frame.x(), saved_frame.y(), 500, 400);
    chrome_->apply_startup_state();
    ASSERT_TRUE(chrome_->guarding());
    EXPECT_FALSE(chrome_->startup_settled());
    const QRect target = window_.frameGeometry();
    EXPECT_EQ(target.topLeft(), saved_frame.topLeft());
    for (int i = 1; i <= 4; ++i) {
        // Each round moves to a new place, (10, 10) up to (40, 10), none of them the target, so
        // every round costs the guard one correction.
        moved_to({10 * i, 10});
        // A second pass over the event loop delivers whatever the first one queued, such as the
        // corrected position.
        QCoreApplication::processEvents();
        EXPECT_EQ(window_.frameGeometry().topLeft(), target.topLeft()) << "correction " << i;
        EXPECT_TRUE(chrome_->guarding());
    }
    moved_to({77, 10});
    QCoreApplication::processEvents();
    EXPECT_FALSE(chrome_->guarding()) << "the fifth mismatch ends the guard";
    EXPECT_EQ(window_.pos(), QPoint(77, 10)) << "and the window stays";
    EXPECT_TRUE(chrome_->startup_settled());
    end_guard_();  // the 2 s end after an early end changes nothing
    EXPECT_TRUE(chrome_->startup_settled());
}

// Starting in full screen with a saved windowed frame: the window takes the frame first (leaving
// returns there), then fills the screen; the guard defends the screen's frame.
TEST_F(ChromeTest, AFullScreenStartKeepsTheSavedFrameForLater) {
    // The settings are written straight into the core, since the start mode must be in place
    // before apply_startup_state reads it.
    core_.core().prefs.settings.startup_mode = engine::StartupMode::Fullscreen;
    core_.core().prefs.settings.window = engine::WindowGeometry{300, 200, 500, 400};
    chrome_->apply_startup_state();
    EXPECT_TRUE(state_.speed_mode_fullscreen.get());
    const QRect screen = window_.screen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.geometry() == screen; }, kPatienceMs));
    // The frame is already right at this point; the pause gives a guard that aimed at the saved
    // frame time to move the window away.
    QTest::qWait(50);
    EXPECT_EQ(window_.geometry(), screen) << "the guard keeps the screen's frame, not the saved one";
    EXPECT_TRUE(chrome_->guarding());
    // The guard is ended first, so that the return to the windowed frame is tested without it.
    end_guard_();
    chrome_->set_window_mode(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.frameGeometry() == QRect(300, 200, 500, 400); }, kPatienceMs));
}

TEST_F(ChromeTest, ADragDuringTheGuardEndsIt) {
    ASSERT_FALSE(core_.startup_fullscreen());
    core_.note_window_geometry(300, 200, 500, 400);
    chrome_->apply_startup_state();
    ASSERT_TRUE(chrome_->guarding());
    QTest::mousePress(window_.centralWidget(), Qt::LeftButton);  // the button is down
    // Without the button held this would be the first of the guard's corrections, and the window
    // would go back to (300, 200). The release comes after the move so that the button is down
    // while it is handled.
    moved_to({40, 40});
    QTest::mouseRelease(window_.centralWidget(), Qt::LeftButton);
    EXPECT_FALSE(chrome_->guarding());
    EXPECT_EQ(window_.pos(), QPoint(40, 40));
    // The launch period still ends after a drag has closed the guard. Nothing is checked
    // afterwards; the call only has to return.
    end_guard_();
}

// No file is open in the core, so the subtitle holds the counter without a folder. An empty title
// falls back to the application's name.
TEST_F(ChromeTest, TheTitleJoinsTheSubtitleAndTheFirstInsetIsSent) {
    chrome_->apply_title("sunset.jpg (3/1200)");
    EXPECT_EQ(window_.windowTitle(), "sunset.jpg \u2014 3 of 1,200");
    EXPECT_EQ(state_.window_subtitle_text.get(), "3 of 1,200");
    chrome_->apply_title("");
    EXPECT_EQ(window_.windowTitle(), "Vorla Viewer");
    // The starting value lies outside any real inset. If it began at 0, a first inset of 0 would
    // look unchanged and never be sent.
    EXPECT_EQ(chrome_->last_top_inset_px(), UINT32_MAX) << "nothing sent yet";
    chrome_->assert_chrome();
    EXPECT_EQ(chrome_->last_top_inset_px(), 0u) << "the first inset goes even when it is 0";
}

// The glass toolbar lies over the content; the picture is told to start under it, in pixels, and the
// inset goes back to 0 once when the glass is turned off.
TEST(GlassToolbar, SitsOverTheContentAndSetsTheInset) {
    bridge::AppCoreHandle core(engine::AppCore::headless(640, 480, 1.0f));
    ObservedState state;
    QMainWindow window;
    ToolbarController toolbar(core, {});
    WindowChrome::Hooks hooks;
    // The chrome asks for the toolbar through this hook. The lambda refers to the controller,
    // which is declared before the chrome and so outlives it.
    hooks.toolbar = [&] { return toolbar.toolbar(); };
    WindowChrome chrome(core, state, hooks);
    window.setCentralWidget(new QWidget);
    window.addToolBar(toolbar.toolbar());
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
    chrome.set_window(&window);
    chrome.assert_chrome();
    EXPECT_EQ(core.core().view.content_top_inset, 0u);

    // Setting the state does not move the toolbar by itself here; assert_chrome compares the state
    // with what is in place and applies the difference.
    state.glass_toolbar.set(true);
    chrome.assert_chrome();
    QCoreApplication::processEvents();
    // As a child of the central widget the toolbar covers the content instead of taking room from
    // it in the window's layout, hence the need for an inset.
    EXPECT_EQ(toolbar.toolbar()->parentWidget(), window.centralWidget());
    EXPECT_TRUE(toolbar.toolbar()->isVisible());
    EXPECT_EQ(toolbar.toolbar()->width(), window.centralWidget()->width());
    const int h = toolbar.toolbar()->height();
    ASSERT_GT(h, 0);
    // The core is given pixels and the state points; both equal the toolbar's height because the
    // scale is 1.
    EXPECT_EQ(core.core().view.content_top_inset, static_cast<std::uint32_t>(h));
    EXPECT_EQ(state.glass_top_inset_points.get(), h);

    // The glass setting stays on while full screen overrides it, so the inset must follow both
    // flags.
    state.speed_mode_fullscreen.set(true);  // full screen: no glass
    chrome.assert_chrome();
    EXPECT_EQ(core.core().view.content_top_inset, 0u);
    state.speed_mode_fullscreen.set(false);
    state.glass_toolbar.set(false);
    chrome.assert_chrome();
    EXPECT_NE(toolbar.toolbar()->parentWidget(), window.centralWidget());
    EXPECT_EQ(core.core().view.content_top_inset, 0u);
    EXPECT_EQ(state.glass_top_inset_points.get(), 0);
    core.core().view.content_top_inset = 99;  // a second assertion with nothing changed sends nothing
    chrome.assert_chrome();
    // The planted 99 survives only if nothing is sent, as a repeated inset of 0 would overwrite
    // it.
    EXPECT_EQ(core.core().view.content_top_inset, 99u);
}

}  // namespace
}  // namespace kz::shell
