#include <gtest/gtest.h>

#include "../pipeline_fixture.h"
#include "decode/cancel.h"
#include "engine/app_core/pipeline_rules.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;
using Want = decode_pool::Want;

struct WantView {
    std::size_t item;
    bool has_fit;
    bool allow_preview;
    Purpose purpose;
    bool operator==(const WantView&) const = default;
};

std::vector<WantView> view_of(const std::vector<Want>& wants) {
    std::vector<WantView> out;
    for (const auto& w : wants) out.push_back({w.item, w.fit.has_value(), w.allow_preview, w.purpose});
    return out;
}

using PrefetchWants = PipelineFixture;

TEST_F(PrefetchWants, CursorOriginalFirstThenDisplayInTargetOrderThenTheWindow) {
    open(10, 4);
    shown();
    const auto wants = core->plan_prefetch();
    const auto& targets = core->pipeline.targets;
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets[0], 4u);
    std::vector<WantView> expect{{4, false, false, Purpose::Display}};  // the cursor's full resolution
    for (std::size_t t : targets) expect.push_back({t, true, true, Purpose::Display});
    expect.push_back({5, false, false, Purpose::Display});  // radius 1 around the cursor
    expect.push_back({3, false, false, Purpose::Display});
    EXPECT_EQ(view_of(wants), expect);
    EXPECT_EQ(wants[1].fit, (decode::FitBox{1920, 1080}));
}

TEST_F(PrefetchWants, TheFirstPictureOfAListIsDecodedAlone) {
    open(10, 4);
    EXPECT_EQ(view_of(core->plan_prefetch()), (std::vector<WantView>{{4, true, true, Purpose::Display}}));
    // Its decode has landed: the rest may start while it is uploaded.
    core->pipeline.pending_outcomes.push_back(outcome(4, RepKind::Fit, true));
    auto wants = core->plan_prefetch();
    EXPECT_EQ(view_of({wants[0]}), (std::vector<WantView>{{4, false, false, Purpose::Display}}));
    EXPECT_TRUE(std::any_of(wants.begin(), wants.end(), [](const Want& w) { return w.item == 5 && w.fit; }));

    // A failed first picture does not hold the others back.
    open(10, 4);
    core->pipeline.decode_failed.insert(4);
    wants = core->plan_prefetch();
    EXPECT_TRUE(std::any_of(wants.begin(), wants.end(), [](const Want& w) { return w.item == 5 && w.fit; }));
}

TEST_F(PrefetchWants, ComparePinComesSecondAndOnlyOnce) {
    open(20, 3);
    core->content.compare_pin = 15;
    core->plan_prefetch();
    const auto& t = core->pipeline.targets;
    EXPECT_EQ(t[0], 3u);
    EXPECT_EQ(t[1], 15u);
    EXPECT_EQ(std::count(t.begin(), t.end(), 15u), 1);

    core->content.compare_pin = 3;  // the pin is the cursor: first, once
    core->plan_prefetch();
    EXPECT_EQ(core->pipeline.targets[0], 3u);
    EXPECT_EQ(std::count(core->pipeline.targets.begin(), core->pipeline.targets.end(), 3u), 1);
}

TEST_F(PrefetchWants, HoldingANavigationKeyWantsNoFullResolution) {
    open(10);
    shown();
    core->input.held_keys[KzKey::Right] = Action::Next;
    for (const auto& w : core->plan_prefetch()) EXPECT_TRUE(w.fit.has_value()) << w.item;
    // Opposing directions are no hold.
    core->input.held_keys[KzKey::Left] = Action::Prev;
    const auto wants = core->plan_prefetch();
    EXPECT_TRUE(std::any_of(wants.begin(), wants.end(), [](const Want& w) { return !w.fit; }));
}

TEST_F(PrefetchWants, FillModeDecodesWholeImagesAndFitsOnlyForTheWindow) {
    open(5);
    shown();
    core->view.scale_mode = render::ScaleMode::Fill;
    const auto wants = core->plan_prefetch();
    ASSERT_FALSE(wants.empty());
    // The cursor's secondary (Fit at the surface size) first, then whole-image display wants.
    EXPECT_EQ(view_of({wants[0]}), (std::vector<WantView>{{0, true, false, Purpose::Display}}));
    for (std::size_t i = 1; i < wants.size(); ++i)
        if (wants[i].item != 1 || i + 1 < wants.size()) EXPECT_FALSE(wants[i].allow_preview);
}

TEST_F(PrefetchWants, SomeItemsNeverGetAnOriginal) {
    const char* names[] = {"huge.jpg", "b.svg", "c.mp4", "d.CR2", "e.jpg"};
    open(5, 2, 1920, 1080, [&](std::size_t i) { return std::string(names[i]); });
    shown();
    core->prefs.settings.full_res_radius = 9;  // acts as 3
    core->pipeline.photo_meta[0] =
        PhotoMeta{std::nullopt, "huge.jpg", std::nullopt, "JPEG", 20000, 10001, std::nullopt};
    std::vector<std::size_t> originals;
    for (const auto& w : core->plan_prefetch())
        if (!w.fit) originals.push_back(w.item);
    EXPECT_EQ(originals, (std::vector<std::size_t>{4}));
    EXPECT_EQ(core->full_res_window(9).size(), 5u);
    EXPECT_EQ(core->full_res_window(0), (std::vector<std::size_t>{2}));
}

TEST_F(PrefetchWants, StripThumbnailsAroundTheViewportAtMost24) {
    open(200, 100, 1920, 1080,
         [](std::size_t i) { return i == 101 ? std::string("v.mp4") : "img" + std::to_string(i) + ".jpg"; });
    shown();
    core->pipeline.thumbs.enable_capture();
    core->panels.left_open = true;
    core->panels.left_tab = LeftTab::Thumbnails;
    core->pipeline.thumbs.viewport = ThumbViewport{10, 14, 8, 16};
    std::vector<std::size_t> thumbs;
    for (const auto& w : core->plan_prefetch())
        if (w.purpose == Purpose::Thumbnail) {
            EXPECT_EQ(w.fit, (decode::FitBox{512, 512}));
            EXPECT_TRUE(w.allow_preview);
            thumbs.push_back(w.item);
        }
    // The visible range from its middle outwards, then the prefetch range, then around the cursor;
    // 24 candidates in all. The video already wanted for display (101) gets none, the image beside
    // it (100) does.
    const std::vector<std::size_t> expect{12,  11, 13,  10, 14,  9,  15,  8,  16,  100, 99, 98,
                                          102, 97, 103, 96, 104, 95, 105, 94, 106, 93,  107};
    EXPECT_EQ(thumbs, expect);
    core->panels.panels_hidden = true;  // the strip is hidden: no thumbnails
    for (const auto& w : core->plan_prefetch()) EXPECT_NE(w.purpose, Purpose::Thumbnail);
}

using Intake = PipelineFixture;

TEST_F(Intake, StaleResultsAreDroppedButOriginalsSurviveARingRebuild) {
    open(4, 2);  // 3 lies in the cursor's full-resolution window
    core->pipeline.pending_outcomes.push_back(outcome(1, RepKind::Fit));
    core->pipeline.pending_outcomes.back().content_gen -= 1;  // items changed since
    core->pipeline.pending_outcomes.push_back(outcome(2, RepKind::Fit));
    core->pipeline.pending_outcomes.push_back(outcome(3, RepKind::Original));
    core->rebuild_ring(true);  // new fit generation: the Fit result of 2 is stale, the Original of 3 is not
    core->pipeline.targets = {0, 1, 2, 3};
    core->drain_results();
    EXPECT_FALSE(core->pipeline.ring.slot_for_rep(1, RepKind::Fit));
    EXPECT_FALSE(core->pipeline.ring.slot_for_rep(2, RepKind::Fit));
    EXPECT_TRUE(core->pipeline.ring.slot_for_rep(3, RepKind::Original));
}

// A full-resolution image goes into its slot one step a tick: the ticks in between stay short, and a
// press onto a resident neighbour meanwhile is shown at once. Until its last step the image is not
// resident; a change of the items or of the ring drops it with its reservation.
TEST_F(Intake, AFullResolutionImageGoesInByStepsAndNeverHoldsUpTheNextPicture) {
    open(3);
    renderer->staged_steps = 3;
    for (std::size_t i = 0; i < 3; ++i) hold(i);  // only the outcomes below arrive
    core->pipeline.targets = {0, 1, 2};
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit));
    core->drain_results();
    ASSERT_EQ(core->content.displayed, 0u);

    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Original));
    core->pipeline.pending_outcomes.push_back(outcome(1, RepKind::Fit));
    core->drain_results();
    EXPECT_EQ(renderer->count("begin_slot_upload"), 1u);
    EXPECT_EQ(renderer->count("upload_slot"), 2u) << "the two fit images, at once";
    EXPECT_FALSE(core->pipeline.ring.original_slot(0)) << "not resident before its last step";
    EXPECT_TRUE(core->pipeline.ring.is_tracked_rep(0, RepKind::Original)) << "but its slot is reserved";
    EXPECT_TRUE(core->work_pending());

    step(true);
    EXPECT_EQ(core->content.displayed, 1u) << "the resident next picture, at the press";
    ASSERT_TRUE(renderer->shown);
    EXPECT_EQ(renderer->shown->first_byte, 1);

    core->drain_results();
    EXPECT_FALSE(core->pipeline.ring.original_slot(0));
    core->drain_results();
    const auto original = core->pipeline.ring.original_slot(0);
    ASSERT_TRUE(original) << "resident at the third step";
    EXPECT_EQ(renderer->count("step_slot_upload"), 3u);
    ASSERT_TRUE(renderer->slots[*original]);
    EXPECT_EQ(renderer->slots[*original]->identity, (SlotIdentity{0, core->content.content_gen, RepKind::Original}));
    EXPECT_EQ(renderer->slots[*original]->width, 4000u);
    EXPECT_FALSE(core->pipeline.staged);

    // A second one is dropped by a new ring, and its slot freed.
    core->pipeline.pending_outcomes.push_back(outcome(1, RepKind::Original));
    core->drain_results();
    ASSERT_TRUE(core->pipeline.staged);
    core->rebuild_ring(true);
    EXPECT_FALSE(core->pipeline.staged);
    EXPECT_EQ(renderer->count("drop_slot_upload"), 1u);
    EXPECT_FALSE(core->pipeline.ring.is_tracked_rep(1, RepKind::Original));
}

// A key pressed while a full-resolution image goes in waits for the step under way: the steps keep to
// about kStagedStepTime. A slow step cuts the next to the bytes that keep to it, a quick one grows it by
// a quarter, always within the least and the most.
TEST(StagedStepBytes, StepsKeepToTheirTime) {
    using namespace std::chrono_literals;
    constexpr std::uint64_t MiB = 1 << 20;
    const struct {
        const char* what;
        std::uint64_t bytes;
        std::chrono::nanoseconds took;
        std::uint64_t expect;
    } cases[] = {
        {"on time: a quarter more", 2 * MiB, 5ms, 2 * MiB + MiB / 2},
        {"quick, at the most already", 4 * MiB, 1ms, 4 * MiB},
        {"four times too long", 4 * MiB, 20ms, MiB},
        {"a loaded machine's 40 ms", 4 * MiB, 40ms, MiB / 2},
        {"never below the least", 512 << 10, 100ms, kStagedStepLeastBytes},
        {"a stall of seconds", 4 * MiB, 3s, kStagedStepLeastBytes},
        {"no time at all", kStagedStepLeastBytes, 0ns, kStagedStepLeastBytes + kStagedStepLeastBytes / 4},
        {"bytes beyond the most", 64 * MiB, 5ms, kStagedStepMostBytes},
        {"no bytes", 0, 50ms, kStagedStepLeastBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(next_staged_step_bytes(c.bytes, c.took), c.expect);
    }
}

TEST_F(Intake, AtMostTwoUploadsPerCallThePresentTargetFirst) {
    open(10, 0);
    for (std::size_t i = 0; i < 10; ++i) hold(i);  // only the outcomes below arrive
    core->plan_prefetch();
    auto& pending = core->pipeline.pending_outcomes;
    pending.push_back(outcome(2, RepKind::Fit));
    pending.push_back(outcome(1, RepKind::Fit));
    pending.push_back(outcome(0, RepKind::Fit));
    pending.push_back(outcome(7, RepKind::Fit));  // not among the targets
    core->pipeline.targets = {0, 1, 2};
    core->drain_results();
    EXPECT_EQ(renderer->uploads, 2u);
    EXPECT_EQ(core->content.displayed, 0u);
    EXPECT_TRUE(core->pipeline.ring.slot_for_rep(1, RepKind::Fit));
    ASSERT_EQ(pending.size(), 1u);  // 2 waits; 7 was dropped
    EXPECT_EQ(pending[0].item, 2u);
    core->drain_results();
    EXPECT_EQ(renderer->uploads, 3u);
    EXPECT_TRUE(core->pipeline.ring.slot_for_rep(2, RepKind::Fit));
    EXPECT_TRUE(pending.empty());
}

TEST_F(Intake, AFullDecodeUpgradesAResidentPreviewInPlace) {
    open(3);
    fake.previews.insert(0);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    ASSERT_TRUE(core->pipeline.preview_resident.contains(0));
    const auto slot = core->pipeline.ring.slot_for_rep(0, RepKind::Fit);
    ASSERT_TRUE(slot);
    EXPECT_EQ(renderer->shown->width, 160u);

    // The next pass asks for the sharpen first, without the preview shortcut (unless the pass that
    // followed the first picture already had it decoded and it waits to be taken in).
    const auto wants = core->plan_prefetch();
    const auto& pending = core->pipeline.pending_outcomes;
    const bool back =
        std::any_of(pending.begin(), pending.end(), [](const Outcome& o) { return o.item == 0 && !o.allow_preview; });
    if (!back) {
        ASSERT_FALSE(wants.empty());
        EXPECT_EQ(view_of({wants[0]}), (std::vector<WantView>{{0, true, false, Purpose::Display}}));
    }
    EXPECT_TRUE(core->pipeline.full_requested.contains(0));

    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit));
    core->drain_results();
    EXPECT_EQ(core->pipeline.ring.slot_for_rep(0, RepKind::Fit), slot);
    EXPECT_FALSE(core->pipeline.preview_resident.contains(0));
    EXPECT_FALSE(core->pipeline.full_requested.contains(0));
    EXPECT_EQ(renderer->shown->width, 1440u);  // 4000 x 3000 into 1920 x 1080
    EXPECT_EQ(renderer->shown_slot, slot);
}

TEST_F(Intake, AFullRequestThatComesBackAPreviewStopsUpgrades) {
    open(3);
    fake.previews.insert(0);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit, /*allow_preview=*/false, /*preview=*/true));
    core->drain_results();
    EXPECT_TRUE(core->pipeline.upgrade_done.contains(0));
    EXPECT_FALSE(core->sharpen_candidate());
}

TEST_F(Intake, AFailedTargetIsRecordedAndShownAsFailed) {
    open(12, 4, 1920, 1080, [](std::size_t i) { return "dir/sub/name" + std::to_string(i) + ".png"; });
    fake.failing.insert(4);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(pump_until([&] { return core->pipeline.decode_failed.contains(4); }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("decode failed for item 4: corrupt image: \"bad header\""), std::string::npos) << err;
    EXPECT_EQ(core->pipeline.decode_errors[4], "bad header");
    EXPECT_EQ(core->current_decode_error(), "bad header");
    EXPECT_EQ(core->content.displayed, 4u);
    EXPECT_EQ(titles().back(), "name4.png (5/12) - decode error");
    EXPECT_FALSE(renderer->shown);
}

// A decode stopped by its cancel flag is no failure, whatever it was for: the target item, a neighbour or
// a thumbnail leaves no failed mark, no retry count, no error card or title and no failure line, and is
// asked for again when it is wanted.
TEST_F(Intake, ACancelledOutcomeLeavesNoFailureBehind) {
    open(12, 4, 1920, 1080, [](std::size_t i) { return "dir/name" + std::to_string(i) + ".png"; });
    for (std::size_t i = 0; i < 12; ++i) hold(i);  // only the outcomes below arrive
    shown();
    core->pipeline.perf_on = true;
    core->pipeline.perf = PerfRecord{};
    core->pipeline.perf.first_photo_pending = true;
    core->pipeline.perf.open_started = core->now();
    core->plan_prefetch();
    core->pipeline.targets = {4, 5, 3};
    const struct {
        std::size_t item;
        Purpose purpose;
    } cases[] = {{4, Purpose::Display}, {5, Purpose::Display}, {9, Purpose::Thumbnail}};
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        Outcome o = outcome(c.item, RepKind::Fit);
        o.purpose = c.purpose;
        o.image = decode::cancelled();
        core->pipeline.pending_outcomes.push_back(std::move(o));
    }
    core->drain_results();
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_FALSE(core->pipeline.decode_failed.contains(c.item));
        EXPECT_EQ(core->pipeline.retry.failures(c.item), 0u);
        EXPECT_FALSE(core->pipeline.thumbs.failed.contains(c.item));
    }
    EXPECT_TRUE(core->pipeline.decode_errors.empty());
    EXPECT_EQ(core->current_decode_error(), "");
    EXPECT_EQ(err.find("decode failed"), std::string::npos) << err;
    EXPECT_EQ(err.find("[perf]"), std::string::npos) << err;
    for (const auto& t : titles()) EXPECT_EQ(t.find("decode error"), std::string::npos) << t;
    EXPECT_TRUE(core->pipeline.pending_outcomes.empty());
    EXPECT_FALSE(renderer->shown);

    // The target is wanted again, and shows once its decode comes through.
    release();
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 4u; }));
    EXPECT_FALSE(core->pipeline.decode_failed.contains(4));
    EXPECT_EQ(renderer->shown->first_byte, 4u);
}

TEST_F(Intake, PerfLinesForTheFirstPhotoAndAllCached) {
    open(2);
    core->pipeline.perf_on = true;
    core->pipeline.perf = PerfRecord{};
    core->pipeline.perf.first_photo_pending = true;
    core->pipeline.perf.open_started = core->now() - std::chrono::milliseconds(250);
    core->pipeline.perf.expected_items = 2;
    core->pipeline.targets = {0, 1};
    ::testing::internal::CaptureStderr();
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit));
    core->pipeline.pending_outcomes.push_back(outcome(1, RepKind::Fit));
    core->drain_results();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[perf] open->first-photo: 250 ms\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[perf] open->all-cached (2 photos): 250 ms\n"), std::string::npos) << err;
}

using Present = PipelineFixture;

TEST_F(Present, TheOriginalShownAfterAResizeIsNotEvicted) {
    open(3);
    core->pipeline.targets = {0, 1, 2};
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit));
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Original));
    core->drain_results();
    ASSERT_EQ(core->content.displayed, 0u);
    const auto original = core->pipeline.ring.original_slot(0);
    ASSERT_TRUE(original);

    core->resize(1280, 720, 1.0f);
    EXPECT_EQ(core->pipeline.showing_original_for, 0u);
    EXPECT_EQ(renderer->shown_slot, original);
    EXPECT_EQ(renderer->count("present_slot(" + std::to_string(*original) + ") REFUSED"), 0u);
    EXPECT_EQ(core->pipeline.ring.original_slot(0), original);  // still resident
    EXPECT_EQ(core->pipeline.presented_rep, RepKind::Original);
}

// A carried zoom (a compare flip) asks for the full resolution: the resident Original is presented,
// as what it is, not the fit image magnified.
TEST_F(Present, ACarriedZoomPresentsTheResidentOriginal) {
    open(3);
    core->pipeline.targets = {0, 1, 2};
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Original));
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit));
    core->pipeline.photo_meta[0] = PhotoMeta{std::nullopt, "img0.jpg", std::nullopt, "JPEG", 4000, 3000, std::nullopt};
    core->view.pending = PendingView{2.0f, 0, 0};  // a compare jump carries its zoom
    core->drain_results();
    EXPECT_EQ(core->content.displayed, 0u);
    const auto original = core->pipeline.ring.original_slot(0);
    ASSERT_TRUE(original);
    EXPECT_EQ(renderer->count("present_slot(" + std::to_string(*original) + ") REFUSED"), 0u);
    EXPECT_EQ(core->pipeline.presented_rep, RepKind::Original);
    EXPECT_EQ(renderer->shown_slot, original);
    // Back at 1.0 the zoom reconciliation swaps to the fit image, and out again to the Original.
    core->view.zoom = 1.0f;
    core->reconcile_zoom_rep();
    EXPECT_EQ(renderer->shown_slot, core->pipeline.ring.slot_for_rep(0, RepKind::Fit));
    core->view.zoom = 2.0f;
    core->reconcile_zoom_rep();
    EXPECT_EQ(renderer->shown_slot, original);
}

TEST_F(Present, ARefusedPresentEvictsTheSlotAndAsksAgain) {
    open(3);
    shown();
    core->pipeline.targets = {0, 1, 2};
    core->pipeline.pending_outcomes.push_back(outcome(1, RepKind::Fit));
    core->drain_results();
    const auto slot = core->pipeline.ring.slot_for_rep(1, RepKind::Fit);
    ASSERT_TRUE(slot);
    renderer->slots[*slot]->identity.content_gen += 1;  // refilled behind the engine's back
    EXPECT_FALSE(core->present_item(1, *slot));
    EXPECT_FALSE(core->pipeline.ring.slot_for_rep(1, RepKind::Fit));
    // The refusal's own prefetch pass asked the pool again: item 1 is wanted, or its new decode has
    // already come back and waits to be taken in.
    const auto wants = core->plan_prefetch();
    const bool wanted = std::any_of(wants.begin(), wants.end(), [](const Want& w) { return w.item == 1 && w.fit; });
    const bool back = std::any_of(core->pipeline.pending_outcomes.begin(), core->pipeline.pending_outcomes.end(),
                                  [](const Outcome& o) { return o.item == 1 && o.rep == RepKind::Fit; });
    EXPECT_TRUE(wanted || back);
}

TEST_F(Present, PresentingAnotherItemEmptiesTheFitStashes) {
    open(3);
    core->pipeline.fit_stash[1] = FitStashRecord{2, core->content.content_gen, 1920, 1080, 100, 0, 0};
    renderer->stash[1] = testing::RecordingRenderer::Slot{};
    core->pipeline.targets = {0, 1, 2};
    core->pipeline.pending_outcomes.push_back(outcome(0, RepKind::Fit));
    core->drain_results();
    EXPECT_TRUE(core->pipeline.fit_stash[1].empty());
    EXPECT_EQ(renderer->count("clear_stash(1)"), 1u);
    EXPECT_EQ(core->pipeline.ring.external_bytes(), 0u);
}

TEST_F(Present, RingCapacityAndWindowFollowTheSurface) {
    open(3, 0, 3840, 2160);
    EXPECT_EQ(core->pipeline.ring.capacity(), 45u);
    EXPECT_EQ(core->pipeline.ahead, 35u);
    EXPECT_EQ(core->pipeline.behind, 9u);
    EXPECT_EQ(renderer->count("reserve_ring(45)"), 1u);

    // Outside fit mode the image on screen counts: 10000 x 10000 x 4 bytes leaves room for 4 slots.
    core->view.scale_mode = render::ScaleMode::Original;
    renderer->set_image(std::vector<std::uint8_t>(4), 10000, 10000, {}, false, 1.0f);
    const auto epoch = core->content.epoch;
    core->rebuild_ring(false);
    EXPECT_EQ(core->content.epoch, epoch + 1);
    EXPECT_EQ(core->pipeline.ring.capacity(), 4u);
    EXPECT_EQ(core->pipeline.ahead, 2u);
    EXPECT_EQ(core->pipeline.behind, 1u);
}

// What the ring charges: a fit image its buffer, an original its whole mip chain (halving to 1 x 1),
// except an 8-bit original whose colour transform runs in the shader.
TEST(RingCost, FitsTheirBufferOriginalsTheirMipChain) {
    EXPECT_EQ(mip_chain_bytes(0, 0, 4), 4u);
    EXPECT_EQ(mip_chain_bytes(4, 2, 4), (8u + 2u + 1u) * 4u);
    EXPECT_EQ(mip_chain_bytes(1, 7, 4), (7u + 3u + 1u) * 4u);
    EXPECT_EQ(mip_chain_bytes(3, 1, 8), (3u + 1u) * 8u);
    EXPECT_EQ(mip_chain_bytes(6000, 4000, 4), 127'999'028u);  // no 32-bit overflow

    using decode::PixelFormat;
    using decode::TransferMode;
    const struct {
        const char* what;
        RepKind rep;
        PixelFormat format;
        TransferMode mode;
        std::uint64_t bytes;
    } cases[] = {
        {"fit", RepKind::Fit, PixelFormat::Rgba8, TransferMode::SrgbLike, 32},
        {"fit with a transform", RepKind::Fit, PixelFormat::Rgba8, TransferMode::Parametric, 32},
        {"original", RepKind::Original, PixelFormat::Rgba8, TransferMode::SrgbLike, 44},
        {"original, parametric curve: no mips", RepKind::Original, PixelFormat::Rgba8, TransferMode::Parametric, 32},
        {"original, PQ: no mips", RepKind::Original, PixelFormat::Rgba8, TransferMode::Pq, 32},
        {"original, linear", RepKind::Original, PixelFormat::Rgba8, TransferMode::Linear, 44},
        {"half-float original keeps its mips", RepKind::Original, PixelFormat::Rgba16F, TransferMode::Parametric, 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        decode::DecodedImage image;
        image.width = 4;
        image.height = 2;
        image.pixel_format = c.format;
        image.color.mode = c.mode;
        image.pixels.resize(c.format == PixelFormat::Rgba16F ? 64 : 32);
        EXPECT_EQ(ring_cost(image, c.rep), c.bytes);
    }
}

// Zoomed in fit mode, the original is shown only when it is resident and holds more pixels than the
// surface shows; outside fit mode it always is.
TEST_F(Present, PresentKindChoosesTheOriginalOnlyWhenItShowsMore) {
    open(4, 0, 1920, 1080);
    core->pipeline.ring = ResidentRing(8);
    const std::vector<std::size_t> wanted{0, 1, 2, 3};
    for (std::size_t item : {0, 1, 3}) {
        const auto r = core->pipeline.ring.reserve_bytes(item, 1, RepKind::Original, 1, 1, wanted);
        ASSERT_TRUE(r);
        ASSERT_TRUE(core->pipeline.ring.mark_resident(item, r->slot, 1, RepKind::Original, 1));
    }
    core->pipeline.photo_meta.clear();
    core->pipeline.photo_meta[1] = PhotoMeta{std::nullopt, "small.jpg", std::nullopt, "JPEG", 800, 600, std::nullopt};
    core->pipeline.photo_meta[3] = PhotoMeta{std::nullopt, "big.jpg", std::nullopt, "JPEG", 6000, 1000, std::nullopt};
    using Surface = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const Surface full_hd = std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
    const struct {
        const char* what;
        render::ScaleMode mode;
        float zoom;
        Surface surface;
        std::size_t item;
        RepKind kind;
    } cases[] = {
        {"fill mode, nothing resident", render::ScaleMode::Fill, 1.0f, full_hd, 2, RepKind::Original},
        {"original mode", render::ScaleMode::Original, 1.0f, full_hd, 0, RepKind::Original},
        {"fit at 1", render::ScaleMode::Fit, 1.0f, full_hd, 0, RepKind::Fit},
        {"fit at 1.001", render::ScaleMode::Fit, 1.001f, full_hd, 0, RepKind::Fit},
        {"zoomed, no original resident", render::ScaleMode::Fit, 2.0f, full_hd, 2, RepKind::Fit},
        {"zoomed, size unknown", render::ScaleMode::Fit, 2.0f, full_hd, 0, RepKind::Original},
        {"zoomed, smaller than the surface", render::ScaleMode::Fit, 2.0f, full_hd, 1, RepKind::Fit},
        {"zoomed, wider than the surface", render::ScaleMode::Fit, 2.0f, full_hd, 3, RepKind::Original},
        {"zoomed, surface not known yet", render::ScaleMode::Fit, 2.0f, std::nullopt, 1, RepKind::Original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core->view.scale_mode = c.mode;
        core->view.zoom = c.zoom;
        core->surface.known = c.surface;
        EXPECT_EQ(core->present_kind(c.item), c.kind);
    }
}

TEST_F(Present, NoItemsShowOneBlackPixel) {
    const InitialImage first = core->initial_image();
    EXPECT_EQ(first.width, 1u);
    EXPECT_EQ(first.height, 1u);
    EXPECT_EQ(first.pixels, (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(first.title, "Vorla Viewer");
}

TEST_F(Present, OpenNextPrevious) {
    open(5);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 0u; }));
    EXPECT_EQ(renderer->shown->first_byte, 0);
    EXPECT_EQ(titles().back(), "img0.jpg (1/5)");
    step(true);
    ASSERT_TRUE(pump_until([&] { return core->content.displayed == 1u; }));
    EXPECT_EQ(renderer->shown->first_byte, 1);
    step(false);  // resident: shown at once, no decode
    EXPECT_EQ(core->content.displayed, 0u);
    EXPECT_EQ(renderer->shown->first_byte, 0);
    EXPECT_EQ(titles().back(), "img0.jpg (1/5)");
}

}  // namespace
}  // namespace kz::engine
