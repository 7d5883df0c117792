/*
 * Drives the engine with hand-made events (ticks, keys, wheel, dialog answers, scan batches) and
 * checks the effects it queues, the state it keeps and the calls a recording renderer counts. Time
 * is part of the input: a tick carries its own instant, so a deadline seconds away is reached
 * without sleeping, while decodes run on a real pool and have to be waited for. Tests about a
 * shown picture therefore pump first until item 0 is displayed and the current epoch is presented.
 * Effects pile up in one queue until a test clears it, so a clear comes before an exact comparison
 * of codes on an engine already used. Tests that look for settings or keymap files run inside a
 * temporary configuration folder.
 */
#include <gtest/gtest.h>

#include "../pipeline_fixture.h"
#include "../temp_config_dir.h"
#include "engine/timing.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;
using Code = CoreEffect::Code;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The wake the last tick asked for.
std::optional<Instant> last_wake(const EffectQueue& q) {
    EXPECT_FALSE(q.empty());
    const auto* wake = q.items().back().get_if<CoreEffect::SetWake>();
    EXPECT_TRUE(wake) << "the tick must end with SetWake";
    // An empty result stands for a wake without a deadline; it is also returned when the last
    // effect is something else, but then the check above has already failed the test.
    return wake ? wake->deadline : std::nullopt;
}

// The instant given here becomes the engine's present time for the tick, so a test moves forward
// by passing a later one and the real clock plays no part.
void tick_at(AppCore& core, Instant t) { core.handle(CoreEvent{CoreEvent::Tick{t}}); }

// With no list, no renderer and no deadline set, the engine has no reason to wake itself: the one
// effect is a wake without a deadline, which leaves it idle until the next event.
TEST(Tick, AnIdleHeadlessEngineQueuesOnlyAClearedWake) {
    auto core = AppCore::headless(800, 600, 1.0f);
    tick_at(*core, core->now());
    ASSERT_EQ(core->effects.codes(), (std::vector<Code>{Code::SetWake}));
    EXPECT_FALSE(last_wake(core->effects));
    EXPECT_FALSE(core->work_pending());
}

using FrameLoop = PipelineFixture;

TEST_F(FrameLoop, EveryTickEndsWithExactlyOneWake) {
    open(6);
    Instant t = core->now();
    core->request_prefetch();
    // The loop ends as soon as the current epoch has been presented; 40 is only a bound, so that a
    // picture that never arrives cannot keep the test running.
    for (int i = 0; i < 40 && core->content.presented_epoch != core->content.epoch; ++i) {
        core->effects.clear();
        t += milliseconds(10);
        tick_at(*core, t);
        // The ticks advance simulated time, but the decodes need real time. When nothing is
        // queued, block for up to 5 seconds on the pool and hand the outcome to the engine's own
        // queue, where a later tick finds it; otherwise the 40 ticks could be over before the
        // first decode is.
        if (core->content.presented_epoch != core->content.epoch && core->pipeline.pending_outcomes.empty())
            if (auto o = core->pipeline.pool->outcomes().recv_for(seconds(5)))
                core->pipeline.pending_outcomes.push_back(std::move(*o));
        const auto codes = core->effects.codes();
        // Both checks are needed: the count alone would accept effects queued behind the wake, and
        // the last position alone would accept a second wake earlier in the same tick.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), Code::SetWake), 1);
        EXPECT_EQ(codes.back(), Code::SetWake);
    }
}

TEST_F(FrameLoop, AResizeRebuildsTheRingOnceTheSizeStopsChanging) {
    open(3);
    const Instant t0 = core->now();
    core->resize(1280, 720, 1.0f);
    // The rebuild is put off by 180 ms from the resize, so dragging a window edge does not start a
    // new ring, and new decodes, for every size on the way.
    EXPECT_EQ(core->time.ring_rebuild_at, t0 + milliseconds(180));
    const auto epoch = core->content.epoch;
    core->effects.clear();
    tick_at(*core, t0 + milliseconds(100));
    EXPECT_EQ(core->content.epoch, epoch);  // still ahead: a busy wake
    // The wake is one busy interval after the tick at 100 ms, not the rebuild's own instant at 180
    // ms: a pending rebuild keeps the loop ticking.
    EXPECT_EQ(last_wake(core->effects), t0 + milliseconds(100) + core->time.busy_interval);
    // At 181 ms the deadline of 180 ms has passed. The rebuild shows as one step of the epoch, and
    // the deadline is cleared so that the next tick does not build again.
    tick_at(*core, t0 + milliseconds(181));
    EXPECT_EQ(core->content.epoch, epoch + 1);
    EXPECT_FALSE(core->time.ring_rebuild_at);

    // Soon after a full-screen toggle the rebuild comes sooner.
    core->input.event_time = t0 + seconds(1);
    core->dispatch_action(Action::Fullscreen);
    core->resize(1920, 1080, 1.0f);
    // Counted from the event time set above, not from the first resize: 1000 ms + 50 ms after t0,
    // where an ordinary resize would give 1000 + 180.
    EXPECT_EQ(core->time.ring_rebuild_at, t0 + seconds(1) + milliseconds(50));
    // A zero size changes nothing, not even the scale.
    core->resize(0, 500, 3.0f);
    // The ignored call carried a scale of 3.0, so finding the 1.0 of the call before shows that
    // the whole resize was dropped and not just its width.
    EXPECT_EQ(core->surface.scale, 1.0f);
}

TEST_F(FrameLoop, ARingBuiltAfterTheResizeIsNotBuiltAgain) {
    // The window's first size arrives just before the launch's list: the list's new ring already fits
    // it, and rebuilding it would cancel the first picture's fit decode.
    open(3);
    const Instant t0 = core->now();
    core->resize(1280, 720, 1.0f);
    // This has to follow the resize: the ring it starts is then built for 1280 x 720 already, and
    // the epoch read next belongs to that ring.
    core->invalidate_content();
    const auto epoch = core->content.epoch;
    // The deadline left by the resize falls due at 180 ms. The tick has to clear it and still
    // leave the epoch alone.
    tick_at(*core, t0 + milliseconds(181));
    EXPECT_EQ(core->content.epoch, epoch);
    EXPECT_FALSE(core->time.ring_rebuild_at);

    // A resize after that rebuilds as usual.
    core->resize(1024, 700, 1.0f);
    // The last tick was at 181 ms, so this resize is due at 181 + 180 = 361 ms, and a tick at 400
    // ms finds it past.
    tick_at(*core, t0 + milliseconds(400));
    EXPECT_EQ(core->content.epoch, epoch + 1);
}

TEST_F(FrameLoop, FitStashReturnsToAnEarlierSizeWithoutADecode) {
    // A is the 1920 x 1080 the fixture opens with, B is 1280 x 720. The first picture must be
    // presented before the resize, since only a fit image that exists can be stashed.
    open(3);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    Instant t = core->now();
    core->resize(1280, 720, 1.0f);  // A -> B: the A-sized fit image is kept aside
    EXPECT_EQ(renderer->count("stash_fit"), 1u);
    EXPECT_FALSE(core->pipeline.fit_stash[0].empty());
    t += milliseconds(200);
    tick_at(*core, t);  // the rebuild for B
    // Being presented is not enough here: the fit image itself must be in the ring, because the
    // width checked next is that of a fit made for B.
    ASSERT_TRUE(pump_until([&] {
        return core->content.presented_epoch == core->content.epoch &&
               core->pipeline.ring.slot_for_rep(0, RepKind::Fit);
    }));
    // The height limits the fit: 720 / 3000 = 0.24 is less than 1280 / 4000 = 0.32, so the width
    // is 4000 x 0.24 = 960.
    EXPECT_EQ(renderer->shown->width, 960u);  // 4000 x 3000 into 1280 x 720

    // Brings the event time to the tick that rebuilt for B, so the next rebuild is due at t + 180
    // ms and the tick at t + 200 ms carries it out.
    core->input.event_time = t;
    core->resize(1920, 1080, 1.0f);  // B -> A
    tick_at(*core, t + milliseconds(200));
    // Nothing is pumped between the tick and these checks, so the picture cannot have waited for a
    // new decode: it comes from the stash within that one tick. Its width is 4000 x 1080 / 3000 =
    // 1440.
    EXPECT_EQ(renderer->count("present_stash(0)"), 1u);
    EXPECT_EQ(renderer->shown->width, 1440u);
    EXPECT_EQ(core->content.presented_epoch, core->content.epoch);
    EXPECT_TRUE(core->fit_stash_covers(0));
    // The planner has to know about the stash too. If it still asked for item 0's fit, the decode
    // that the stash saves would run anyway.
    const auto wants = core->plan_prefetch();
    EXPECT_FALSE(std::any_of(wants.begin(), wants.end(), [](const auto& w) { return w.item == 0 && w.fit; }));
}

TEST_F(FrameLoop, ThePreviewWatchdogFiresOncePerItem) {
    fake.previews = {0, 1};
    fake.only_previews = {0};  // the sharpen asked for once it is shown comes back a preview again
    open(3);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    ASSERT_TRUE(core->pipeline.preview_resident.contains(0));
    // Marks the upgrade as finished although item 0 is still resident as a preview. That is the
    // stuck state the watchdog looks for, and the tick at t starts its clock.
    core->pipeline.upgrade_done.insert(0);  // the upgrade came back a preview
    const Instant t = core->now();
    tick_at(*core, t);
    ASSERT_TRUE(core->pipeline.watchdog.since);
    // A wake without a deadline is replaced by t + 9 s and so fails the comparison: the engine
    // must ask to be woken no later than the watchdog's 2 seconds.
    EXPECT_EQ(last_wake(core->effects).value_or(t + seconds(9)) <= t + seconds(2), true);
    // One millisecond short of the limit: the watchdog is running but has not fired. The limit
    // itself, at exactly 2 seconds, already counts as reached.
    tick_at(*core, t + milliseconds(1999));
    EXPECT_FALSE(core->pipeline.watchdog.fired);
    EXPECT_TRUE(core->pipeline.watchdog.since);
    tick_at(*core, t + seconds(2));
    EXPECT_TRUE(core->pipeline.watchdog.fired);
    EXPECT_EQ(core->pipeline.watchdog.attempts, 1);
    EXPECT_FALSE(core->pipeline.upgrade_done.contains(0));  // the sharpen is asked for again
    // Three seconds later the item is unchanged, yet the number of attempts stays at 1. Without
    // that, a file that only ever yields a preview would be decoded again every 2 seconds.
    tick_at(*core, t + seconds(5));
    EXPECT_EQ(core->pipeline.watchdog.attempts, 1);
}

TEST_F(FrameLoop, TheSlideshowWakesWhenItsIntervalEnds) {
    open(3);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    // Work still in hand calls for a busy wake, which would come before the end of the slide and
    // hide the deadline this test looks at.
    ASSERT_TRUE(pump_until([&] { return !core->work_pending(); }));
    const Instant t = core->now();
    core->time.slideshow_on = true;
    core->time.last_present_at = t - seconds(1);
    core->effects.clear();
    tick_at(*core, t);
    // The interval runs from the last present, not from the tick: shown at t - 1 s with the wake
    // at t + 3 s, the slide lasts 4 seconds.
    EXPECT_EQ(last_wake(core->effects), t + seconds(3));
    // Past its interval (the next item still loading), it wakes 1 ms later.
    core->time.last_present_at = t - seconds(9);
    // The target now differs from the displayed item 0, which is the state of a step whose picture
    // has not arrived. The interval is long over, so only this difference holds the slideshow
    // back.
    core->content.nav_target = 2;
    core->effects.clear();
    tick_at(*core, t);
    EXPECT_EQ(core->content.displayed, 0u);  // no step while the target loads
}

TEST_F(FrameLoop, KeysMoveAndHoldsRepeatOnlyAfterTheDelay) {
    open(10);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    const Instant t = core->now();
    const CoreEvent::KeyDown space{false, false, false, false, false, KzKey::Space};
    // No release follows until the end of the test, so the engine counts Space as held from here
    // on and the ticks below are able to repeat it.
    core->handle(CoreEvent{space});
    EXPECT_EQ(core->content.nav_target, 1u);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 1u; }));
    // A press while the last target is still loading waits for the frame loop (see ItemMoves).
    core->content.nav_target = 7;
    core->handle(CoreEvent{space});
    EXPECT_EQ(core->content.nav_target, 7u);
    EXPECT_TRUE(core->input.nav_wait_since);
    EXPECT_EQ(core->input.nav_deferred, std::optional<std::uint8_t>(0));
    // Puts the target back on the displayed item. A repeat, like a press, has to wait while its
    // target is loading, so with 7 left here the hold could not move.
    core->content.nav_target = 1;
    core->input.nav_deferred.reset();  // only the hold below, not that press

    tick_at(*core, t + milliseconds(100));  // within the hold delay: no repeat
    EXPECT_EQ(core->content.nav_target, 1u);
    // Repeats are also spaced from the last present; setting it to t makes 800 ms long enough for
    // both the hold delay and the first interval.
    core->time.last_present_at = t;
    tick_at(*core, t + milliseconds(800));  // past the delay and the first interval
    EXPECT_EQ(core->content.nav_target, 2u);
    // The release must take the key off the held list, or later ticks would go on moving through
    // the list with no key down.
    core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Space}});
    EXPECT_TRUE(core->input.held_keys.empty());
    core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::A}});  // never pressed: nothing
}

TEST_F(FrameLoop, HoldingOpposingDirectionsMovesNeither) {
    open(10);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    core->input.held_keys = {{KzKey::Space, Action::Next}, {KzKey::Backspace, Action::Prev}};
    // The keys count as pressed 5 seconds ago, well past the hold delay. Otherwise the delay alone
    // would keep the target at 0 and the test would prove nothing about opposing keys.
    core->time.hold_pressed_at = core->now() - seconds(5);
    tick_at(*core, core->now() + seconds(1));
    EXPECT_EQ(core->content.nav_target, 0u);
}

TEST_F(FrameLoop, ScrollAndPinchFactors) {
    open(2);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    core->view.scale_mode = render::ScaleMode::Original;  // a 4000 x 3000 image pans in 1920 x 1080
    // Four bytes are enough for an image of 4000 x 3000 because the fixture's renderer does not
    // draw it; what the test needs is the size, which leaves room to pan.
    renderer->set_image(std::vector<std::uint8_t>(4), 4000, 3000, {}, false, 1.0f);
    // One wheel line pans by 80 pixels; with Control it multiplies the zoom by 1.1 instead.
    core->handle(CoreEvent{CoreEvent::Scroll{CoreEvent::ScrollUnit::Lines, 0, 1}});
    EXPECT_FLOAT_EQ(core->view.pan_y, 80.0f);
    core->input.modifiers.ctrl = true;  // Control swaps pan and zoom
    // This event does not carry a Control state of its own, so the modifier set above decides.
    core->handle(CoreEvent{CoreEvent::Scroll{CoreEvent::ScrollUnit::Lines, 0, 1}});
    EXPECT_NEAR(core->view.zoom, 1.1f, 1e-5);
    core->view.zoom = 1.0f;
    // Control is still set, so this zooms. A scroll of 400 pixels outwards from 1.0 goes beyond
    // the smallest zoom and is stopped at 0.05; a zoom of 0 would leave no picture to zoom back
    // from.
    core->handle(CoreEvent{CoreEvent::Scroll{CoreEvent::ScrollUnit::Pixels, 0, -400}});
    EXPECT_NEAR(core->view.zoom, 0.05f, 1e-6);  // the floor, not 0
}

// The wheel's own Control state decides, whatever the last key-down said: after Ctrl+C a plain
// wheel pans, and Control held without any key (never sent as a key-down) zooms.
TEST_F(FrameLoop, TheWheelEventsOwnControlSwapsPanAndZoom) {
    open(2);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    core->view.scale_mode = render::ScaleMode::Original;
    renderer->set_image(std::vector<std::uint8_t>(4), 4000, 3000, {}, false, 1.0f);
    struct Case {
        ScrollAction setting;
        bool last_key_ctrl;
        bool event_ctrl;
        bool zooms;
    };
    // The wheel zooms when exactly one of the two holds: the setting is Zoom, or the event has
    // Control. The third and sixth rows leave a stale Control from the last key and expect the
    // same result as without it.
    const Case cases[] = {
        {ScrollAction::Pan, false, false, false}, {ScrollAction::Pan, false, true, true},
        {ScrollAction::Pan, true, false, false},  {ScrollAction::Zoom, false, false, true},
        {ScrollAction::Zoom, false, true, false}, {ScrollAction::Zoom, true, false, true},
    };
    for (const Case& c : cases) {
        core->prefs.settings.scroll_action = c.setting;
        // Each case is judged by what has moved away from zoom 1 and pan 0, so both are reset; a
        // value left by the case before would count as a move.
        core->view.zoom = 1.0f;
        core->view.pan_x = core->view.pan_y = 0;
        core->input.modifiers.ctrl = c.last_key_ctrl;
        core->handle(CoreEvent{CoreEvent::Scroll{CoreEvent::ScrollUnit::Lines, 0, 1, c.event_ctrl}});
        const bool zoomed = core->view.zoom != 1.0f, panned = core->view.pan_y != 0;
        EXPECT_EQ(zoomed, c.zooms) << int(c.setting) << c.last_key_ctrl << c.event_ctrl;
        EXPECT_EQ(panned, !c.zooms) << int(c.setting) << c.last_key_ctrl << c.event_ctrl;
        EXPECT_EQ(core->input.modifiers.ctrl, c.event_ctrl);  // the stale key state is replaced
    }
}

// One tap of a zoom key is one visible step; auto-repeats of the held key add no further steps.
TEST_F(FrameLoop, ATapOfAZoomKeyZoomsOneStep) {
    open(2);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    // Sends the key-down only. The release is a separate event, so a test can place auto-repeats
    // between the two as a held key does.
    auto key = [&](KzKey k, bool repeat) {
        CoreEvent::KeyDown down;
        down.key = k;
        down.repeat = repeat;
        core->handle(CoreEvent{down});
    };
    key(KzKey::Equal, false);
    EXPECT_NEAR(core->view.zoom, 1.25f, 1e-5);
    key(KzKey::Equal, true);
    EXPECT_NEAR(core->view.zoom, 1.25f, 1e-5);
    // Ends the hold before the opposite key goes down, so that the two taps are separate and
    // neither is taken for a repeat.
    core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Equal}});
    key(KzKey::Minus, false);
    core->handle(CoreEvent{CoreEvent::KeyUp{KzKey::Minus}});
    // One step out undoes one step in: 1.25 is back at 1.0.
    EXPECT_NEAR(core->view.zoom, 1.0f, 1e-5);
}

TEST(Dialogs, AnswersQueueTheirEffectsInOrder) {
    auto core = AppCore::headless(800, 600, 1.0f);
    // The engine does not ask which of the two was running: dismissing the scanning dialog cancels
    // an archive load and a folder scan alike, and closes the dialog after that.
    core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::Dismissed{DialogKind::Scanning}}}});
    EXPECT_EQ(core->effects.codes(),
              (std::vector<Code>{Code::CancelArchiveLoad, Code::CancelDirScan, Code::CloseDialog}));

    core->effects.clear();
    core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::PasswordSubmitted{SecretString("pw")}}}});
    EXPECT_EQ(core->effects.codes(), (std::vector<Code>{Code::CloseDialog}));  // no archive waits for one

    core->effects.clear();
    core->content.password_archive = "/a/b.zip";
    core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::PasswordSubmitted{SecretString("pw")}}}});
    // With an archive waiting, the dialog is not closed but put into its checking state, so that a
    // wrong password can be answered in the same dialog. The fatal check also protects the access
    // to the second effect below.
    ASSERT_EQ(core->effects.codes(), (std::vector<Code>{Code::SetDialogChecking, Code::BeginArchiveOpen}));
    const auto* open = core->effects.items()[1].get_if<CoreEffect::BeginArchiveOpen>();
    EXPECT_EQ(open->archive, "/a/b.zip");
    EXPECT_EQ(open->password->view(), "pw");
    EXPECT_TRUE(core->content.password_archive);  // kept for a second try

    core->effects.clear();
    // Cancelling the load also forgets the archive, so a password submitted later has nothing to
    // open and would only close the dialog, as in the second case above.
    core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::LoadingCancelled{}}}});
    EXPECT_EQ(core->effects.codes(), (std::vector<Code>{Code::CancelArchiveLoad, Code::CloseDialog}));
    EXPECT_FALSE(core->content.password_archive);
}

// Cancelling the password sheet of an archive opened from the start screen leaves the start screen,
// and says why nothing opened; over another list nothing needs saying.
TEST(Dialogs, ACancelledPasswordOverTheStartScreenSaysTheArchiveIsLocked) {
    auto core = AppCore::headless(800, 600, 1.0f);
    ASSERT_TRUE(core->content.source->is_empty());
    core->content.password_archive = "/a/locked.zip";
    core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::PasswordCancelled{}}}});
    EXPECT_EQ(core->effects.codes(), (std::vector<Code>{Code::CloseDialog}));
    EXPECT_EQ(core->panels.toast, (Toast{"This archive is password protected.", ToastIcon::None}));
    EXPECT_FALSE(core->content.password_archive);

    // Removes the message of the first half; if it stayed, the last check could not tell an old
    // toast from a new one.
    core->panels.toast.reset();
    core->rebuild_playlist(std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{"/x/a.jpg"}),
                           "/x", std::nullopt, false, 0);
    core->content.password_archive = "/a/locked.zip";
    core->handle(CoreEvent{CoreEvent::Dialog{DialogAnswer{DialogAnswer::PasswordCancelled{}}}});
    EXPECT_FALSE(core->panels.toast) << "the list on screen stays, as it was";
}

using Compare = PipelineFixture;

TEST_F(Compare, TogglingFlipsBetweenThePinAndTheReturnItem) {
    open(12, 3);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 3u && core->content.presented_epoch == core->content.epoch; }));
    core->dispatch_action(Action::CompareToggle);  // no pin yet: pins
    EXPECT_EQ(core->content.compare_pin, 3u);
    EXPECT_EQ(core->panels.toast, (Toast{"Pinned for compare", ToastIcon::Pinned}));
    core->dispatch_action(Action::CompareToggle);  // on the pin, nothing to return to
    EXPECT_EQ(core->content.displayed, 3u);

    // Moves to item 9 by setting cursor and target directly, without a key press. The pump then
    // loads and shows it, which gives the toggle a second item to return to.
    core->content.playlist = Playlist(12, 0).with_cursor(9);
    core->content.nav_target = 9;
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 9u; }));
    core->view.zoom = 2.0f;
    core->view.pan_x = 30;
    // Zoom and pan are carried only between pictures of equal size and rotation. Giving items 3
    // and 9 the same 6000 x 4000 leaves the rotation, changed further down, as the one difference.
    core->pipeline.photo_meta[3].width = core->pipeline.photo_meta[9].width = 6000;
    core->pipeline.photo_meta[3].height = core->pipeline.photo_meta[9].height = 4000;
    core->dispatch_action(Action::CompareToggle);
    EXPECT_EQ(core->content.compare_return, 9u);
    EXPECT_EQ(core->content.displayed, 3u);  // resident: shown at once
    EXPECT_FLOAT_EQ(core->view.zoom, 2.0f);  // same size and rotation: the view is carried
    EXPECT_FLOAT_EQ(core->view.pan_x, 30.0f);
    core->dispatch_action(Action::CompareToggle);
    EXPECT_EQ(core->content.displayed, 9u);
    // Turns the pinned item while 9 is shown, so that the next toggle goes between two pictures
    // that differ in rotation alone.
    core->pipeline.rotations[3] = render::Rotation::R90;
    core->dispatch_action(Action::CompareToggle);
    EXPECT_EQ(core->content.displayed, 3u);
    EXPECT_FLOAT_EQ(core->view.zoom, 1.0f);  // turned differently: the view resets

    // A rebuild that reorders the items finds the pin again by its identity.
    std::vector<testing::MemSource::Item> items;
    // The same twelve names in reverse order: img3.jpg moves from index 3 to 11 - 3 = 8. An index
    // kept as it was would point at img8.jpg.
    for (int i = 11; i >= 0; --i) items.push_back(testing::MemSource::Item{"img" + std::to_string(i) + ".jpg", {}});
    core->rebuild_playlist(std::make_shared<const testing::MemSource>(std::move(items)), "/x", std::nullopt, false, 0);
    EXPECT_EQ(core->content.compare_pin, 8u);
    // Unlike the pin, the item to return to is not looked up again; the rebuild drops it, so no
    // index of the old order is left behind.
    EXPECT_FALSE(core->content.compare_return);
}

using Launch = PipelineFixture;

TEST_F(Launch, StartAtRules) {
    // The names are sub/x0.jpg, sub/photo.jpg and sub/x2.jpg. The folder in front makes the name
    // rule visible: a launch name is compared with the file name alone.
    open(3, 0, 1920, 1080,
         [](std::size_t i) { return "sub/" + std::string(i == 1 ? "photo.jpg" : "x" + std::to_string(i) + ".jpg"); });
    // Launch positions count from 1 while list indexes count from 0: 1 gives index 0, and 0 gives
    // index 0 as well. 5 of 3 is clamped to the last index, 2. A name is matched without its outer
    // spaces and without regard to case. With no override the result is empty, which is different
    // from index 0: the launch then has no say in the start.
    const struct {
        const char* what;
        LaunchOverrides o;
        std::optional<std::size_t> start;
    } cases[] = {
        {"0", {.start_at = StartAt{StartAtIndex{0}}}, 0},
        {"1", {.start_at = StartAt{StartAtIndex{1}}}, 0},
        {"5 of 3", {.start_at = StartAt{StartAtIndex{5}}}, 2},
        {"name", {.start_at = StartAt{StartAtName{"  Photo.JPG "}}}, 1},
        {"no match", {.start_at = StartAt{StartAtName{"none.png"}}}, 0},
        {"reverse", {.reverse = true}, 2},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core->apply_launch_overrides(c.o);
        EXPECT_EQ(core->launch_start_index(*core->content.source), c.start);
    }
    core->apply_launch_overrides({.shuffle = true, .reverse = true});
    // A shuffled start is random, so only its range can be checked: some index of the three items.
    EXPECT_LT(*core->launch_start_index(*core->content.source), 3u);
    EXPECT_EQ(core->time.slideshow_direction, 3);

    core->prefs.settings.show_image_info = true;
    core->apply_launch_overrides({.slideshow = SlideshowRequest{0.05}, .info = false, .scale = 1});
    // The requested 0.05 seconds would be 50 ms; the interval is raised to the minimum of 100 ms.
    EXPECT_EQ(core->time.slideshow_interval, milliseconds(100));
    EXPECT_TRUE(core->time.slideshow_on);
    EXPECT_FALSE(core->panels.info_shown);
    EXPECT_EQ(core->view.scale_mode, render::ScaleMode::Fill);
    core->apply_launch_overrides({});
    EXPECT_TRUE(core->panels.info_shown);  // absent: the setting again
    // Not every override falls back when it is absent. The info panel returns to its setting, but
    // the scale mode has no such step and keeps the Fill of the launch before.
    EXPECT_EQ(core->view.scale_mode, render::ScaleMode::Fill);

    core->supersede(0);  // no scan: still clears the flag
    EXPECT_FALSE(core->content.scan_active);
    // An empty label would leave empty quotes in the message, so a general wording takes its
    // place.
    core->scan_found_no_photos("");
    EXPECT_EQ(core->panels.toast, (Toast{"No images in “that folder”", ToastIcon::None}));
}

// A folder scan that found nothing says so over the start screen as well, where the start card alone
// would look as if nothing had been opened.
TEST(FolderScan, FindingNothingFromTheStartScreenSaysSo) {
    auto core = AppCore::headless(800, 600, 1.0f);
    ASSERT_TRUE(core->content.source->is_empty());
    core->scan_found_no_photos("holiday");
    EXPECT_EQ(core->panels.toast, (Toast{"No images in “holiday”", ToastIcon::None}));
}

using Actions = PipelineFixture;

TEST_F(Actions, DispatchCarriesOutInlineActionsAndLeavesTheShellItsOwn) {
    open(2);
    core->view.scale_mode = render::ScaleMode::Fill;
    core->dispatch_action(Action::ToggleOriginal);
    EXPECT_EQ(core->view.scale_mode, render::ScaleMode::Original);
    // From Original the toggle goes to Fit, not back to the Fill it came from: the earlier mode is
    // not remembered.
    core->dispatch_action(Action::ToggleOriginal);
    EXPECT_EQ(core->view.scale_mode, render::ScaleMode::Fit);

    core->effects.clear();
    core->dispatch_action(Action::PanLeft);
    EXPECT_TRUE(core->effects.empty());
    core->dispatch_action(Action::Quit);
    core->dispatch_action(Action::About);
    // Quit is passed on for the shell to carry out, while About becomes a dialog request; the
    // order of the effects is that of the two calls.
    ASSERT_EQ(core->effects.codes(), (std::vector<Code>{Code::ShellFlowAction, Code::ShowDialog}));
    EXPECT_EQ(core->effects.items()[0].get_if<CoreEffect::ShellFlowAction>()->action, Action::Quit);

    // The mute override flips, then is gone; the setting takes the new value.
    core->apply_launch_overrides({.mute = true});
    core->dispatch_action(Action::MuteLiveAudio);
    EXPECT_FALSE(core->prefs.settings.mute_live_audio);
    EXPECT_FALSE(core->input.launch->mute);
    EXPECT_EQ(core->panels.toast, (Toast{"", ToastIcon::Unmuted}));

    core->effects.clear();
    core->dispatch_action(Action::Fullscreen);
    // The window state, the stored setting and the shell must agree, so one action changes the
    // first two and queues a single request for the third.
    EXPECT_FALSE(core->surface.windowed);
    EXPECT_TRUE(core->prefs.settings.fullscreen);
    EXPECT_EQ(core->effects.codes(), (std::vector<Code>{Code::SetWindowMode}));
}

// Every action on an engine with nothing open, then with a list, followed by a tick: nothing may crash,
// and a headless engine writes nothing into the configuration folder whatever the action.
using EveryAction = testing::TempConfigDir;

TEST_F(EveryAction, IsSafeWithNothingOpenAndWithAList) {
    auto empty = AppCore::headless(640, 480, 1.0f);
    // One engine takes all the actions in turn, so each runs in whatever state the earlier ones
    // left, not in a fresh one. The tick after it lets deferred work run before the next.
    for (const Action a : kAllActions) {
        SCOPED_TRACE(action_id(a));
        empty->dispatch_action(a);
        tick_at(*empty, empty->now());
    }
    // Moving, deleting or toggling with nothing open must leave the list empty.
    EXPECT_EQ(empty->content.playlist.len, 0u);

    auto listed = AppCore::headless(640, 480, 1.0f);
    listed->rebuild_playlist(
        std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{"/x/a.jpg", "/x/b.png"}), "/x",
        std::nullopt, false, 0);
    for (const Action a : kAllActions) {
        SCOPED_TRACE(action_id(a));
        listed->dispatch_action(a);
        tick_at(*listed, listed->now());
    }
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.toml"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "keymap.toml"));
}

using SettingsApply = testing::TempConfigDir;

TEST_F(SettingsApply, AHeadlessEngineNeverSavesAHostAlways) {
    auto headless = AppCore::headless(640, 480, 1.0f);
    headless->dispatch_action(Action::MuteLiveAudio);
    headless->dispatch_action(Action::ToggleSubtitles);
    headless->apply_settings(headless->prefs.settings);
    // Makes a delayed save due at this very tick. Together with the actions and the applied
    // settings above, this covers three ways in which a host would reach the file.
    headless->time.settings_save_at = headless->now();
    headless->handle(CoreEvent{CoreEvent::Tick{headless->now()}});
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.toml"));

    auto host = AppCore::new_host(640, 480, 1.0f);
    // A window-frame change is saved by the tick once it is due, not before.
    host->prefs.settings.window = WindowGeometry{10, 20, 800, 600};
    host->time.settings_save_at = host->now() + milliseconds(500);
    host->handle(CoreEvent{CoreEvent::Tick{host->now() + milliseconds(499)}});
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.toml"));
    // The time is now 499 ms after the start and the save is 1 ms away, yet the wake is a whole
    // busy interval ahead.
    EXPECT_EQ(last_wake(host->effects), host->now() + host->time.busy_interval);  // a save is ahead: busy
    // The engine's time stands at the last tick, so adding 1 ms gives 499 + 1 = 500 ms, the
    // instant the save is due.
    host->handle(CoreEvent{CoreEvent::Tick{host->now() + milliseconds(1)}});
    EXPECT_EQ(Settings::load().window, (WindowGeometry{10, 20, 800, 600}));
    EXPECT_FALSE(host->time.settings_save_at);

    // The tick above has already written the file. It is removed so that its existence afterwards
    // proves a new write.
    std::filesystem::remove(dir() / "settings.toml");
    host->effects.clear();
    host->apply_settings(host->prefs.settings);  // identical: saved anyway, panels refreshed
    EXPECT_TRUE(std::filesystem::exists(dir() / "settings.toml"));
    EXPECT_TRUE(host->effects.contains(Code::PanelsChanged));
}

TEST_F(SettingsApply, AnEditedKeymapIsInstalledEverywhereButSavedOnlyByAHost) {
    Keymap edited = Keymap::defaults();
    edited.clear_slot(Action::Next, 0);
    // Guards the rest of the test: if clearing the slot changed nothing, the comparisons below
    // would pass even when the edited keymap was never installed.
    ASSERT_NE(edited, Keymap::defaults());

    auto headless = AppCore::headless(640, 480, 1.0f);
    headless->apply_keymap(edited);
    EXPECT_EQ(headless->prefs.keymap, edited);
    EXPECT_TRUE(headless->effects.contains(Code::PanelsChanged));
    EXPECT_FALSE(std::filesystem::exists(dir() / "keymap.toml"));

    auto host = AppCore::new_host(640, 480, 1.0f);
    host->apply_keymap(edited);
    EXPECT_EQ(host->prefs.keymap, edited);
    // Reading the file back compares the stored form too, so an emptied slot must survive saving
    // and loading and not turn into its default again.
    EXPECT_EQ(Keymap::load(), edited);
}

TEST(ThemeChange, LightSettingsFollowTheUserNotTheSystem) {
    auto core = AppCore::headless(640, 480, 1.0f);
    auto r = std::make_unique<testing::RecordingRenderer>();
    // Attaching hands the renderer over to the engine, so a plain pointer is kept for reading its
    // counters. It is valid only while the engine keeps that renderer.
    auto* rec = r.get();
    core->attach_renderer(std::move(r));
    Settings s = core->prefs.settings;
    s.appearance_mode = AppearanceMode::Light;
    core->apply_settings(s);
    EXPECT_FALSE(core->input.dark);
    // Attaching and applying settings may have set the letterbox already, so the count is taken
    // here and only the increase is compared.
    const auto letterboxes = rec->count("set_letterbox");
    core->handle(CoreEvent{CoreEvent::OsThemeChanged{true}});
    EXPECT_TRUE(core->input.os_dark);
    EXPECT_FALSE(core->input.dark);
    // The letterbox is set again even though the engine stays light: the system's change is
    // recorded and the theme worked out anew, whatever the outcome.
    EXPECT_EQ(rec->count("set_letterbox"), letterboxes + 1);

    core->apply_launch_overrides({.theme = 2});  // dark for this launch
    core->refresh_theme();
    EXPECT_TRUE(core->input.dark);
    s.appearance_mode = AppearanceMode::Dark;
    core->apply_settings(s);  // a theme edit drops the launch's choice
    EXPECT_FALSE(core->input.launch->theme);
}

TEST(AdvanceInterval, RampsFromTheStartRateToTheFloor) {
    const auto floor = kBusyInterval;
    using std::chrono::nanoseconds;
    // A start rate of 2 steps a second gives 1000 / 2 = 500 ms when the key has just gone down.
    EXPECT_EQ(timing::advance_interval(nanoseconds(0), 2, 5, 0, floor), milliseconds(500));
    // The rate grows evenly, not the interval: 39.0 ms is about 25.6 steps a second after 1 second
    // and 13.7 ms about 73 after 3 seconds, both close to 2 + 23.6 x seconds. At the end of the 5
    // second ramp the interval is the floor.
    EXPECT_NEAR(timing::advance_interval(seconds(1), 2, 5, 0, floor).count() / 1e6, 39.0, 0.5);
    EXPECT_NEAR(timing::advance_interval(seconds(3), 2, 5, 0, floor).count() / 1e6, 13.7, 0.2);
    EXPECT_EQ(timing::advance_interval(seconds(5), 2, 5, 0, floor), floor);
    // The cap of 1 step a second is lower than the start rate of 2, so it wins and gives 1000 ms
    // where 500 ms would be expected.
    EXPECT_EQ(timing::advance_interval(nanoseconds(0), 2, 5, 1, floor), seconds(1));  // start above the cap
    EXPECT_EQ(timing::advance_interval(nanoseconds(0), 2, 0, 0, floor), floor);       // no ramp
}

}  // namespace
}  // namespace kz::engine

namespace kz::engine {
namespace {

TEST(Draw, ARenderErrorQuitsAndNoRendererRecordsNothing) {
    auto core = AppCore::headless(640, 480, 1.0f);
    core->pipeline.stage_times.enable();
    core->surface.redraw_pending = true;
    core->draw();
    // The pending flag goes even when there is no renderer to draw with; if it stayed, the engine
    // would keep trying to draw. No stage time is recorded, as no render took place.
    EXPECT_FALSE(core->surface.redraw_pending);
    EXPECT_TRUE(core->pipeline.stage_times.samples().empty());

    auto r = std::make_unique<testing::RecordingRenderer>();
    r->render_fails = true;
    // The test switches the failure off later, after the engine has taken ownership, and so needs
    // its own pointer.
    auto* rec = r.get();
    core->attach_renderer(std::move(r));
    core->effects.clear();
    ::testing::internal::CaptureStderr();
    core->draw();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fatal render error: OutOfMemory"), std::string::npos);
    EXPECT_EQ(core->effects.codes(), (std::vector<CoreEffect::Code>{CoreEffect::Code::Quit}));
    EXPECT_FALSE(core->surface.redraw_pending);
    // The failed render is timed as well, and it is the first sample, since the draw without a
    // renderer added none.
    EXPECT_EQ(core->pipeline.stage_times.samples().count("render"), 1u);

    // A host that draws only on request gets one RequestRender however often the engine draws.
    rec->render_fails = false;
    core->effects.clear();
    core->surface.draw_on_request = true;
    const auto renders = rec->renders;
    // In this mode drawing only asks the host for a frame. The second call finds the request
    // already made, and the render count does not move until the host calls draw_frame.
    core->draw();
    core->draw();
    EXPECT_EQ(core->effects.codes(), (std::vector<CoreEffect::Code>{CoreEffect::Code::RequestRender}));
    EXPECT_EQ(rec->renders, renders);
    core->draw_frame();
    EXPECT_EQ(rec->renders, renders + 1);
}

using ContextMenu = testing::PipelineFixture;

TEST_F(ContextMenu, FlagsDescribeTheDisplayedItem) {
    open(2, 0, 1920, 1080, [](std::size_t i) { return i == 0 ? std::string("trip/clip.mkv") : std::string("b.jpg"); });
    core->effects.clear();
    core->show_context_menu();  // nothing displayed yet: no menu
    EXPECT_TRUE(core->effects.empty());
    // Set by hand, without a decode: the flags are worked out from the item's name and the
    // engine's state, so no picture has to be loaded.
    core->content.displayed = 0;
    // The pin is on the item that is not shown. That separates the two flags: something is pinned,
    // but not the picture under the menu.
    core->content.compare_pin = 1;
    core->show_context_menu();
    ASSERT_EQ(core->effects.size(), 1u);
    const auto* m = core->effects.items()[0].get_if<CoreEffect::ShowContextMenu>();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->item_shown);
    EXPECT_TRUE(m->video_or_motion);
    EXPECT_FALSE(m->has_file);  // an archive entry
    EXPECT_FALSE(m->full_screen);
    EXPECT_TRUE(m->pinned);
    EXPECT_FALSE(m->shown_is_pinned);
}

}  // namespace
}  // namespace kz::engine

namespace kz::engine {
namespace {

using ScanEvents = testing::PipelineFixture;

// A snapshot of n in-memory items named s0.jpg, s1.jpg and so on. A longer one begins with the
// names of a shorter one, as a growing scan's listing does, so it can extend the list already
// there.
source::Resolved snapshot(std::size_t n, std::optional<std::filesystem::path> scan_root) {
    std::vector<testing::MemSource::Item> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(testing::MemSource::Item{"s" + std::to_string(i) + ".jpg", {}});
    source::Resolved r;
    r.root = "/photos";
    r.scan_root = std::move(scan_root);
    r.source = std::make_shared<const testing::MemSource>(std::move(items));
    return r;
}

TEST_F(ScanEvents, TheFirstSnapshotRebuildsLaterOnesExtendOrAreDropped) {
    core->handle(CoreEvent{CoreEvent::ScanBatch{snapshot(0, "/photos")}});  // empty: dropped
    EXPECT_FALSE(core->content.scan_bootstrapped);
    core->handle(CoreEvent{CoreEvent::ScanBatch{snapshot(3, "/photos")}});
    EXPECT_TRUE(core->content.scan_bootstrapped);
    EXPECT_EQ(core->content.playlist.len, 3u);
    core->handle(CoreEvent{CoreEvent::ScanBatch{snapshot(5, "/photos/")}});  // the same root, component by component
    EXPECT_EQ(core->content.playlist.len, 5u);
    // The dropped batches are longer than the list they meet (9 and 7 against 5), so one accepted
    // by mistake would show in the length.
    core->handle(CoreEvent{CoreEvent::ScanBatch{snapshot(9, "/elsewhere")}});
    EXPECT_EQ(core->content.playlist.len, 5u);
    core->content.archive_scope = ArchiveScope{"", core->content.source};
    core->handle(CoreEvent{CoreEvent::ScanBatch{snapshot(7, "/photos")}});
    EXPECT_EQ(core->content.playlist.len, 5u);

    core->content.scan_active = true;
    core->effects.clear();
    core->handle(CoreEvent{CoreEvent::ScanEnded{}});
    EXPECT_FALSE(core->content.scan_active);
    EXPECT_FALSE(core->effects.contains(Code::PanelsChanged));  // the list is not empty
}

TEST_F(ScanEvents, AFailedTargetIsRetriedOnlyAfterLeavingAndComingBack) {
    // The list is long enough for the cursor to move so far that item 1 is no longer among the
    // items to prefetch.
    open(500, 0);
    shown();
    // Planning once first makes item 1 a target before it fails; the retry rule depends on whether
    // an item was a target at the time.
    core->plan_prefetch();
    core->pipeline.decode_failed.insert(1);
    core->retry_fail(1);  // failed while a target
    // Each call plans anew, and planning is also what notices that an item has left the targets or
    // come back. The call at cursor 250 is therefore a needed step and not just a check.
    auto wanted = [&] {
        const auto wants = core->plan_prefetch();
        return std::any_of(wants.begin(), wants.end(), [](const auto& w) { return w.item == 1; });
    };
    EXPECT_FALSE(wanted());
    core->content.playlist = Playlist(500, 0).with_cursor(250);  // 1 leaves the targets
    EXPECT_FALSE(wanted());
    core->content.playlist = Playlist(500, 0).with_cursor(0);  // and comes back: one retry
    EXPECT_TRUE(wanted());
    // The failure mark is lifted when the item returns, which is what lets it be decoded again.
    EXPECT_FALSE(core->pipeline.decode_failed.contains(1));
}

TEST(CacheTrim, CutsTo4096NearestOnlyAbove5120) {
    auto core = AppCore::headless(640, 480, 1.0f);
    core->content.displayed = 10'000;
    // Fills the keys 7,000 to 12,119 around the displayed item 10,000. That is exactly 5120
    // entries, the largest number that is left alone.
    for (std::size_t i = 0; i < 5120; ++i) core->pipeline.photo_meta[7'000 + i] = PhotoMeta{};
    core->trim_item_caches();
    EXPECT_EQ(core->pipeline.photo_meta.size(), 5120u);
    // The 5121st entry starts the trim. It goes down to 4096 and not just to 5120, so the next
    // trim is about a thousand new entries away.
    core->pipeline.photo_meta[20'000] = PhotoMeta{};
    core->trim_item_caches();
    EXPECT_EQ(core->pipeline.photo_meta.size(), 4096u);
    // The 4096 nearest reach about 2048 to each side of 10,000, roughly 7,952 to 12,048. Key
    // 20,000 is 10,000 away and 7,000 is 3,000 away, so both go, although one is the newest entry.
    EXPECT_TRUE(core->pipeline.photo_meta.contains(10'000));
    EXPECT_FALSE(core->pipeline.photo_meta.contains(20'000));
    EXPECT_FALSE(core->pipeline.photo_meta.contains(7'000));
}

}  // namespace
}  // namespace kz::engine
