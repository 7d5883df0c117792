// Browsing forward through large pictures on the main road: the full-resolution images for zooming are
// those of the pictures around the cursor, in the ring, waiting for upload or being uploaded; the ones
// the cursor has left go, whatever room the image budget would still have for them.
#include <set>

#include "main_road_harness.h"

namespace kz::bridge::testing {
namespace {

// The items whose full-resolution images the ring, the outcomes waiting for upload and the upload in
// steps hold, each named once with where it is.
struct Originals {
    std::set<std::size_t> in_ring;  // resident or reserved, other than the slot on screen
    std::set<std::size_t> waiting;  // decoded, not yet taken in
    std::optional<std::size_t> staged;
};

Originals originals(MainRoad& road) {
    const auto& p = road.core().pipeline;
    Originals o;
    const auto& slots = p.ring.slots();
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (!slots[s].is_free() && slots[s].rep == RepKind::Original && p.ring.displayed() != s)
            o.in_ring.insert(slots[s].item);
    for (const auto& outcome : p.pending_outcomes)
        if (outcome.purpose == Purpose::Display && outcome.rep == RepKind::Original) o.waiting.insert(outcome.item);
    if (p.staged && p.staged->rep == RepKind::Original) o.staged = p.staged->item;
    return o;
}

std::string text(const std::set<std::size_t>& items) {
    std::string out;
    for (std::size_t i : items) out += (out.empty() ? "" : " ") + std::to_string(i);
    return "{" + out + "}";
}

TEST(BrowseRingRoad, FullResolutionImagesStayWithTheCursor) {
    // 2400 x 1800: a full-resolution image of 17 MB (uploaded in steps), 23 MB with its mips; the
    // image budget has room for every one of the 14 pictures browsed.
    MainRoad road;
    road.open(jpeg_folder(30, 2400, 1800));
    ASSERT_TRUE(road.settle());
    const std::size_t radius = std::min<std::size_t>(road.core().prefs.settings.full_res_radius, 3);
    // The cursor's window: the cursor and `radius` pictures on each side.
    const auto window = [&] {
        const auto c = static_cast<std::size_t>(road.core().content.playlist.cursor);
        std::set<std::size_t> w;
        for (std::size_t i = c >= radius ? c - radius : 0; i <= c + radius; ++i) w.insert(i);
        return w;
    };
    std::string first;
    const auto watch = [&](const char* when) {
        const Originals o = originals(road);
        const std::set<std::size_t> w = window();
        std::set<std::size_t> outside;
        for (const auto* held : {&o.in_ring, &o.waiting})
            for (std::size_t i : *held)
                if (!w.contains(i)) outside.insert(i);
        if (o.staged && !w.contains(*o.staged)) outside.insert(*o.staged);
        if (!outside.empty() && first.empty())
            first = std::string(when) + ": full-resolution images of " + text(outside) + " held, window " + text(w) +
                    " (ring " + text(o.in_ring) + ", waiting " + text(o.waiting) + ")";
    };
    for (int press = 0; press < 13; ++press) {
        road.key("Space");
        const std::string when = "press " + std::to_string(press + 1);
        ASSERT_TRUE(road.tick_until([&] {
            watch(when.c_str());
            return road.settled();
        })) << when;
        ASSERT_TRUE(road.tick_until([&] {
            watch(when.c_str());
            return !road.wake_requested();
        })) << when;
    }
    EXPECT_EQ(first, "");
    // Once browsing rests, zooming into the cursor or a neighbour still needs no decode.
    const Originals rest = originals(road);
    std::set<std::size_t> held = rest.in_ring;
    if (const auto shown = road.core().pipeline.ring.displayed()) {
        const auto& slot = road.core().pipeline.ring.slots()[*shown];
        if (slot.rep == RepKind::Original) held.insert(slot.item);
    }
    EXPECT_EQ(text(held), text(window()));
}

}  // namespace
}  // namespace kz::bridge::testing
