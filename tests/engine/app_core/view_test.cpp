// View control, hold-to-advance and the slideshow commands, with the recording renderer and an
// injected clock: every time below is an instant the test chooses.

#include <gtest/gtest.h>

#include <cmath>

#include "../pipeline_fixture.h"
#include "engine/media/slideshow.h"
#include "engine/timing.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;
using Code = CoreEffect::Code;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

using View = PipelineFixture;

// A shown image of w x h (what the renderer reports as the image size).
void show(testing::RecordingRenderer& r, std::uint32_t w, std::uint32_t h) {
    // Four bytes stand for the whole picture, since the tests here need its size and not its
    // pixels.
    std::vector<std::uint8_t> px(4, 0);
    r.set_image(px, w, h, decode::ColorTransform::identity(), false, 1.0f);
}

// Gives the seek offsets in queue order. It pops nothing, so a test must clear the queue to see
// the seeks of its next step alone.
std::vector<std::int64_t> seeks(const EffectQueue& q) {
    std::vector<std::int64_t> out;
    for (const auto& e : q.items())
        if (auto s = e.get_if<CoreEffect::SeekVideoBy>()) out.push_back(s->offset_ms);
    return out;
}

// A later SetCursor overwrites an earlier one, so this is the shape the host ends up with; nullopt
// means none was queued.
std::optional<CursorShape> last_cursor(const EffectQueue& q) {
    std::optional<CursorShape> out;
    for (const auto& e : q.items())
        if (auto c = e.get_if<CoreEffect::SetCursor>()) out = c->cursor;
    return out;
}

TEST_F(View, ZoomStepsStayWithinTheirLimitsAndKeepThePan) {
    open(2);
    // 30 x 1.25 = 37.5 is capped at 32, 0.06 x 0.8 = 0.048 is raised to 0.05, and 1 x 1.25 is
    // within the limits.
    const struct { float from, factor, to; } cases[] = {{30, 1.25f, 32}, {0.06f, 0.8f, 0.05f}, {1, 1.25f, 1.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        core->view.zoom = c.from;
        core->view.pan_x = 77;
        core->zoom_step(c.factor);
        EXPECT_FLOAT_EQ(core->view.zoom, c.to);
        EXPECT_EQ(core->view.pan_x, 77);
        EXPECT_FLOAT_EQ(renderer->view.zoom, c.to);
    }
}

TEST_F(View, HeldZoomSpeedsUpAndSurvivesAStalledFrame) {
    open(2);
    const Instant t0 = core->now();
    core->input.held_keys[KzKey::Equal] = Action::ZoomIn;
    EXPECT_TRUE(core->apply_view_holds(t0));
    EXPECT_FLOAT_EQ(core->view.zoom, 1.0f);  // the first step has no time behind it
    core->apply_view_holds(t0 + milliseconds(10));
    // t is the share of a 1.4 s ramp that has passed, here 0.00714. The rate is 1.38 * t^2 + 0.09
    // = 0.09007 per second and the zoom grows as exp(rate * step), so 10 ms gives about 1.0009. At
    // t = 1 the rate is 1.47, as used below.
    const double t = 0.01 / 1.4;
    EXPECT_NEAR(core->view.zoom, std::exp((1.38 * t * t + 0.09) * 0.01), 1e-6);

    const float before = core->view.zoom;
    core->apply_view_holds(t0 + seconds(2));  // a 1.99 s stall counts as 0.1 s, at the top rate
    EXPECT_NEAR(core->view.zoom / before, std::exp(1.47 * 0.1), 1e-5);
    const float then = core->view.zoom;
    core->apply_view_holds(t0 + milliseconds(2050));
    EXPECT_NEAR(core->view.zoom / then, std::exp(1.47 * 0.05), 1e-5);

    // Both held: no zoom, and the hold starts again.
    core->input.held_keys[KzKey::Minus] = Action::ZoomOut;
    const float both = core->view.zoom;
    EXPECT_FALSE(core->apply_view_holds(t0 + seconds(3)));
    EXPECT_EQ(core->view.zoom, both);
    EXPECT_FALSE(core->view.hold_timers[ViewState::kZoomHoldStart]);
}

TEST_F(View, HeldPanMovesFromSlowToFastWithinItsLimits) {
    open(2);
    core->view.scale_mode = render::ScaleMode::Original;
    // Unscaled, 8000 pixels over a surface 1920 wide leave (8000 - 1920) / 2 = 3040 of pan to each
    // side, enough room for the speed checks before the limit is met.
    show(*renderer, 8000, 6000);
    const Instant t0 = core->now();
    core->input.held_keys[KzKey::Left] = Action::PanLeft;
    core->apply_view_holds(t0);
    core->apply_view_holds(t0 + milliseconds(100));
    // Panning has the same 1.4 s ramp with its own rate: t = 0.0714 gives 1715 * t^2 + 85 = 93.75
    // px/s, so 0.1 s moves 9.375 px. The full rate is 1715 + 85 = 1800 px/s.
    const double t = 0.1 / 1.4;
    EXPECT_NEAR(core->view.pan_x, (1715 * t * t + 85) * 0.1, 1e-3);  // pan_left moves the image right
    core->apply_view_holds(t0 + seconds(2));
    const float x = core->view.pan_x;
    core->apply_view_holds(t0 + milliseconds(2100));
    EXPECT_NEAR(core->view.pan_x - x, 180.0, 1e-2);  // 1800 px/s
    // Forty steps of 100 ms at 1800 px/s would add 7200 px, more than twice the limit of 3040, so
    // the pan must have stopped there.
    for (int i = 1; i <= 40; ++i) core->apply_view_holds(t0 + milliseconds(2100 + 100 * i));
    EXPECT_FLOAT_EQ(core->view.pan_x, (8000 - 1920) / 2.0f);  // the limit

    core->input.held_keys[KzKey::Right] = Action::PanRight;  // both ways: no pan
    EXPECT_FALSE(core->apply_view_holds(t0 + seconds(9)));
    EXPECT_FALSE(core->view.hold_timers[ViewState::kPanHoldStart]);
}

TEST_F(View, LeftAndRightSeekAVideoThatCannotPan) {
    open(2);
    show(*renderer, 1440, 1080);  // fits the 1920 x 1080 surface
    core->content.displayed = 0;
    ActiveVideoBackend::Native native;
    native.session = 9;
    native.state = VideoPlayState::Playing;
    core->media.video = ActiveVideoBackend{native};
    core->input.held_keys[KzKey::Left] = Action::PanLeft;
    const Instant t0 = core->now();
    core->effects.clear();
    EXPECT_TRUE(core->apply_view_holds(t0));
    core->apply_view_holds(t0 + milliseconds(150));
    core->apply_view_holds(t0 + milliseconds(200));
    // Three calls in 200 ms queue two seeks of 2 s back: a held key seeks at a paced rate and not
    // once per frame.
    EXPECT_EQ(seeks(core->effects), (std::vector<std::int64_t>{-2000, -2000}));
    EXPECT_EQ(core->view.pan_x, 0);

    // Zoomed in so that it pans sideways: Left pans instead.
    core->view.zoom = 4;
    // At zoom 4 the picture is 1440 * 4 = 5760 wide against 1920. Clearing the queue drops the two
    // earlier seeks, and two calls are needed because the first pan step has no time behind it.
    core->effects.clear();
    core->apply_view_holds(t0 + milliseconds(300));
    core->apply_view_holds(t0 + milliseconds(400));
    EXPECT_TRUE(seeks(core->effects).empty());
    EXPECT_GT(core->view.pan_x, 0);
    EXPECT_FALSE(core->view.seek_hold_last);
}

TEST_F(View, ScaleModeRotationAndCursor) {
    open(2);
    // The first picture must be presented before anything is measured: a late present would add to
    // the render count compared below.
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));

    // The same mode again still resets the view and draws.
    core->view.zoom = 3;
    core->view.pan_y = 20;
    const auto renders = renderer->renders;
    core->set_scale_mode(render::ScaleMode::Fit);
    EXPECT_EQ(core->view.zoom, 1.0f);
    EXPECT_EQ(core->view.pan_y, 0);
    EXPECT_EQ(renderer->renders, renders + 1);

    // Four clockwise turns leave no entry; zoom and pan stay; each turn shows its icon.
    core->view.zoom = 2;
    for (int i = 0; i < 4; ++i) {
        // The first three turns keep an entry for item 0; the fourth is upright again and erases
        // it. A reader of the map must take a missing item as unrotated.
        core->rotate(true);
        EXPECT_EQ(core->pipeline.rotations.contains(0), i < 3);
        EXPECT_EQ(core->panels.toast, (Toast{"", ToastIcon::TurnedRight}));
    }
    EXPECT_EQ(core->view.zoom, 2.0f);
    core->rotate(false);
    // From upright, one turn left equals three turns right.
    EXPECT_EQ(core->pipeline.rotations.at(0), render::Rotation::R270);
    EXPECT_EQ(core->panels.toast, (Toast{"", ToastIcon::TurnedLeft}));

    // No pointer, button up: the grab hand over an image larger than the surface.
    core->effects.clear();
    core->refresh_cursor();
    EXPECT_EQ(last_cursor(core->effects), CursorShape::Grab);
    core->view.zoom = 1;
    core->refresh_cursor();
    EXPECT_EQ(last_cursor(core->effects), CursorShape::Default);
    // Dragging outranks the size check: the zoom is still 1, where the idle shape was Default.
    core->input.dragging = true;
    core->refresh_cursor();
    EXPECT_EQ(last_cursor(core->effects), CursorShape::Grabbing);
}

// The toolbar's covered height reaches the renderer and shrinks the box a fit image is derived for;
// a sideways item gets the box turned.
TEST_F(View, TheTopInsetShrinksTheDerivedFitBox) {
    open(2);
    const std::size_t told = renderer->count("set_content_top_inset");
    const std::size_t placed = renderer->count("set_view");
    core->set_content_top_inset(52);
    EXPECT_EQ(core->view.content_top_inset, 52u);
    EXPECT_EQ(renderer->count("set_content_top_inset"), told + 1);
    EXPECT_EQ(renderer->count("set_view"), placed + 1) << "the shown picture is placed in its new area at once";
    core->set_content_top_inset(52);
    EXPECT_EQ(renderer->count("set_view"), placed + 1) << "an unchanged inset moves nothing";
    using Box = std::pair<std::uint32_t, std::uint32_t>;
    // 1080 - 52 = 1028 rows remain. R90 on item 1 swaps the sides to 1028 x 1920, while R180 keeps
    // them as for an upright picture.
    EXPECT_EQ(core->derive_fit_box(0, 1920, 1080), (Box{1920, 1028}));
    core->pipeline.rotations[1] = render::Rotation::R90;
    EXPECT_EQ(core->derive_fit_box(1, 1920, 1080), (Box{1028, 1920}));
    core->pipeline.rotations[1] = render::Rotation::R180;
    EXPECT_EQ(core->derive_fit_box(1, 1920, 1080), (Box{1920, 1028}));
    // An inset as tall as the surface or taller leaves one row, never a wrapped height.
    core->set_content_top_inset(1080);
    EXPECT_EQ(core->derive_fit_box(0, 1920, 1080), (Box{1920, 1}));
    core->set_content_top_inset(5000);
    EXPECT_EQ(core->derive_fit_box(0, 1920, 1080), (Box{1920, 1}));
}

TEST_F(View, PointerNavigationMovesAtOnceOrWaits) {
    open(5);
    core->begin_pointer_nav(Action::Next);  // the target is still loading: it waits
    EXPECT_EQ(core->input.nav_wait_since, core->now());
    EXPECT_EQ(core->content.playlist.cursor, 0);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    core->begin_pointer_nav(Action::Next);
    EXPECT_EQ(core->content.playlist.cursor, 1);
    EXPECT_EQ(core->time.hold_pressed_at, core->now());
    // The keyboard and the toolbar holding the same direction are one hold; opposite ones none.
    core->input.held_keys[KzKey::Right] = Action::Next;
    // The result is an optional index: 0 for Next, 1 for Prev, nullopt for no direction. Test it
    // for a value, since 0 is a real direction.
    EXPECT_EQ(core->held_direction(), 0);
    core->input.held_keys[KzKey::Right] = Action::Prev;
    EXPECT_FALSE(core->held_direction());
    core->end_pointer_nav();
    EXPECT_EQ(core->held_direction(), 1);
}

TEST_F(View, TheSlideshowWaitsForAVideoAndAReleasedHoldStartsAgain) {
    open(5);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    const Instant t = core->now();
    ActiveVideoBackend::Native video;
    video.state = VideoPlayState::Playing;
    core->media.video = ActiveVideoBackend{video};
    core->time.slideshow_on = true;
    // Ten seconds is also past the default interval of 4.0 s, so it is the running video that
    // holds the step back.
    core->time.last_present_at = t - seconds(10);  // a video longer than the interval
    core->handle(CoreEvent{CoreEvent::Tick{t}});
    EXPECT_EQ(core->content.nav_target, 0u);  // it plays: no step
    // Failed counts as ended; otherwise a video that cannot play would stop the slideshow for
    // good.
    core->media.video->native()->state = VideoPlayState::Failed;
    core->handle(CoreEvent{CoreEvent::Tick{t + milliseconds(10)}});
    EXPECT_EQ(core->content.nav_target, 1u);  // finished and past the interval: at once

    core->input.held_keys[KzKey::Right] = Action::Next;
    core->time.hold_pressed_at = t;
    // The map is emptied with no key-up event, so the tick itself must notice that nothing is held
    // and drop hold_pressed_at.
    core->input.held_keys.clear();  // released
    core->handle(CoreEvent{CoreEvent::Tick{t + milliseconds(20)}});
    EXPECT_FALSE(core->time.hold_pressed_at);
}

// The rate climbs from start to max_rate over ramp seconds and the interval is its inverse: 2.5 s
// into a 5 s ramp from 2 to 10 the rate is 6 per second, or 166.67 ms. A ramp of 0 gives the full
// rate at once, a max_rate of 0 means no cap, and the interval stops at floor.
TEST(AdvanceInterval, CapsAndFloors) {
    const nanoseconds floor(8'333'000);
    const struct {
        const char* what;
        nanoseconds held;
        float start, ramp, max_rate;
        nanoseconds want;
    } cases[] = {
        {"no cap and a cap above the frame rate are the same", seconds(9), 2, 5, 1000, floor},
        {"no cap at all", seconds(9), 2, 5, 0, floor},
        {"a cap of 10/s", seconds(9), 2, 5, 10, milliseconds(100)},
        {"halfway to a cap of 10/s", milliseconds(2500), 2, 5, 10, nanoseconds(166'666'672)},
        {"start above the cap", nanoseconds(0), 2, 5, 1, seconds(1)},
        {"no ramp", nanoseconds(0), 2, 0, 4, milliseconds(250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(timing::advance_interval(c.held, c.start, c.ramp, c.max_rate, floor).count(), c.want.count(), 100);
    }
}

// Going up from 0.5 s or down from above it, a notch is 0.5 s; otherwise it is 0.1 s, so 0.5 goes
// to 1.0 or 0.4. Fine steps land on tenths (0.45 goes to 0.6 or 0.4), while 4.3 goes to 4.8 with
// no snapping to halves. The result stays within 0.1 and 60 s.
TEST(Slideshow, NotchesAreFineBelowHalfASecondAndCoarseAbove) {
    const struct {
        double from;
        std::int32_t steps;
        double to;
    } cases[] = {
        {4.0, 1, 4.5},  {4.0, -1, 3.5},  {1.0, -1, 0.5}, {0.5, -1, 0.4}, {0.5, 1, 1.0}, {0.1, -1, 0.1},
        {0.1, 1, 0.2},  {0.4, 1, 0.5},   {60, 1, 60},    {59.8, 1, 60},  {4.3, 1, 4.8}, {4.3, -1, 3.8},
        {0.45, 1, 0.6}, {0.45, -1, 0.4}, {4.0, 3, 5.5},  {0.2, -3, 0.1}, {4.0, 0, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.steps));
        Slideshow s{std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(c.from))};
        const auto got = s.adjust(c.steps);
        EXPECT_NEAR(std::chrono::duration<double>(got).count(), c.to, 1e-9);
        EXPECT_EQ(s.interval, got);
    }
}

TEST(SlideshowCommands, ToastsAndTheIntervalText) {
    auto core = AppCore::headless(800, 600, 1.0f);
    EXPECT_EQ(core->slideshow_interval_display(), "4.0s");
    core->input.event_time = core->now() + seconds(3);
    core->toggle_slideshow();
    EXPECT_TRUE(core->time.slideshow_on);
    // Switching on counts as a present, so the first interval runs in full and is not measured
    // from an older picture.
    EXPECT_EQ(core->time.last_present_at, core->now());
    EXPECT_EQ(core->panels.toast, (Toast{"Slideshow", ToastIcon::None}));
    core->toggle_slideshow();
    EXPECT_EQ(core->panels.toast, (Toast{"Slideshow Stopped", ToastIcon::None}));

    const struct {
        double from;
        std::int32_t steps;
        const char* text;
    } cases[] = {
        {0.1, -1, "0.1s"},
        {60, 1, "60.0s"},
        {0.5, 1, "1.0s"},
        {4.0, -1, "3.5s"},
    };
    for (const auto& c : cases) {
        core->time.slideshow_interval = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(c.from));
        // At a limit, as with 0.1 and 60 here, the toast still appears although the value does not
        // move.
        core->adjust_slideshow(c.steps);
        EXPECT_EQ(core->slideshow_interval_display(), c.text);
        EXPECT_EQ(core->panels.toast, (Toast{c.text, ToastIcon::None}));
    }
    EXPECT_FALSE(core->time.slideshow_on);  // adjusting does not start it
}

}  // namespace
}  // namespace kz::engine
