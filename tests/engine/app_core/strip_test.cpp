// The thumbnail strip's engine side and the retry entry points: what feeds the strip, opening and
// toggling it, a click on a cell, and which failures are remembered for a retry.

#include <gtest/gtest.h>

#include <thread>

#include "../pipeline_fixture.h"

namespace kz::engine {
namespace {

using testing::PipelineFixture;
using Code = CoreEffect::Code;

decode::DecodedImage small_image(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    decode::DecodedImage img;
    img.width = img.source_width = w;
    img.height = img.source_height = h;
    img.format = "JPEG";
    img.pixels.assign(std::size_t{w} * h * 4, value);
    return img;
}

void answer_all(Thumbs& t, std::size_t current = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (t.in_flight != 0 && std::chrono::steady_clock::now() < deadline) {
        t.poll(current);
        std::this_thread::yield();
    }
}

bool queued(const EffectQueue& q, Code code) { return q.contains(code); }

using Strip = PipelineFixture;

TEST_F(Strip, AVideoPosterStartsCaptureAStillWaitsForTheStrip) {
    open(3, 0, 1920, 1080,
         [](std::size_t i) { return i == 1 ? std::string("clip.MP4") : "img" + std::to_string(i) + ".jpg"; });
    core->thumbs_capture(0, small_image(8, 8, 0));
    EXPECT_FALSE(core->pipeline.thumbs.enabled());  // a still before the strip was opened: dropped
    core->thumbs_capture(1, small_image(8, 8, 1));
    EXPECT_TRUE(core->pipeline.thumbs.enabled());  // a poster: capture on, and offered
    answer_all(core->pipeline.thumbs);
    EXPECT_TRUE(core->pipeline.thumbs.cached(1));
    core->thumbs_capture(0, small_image(8, 8, 0));  // capture is on, but the strip never opened
    answer_all(core->pipeline.thumbs);
    EXPECT_FALSE(core->pipeline.thumbs.cached(0));
}

TEST_F(Strip, ToggleOpensScrollsToTheCursorAndCloses) {
    open(10, 4);
    shown();
    core->toggle_thumbnails();
    EXPECT_FALSE(core->panels.left_open);  // a host without side panels has no strip

    core->panels.shell_side_panels = true;
    core->effects.clear();
    core->toggle_thumbnails();
    Thumbs& t = core->pipeline.thumbs;
    EXPECT_TRUE(core->panels.left_open);
    EXPECT_EQ(core->panels.left_tab, LeftTab::Thumbnails);
    EXPECT_TRUE(t.opened);
    EXPECT_TRUE(t.enabled());
    EXPECT_EQ(t.scroll_request, (ThumbScrollRequest{4, 1}));
    EXPECT_EQ(t.scroll_state().kind, ThumbScroll::Programmatic);
    EXPECT_TRUE(queued(core->effects, Code::PanelsChanged));
    // The strip's own thumbnail decodes are planned now.
    const auto wants = core->plan_prefetch();
    EXPECT_TRUE(std::any_of(wants.begin(), wants.end(), [](const auto& w) { return w.purpose == Purpose::Thumbnail; }));

    const auto trees = renderer->count("set_tree");
    core->toggle_thumbnails();
    EXPECT_FALSE(core->panels.left_open);
    EXPECT_EQ(renderer->count("set_tree"), trees + 1);

    // Hidden panels come back on the thumbnail tab.
    core->panels.panels_hidden = true;
    core->toggle_thumbnails();
    EXPECT_FALSE(core->panels.panels_hidden);
    EXPECT_TRUE(core->panels.left_open);
    EXPECT_EQ(t.scroll_request->seq, 2u);
}

TEST_F(Strip, AJumpShowsTheThumbnailUntilTheDecodeLands) {
    open(100, 0);
    ASSERT_TRUE(pump_until(
        [&] { return core->content.displayed == 0u && core->content.presented_epoch == core->content.epoch; }));
    Thumbs& t = core->pipeline.thumbs;
    t.opened = true;
    t.enable_capture();
    t.offer(50, small_image(64, 48, 50));
    answer_all(t);
    ASSERT_TRUE(t.cached(50));

    const struct {
        const char* what;
        std::size_t index;
        bool moves;
    } cases[] = {
        {"beyond the list: nothing", 100, false},
        {"the item on screen: only the scroll", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core->effects.clear();
        const auto seq = t.scroll_seq;
        core->thumb_jump(c.index);
        EXPECT_EQ(core->content.playlist.cursor, 0);
        EXPECT_EQ(t.scroll_seq, c.index < 100 ? seq + 1 : seq);
        EXPECT_EQ(queued(core->effects, Code::PanelsChanged), c.index < 100);
    }

    hold(50);  // the thumbnail stands in only until the decode lands
    core->thumb_jump(50);
    EXPECT_EQ(core->content.playlist.cursor, 50);
    EXPECT_EQ(core->content.displayed, 50u);
    ASSERT_TRUE(renderer->shown);
    EXPECT_EQ(renderer->shown->width, 64u);  // the thumbnail, as a preview
    EXPECT_EQ(renderer->shown->first_byte, 50);
    EXPECT_TRUE(core->pipeline.preview_resident.contains(50));
    EXPECT_EQ(t.scroll_request, (ThumbScrollRequest{50, t.scroll_seq}));
    // The real decode replaces it.
    release();
    ASSERT_TRUE(pump_until([&] { return !core->pipeline.preview_resident.contains(50); }));
    EXPECT_EQ(renderer->shown->width, 1440u);
}

TEST_F(Strip, RetriesRememberWhetherTheStripWasNear) {
    open(200, 100);
    core->pipeline.thumbs.enable_capture();
    core->retry_fail(101);  // the strip is hidden: not near, though next to the cursor
    core->panels.shell_side_panels = true;
    core->panels.left_open = true;
    core->panels.left_tab = LeftTab::Thumbnails;
    EXPECT_TRUE(core->pipeline.retry.edge(101, Domain::Thumbs, core->strip_near(101)));  // it entered the strip
    EXPECT_TRUE(core->strip_near(164));
    EXPECT_FALSE(core->strip_near(165));
    core->pipeline.thumbs.viewport = ThumbViewport{170, 175, 165, 180};
    EXPECT_TRUE(core->strip_near(180));
    EXPECT_FALSE(core->strip_near(181));

    core->pipeline.decode_failed.insert(7);
    core->pipeline.decode_errors[7] = "bad header";
    core->pipeline.thumbs.failed.insert(7);
    core->retry_fail(7);
    core->retry_recover(7);
    EXPECT_FALSE(core->pipeline.decode_failed.contains(7));
    EXPECT_FALSE(core->pipeline.decode_errors.contains(7));
    EXPECT_FALSE(core->pipeline.thumbs.failed.contains(7));
    EXPECT_EQ(core->pipeline.retry.failures(7), 0);
}

}  // namespace
}  // namespace kz::engine
