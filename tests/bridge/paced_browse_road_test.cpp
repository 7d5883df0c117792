// Browsing one press at a time on the main road: pictures the user will not reach for a long while,
// and those left far behind, are not held; quick moves give the whole ring back to reading ahead.
#include <algorithm>
#include <set>

#include "decode/pixel_recycler.h"
#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

// The items whose pictures (the screen's rep) the ring holds or that wait for upload, by their
// distance from the cursor: behind (negative) or ahead.
struct Held {
    std::vector<std::ptrdiff_t> offsets;
    std::size_t beyond(std::ptrdiff_t behind, std::ptrdiff_t ahead) const {
        return static_cast<std::size_t>(std::count_if(offsets.begin(), offsets.end(), [&](std::ptrdiff_t d) {
            return d < -behind || d > ahead;
        }));
    }
    bool holds(std::ptrdiff_t d) const { return std::find(offsets.begin(), offsets.end(), d) != offsets.end(); }
    std::string text() const {
        std::string out;
        for (std::ptrdiff_t d : offsets) out += (out.empty() ? "" : " ") + std::to_string(d);
        return "{" + out + "}";
    }
};

Held held(MainRoad& road) {
    const auto& p = road.core().pipeline;
    const auto cursor = static_cast<std::ptrdiff_t>(road.core().content.playlist.cursor);
    std::set<std::size_t> items;
    for (const auto& slot : p.ring.slots())
        if (!slot.is_free() && slot.rep == RepKind::Fit) items.insert(slot.item);
    for (const auto& o : p.pending_outcomes)
        if (o.purpose == Purpose::Display && o.rep == RepKind::Fit) items.insert(o.item);
    Held h;
    for (std::size_t i : items) h.offsets.push_back(static_cast<std::ptrdiff_t>(i) - cursor);
    return h;
}

// Presses Space `dt` after the last event, then ticks until the picture is shown and the engine rests.
void press_and_rest(MainRoad& road, std::chrono::milliseconds dt, const std::string& when) {
    road.pass(dt);
    road.key("Space");
    ASSERT_TRUE(road.settle()) << when;
    ASSERT_TRUE(road.idle()) << when;
}

TEST(PacedBrowseRoad, PicturesFarFromASlowBrowseAreNotHeld) {
    // Small pictures: the ring has all its 64 slots, a window of 50 ahead and 13 behind.
    MainRoad road;
    road.open(jpeg_folder(120, 800, 600));
    ASSERT_TRUE(road.settle());
    ASSERT_TRUE(road.idle());
    const Held opened = held(road);
    ASSERT_GT(opened.beyond(0, 8), 20u) << "before any move the whole window reads ahead: " << opened.text();

    // A press every 1.5 s, as someone looking at each photo.
    for (int press = 1; press <= 20; ++press)
        press_and_rest(road, std::chrono::milliseconds(1500), "slow press " + std::to_string(press));
    const Held slow = held(road);
    // Only the random moves' two pictures may lie further than 8 places ahead or 2 behind.
    EXPECT_LE(slow.beyond(2, 8), 2u) << slow.text();
    // The next pictures are still ready, and the one before.
    for (std::ptrdiff_t d : {-1, 0, 1, 2, 3, 4}) EXPECT_TRUE(slow.holds(d)) << d << " in " << slow.text();

    // Quick taps read ahead as far as the ring goes again.
    for (int press = 1; press <= 3; ++press) {
        road.pass(std::chrono::milliseconds(120));
        road.key("Space");
        ASSERT_TRUE(road.settle()) << "quick press " << press;
    }
    ASSERT_TRUE(road.idle());
    const Held quick = held(road);
    EXPECT_GT(quick.beyond(2, 8), 20u) << quick.text();
    EXPECT_EQ(road.core().content.displayed, std::optional<std::size_t>(23));
}

// Each full-resolution picture decoded is given back for the next decode once it is uploaded; at a
// user's pace one comes in at a time, and a second buffer kept beside it was a 24 MP picture's worth of
// resident memory (96 MB) that no decode took.
TEST(PacedBrowseRoad, ASlowBrowseKeepsOneRecycledBuffer) {
    decode::drop_recycled_buffers();
    {
        // 2400 x 1800: a full-resolution image of 17 MB, larger than the screen, recycled after upload.
        MainRoad road;
        road.open(jpeg_folder(12, 2400, 1800));
        ASSERT_TRUE(road.settle());
        ASSERT_TRUE(road.idle());
        for (int press = 1; press <= 6; ++press)
            press_and_rest(road, std::chrono::milliseconds(1500), "slow press " + std::to_string(press));
        EXPECT_EQ(road.core().content.displayed, std::optional<std::size_t>(6));
        EXPECT_LE(decode::recycled_buffers(), 1u);
    }
    decode::drop_recycled_buffers();
}

}  // namespace
}  // namespace kz::bridge::testing
