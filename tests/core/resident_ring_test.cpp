/*
 * Exercises the bookkeeping of a fixed set of image slots under a byte budget, where an ordered
 * target list decides who gets in and who is evicted. A reservation charges bytes and leaves a
 * slot pending; a finished decode with matching identity then makes it resident, or a release
 * gives the bytes back. Slots, charges, remembered denials and the displayed slot are shared
 * state, so the order of calls within a test matters. Fixtures go through the same reserve and
 * mark steps, and slot numbers in the expectations follow from filling an empty ring from slot 0
 * upward.
 */
#include "core/resident_ring.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/shuffle_order.h"

namespace kz {
namespace {

using Targets = std::vector<std::size_t>;
constexpr auto Fit = RepKind::Fit;
constexpr auto Original = RepKind::Original;

// Reserves and uploads (item, rep) at content_gen 1, fit_gen 1; returns its slot.
std::size_t make_resident(ResidentRing& ring, std::size_t item, RepKind rep, std::uint64_t bytes,
                          const Targets& targets) {
    // The target list passed here must rank the item well enough to be admitted, so callers often
    // pass a list holding just that item, which puts it at position 0.
    auto r = ring.reserve_bytes(item, 1, rep, 1, bytes, targets);
    EXPECT_TRUE(r) << "item " << item;
    // The failed expectation above does not stop the test, so this return keeps the empty optional
    // from being dereferenced below.
    if (!r) return SIZE_MAX;
    EXPECT_TRUE(ring.mark_resident(item, r->slot, 1, rep, 1));
    return r->slot;
}

// Recomputes the total from the individual slots, as an independent check on the running total in
// used_bytes. It is a plain sum that would wrap, so it suits small charges and not the saturation
// test.
std::uint64_t sum_of_charges(const ResidentRing& ring) {
    std::uint64_t sum = 0;
    for (auto b : ring.slot_bytes()) sum += b;
    return sum;
}

TEST(RepKind, HasReadableDebugText) {
    EXPECT_STREQ(to_string(Fit), "Fit");
    EXPECT_STREQ(to_string(Original), "Original");
    EXPECT_EQ(to_string(SlotIdentity{3, 7, Original}), "SlotIdentity { item: 3, content_gen: 7, rep: Original }");
}

// The budget exemption depends on nothing being charged yet: 500 bytes enter a ring of 100, but
// then even 10 bytes for item 1 are refused although three slots are free.
TEST(ResidentRing, EmptyRingAdmitsOneImageLargerThanTheBudget) {
    auto ring = ResidentRing::new_with_budget(4, 100);
    const Targets targets{0, 1, 2};
    EXPECT_TRUE(ring.admittable(0, Fit, 500, targets));
    auto r = ring.reserve_bytes(0, 1, Fit, 1, 500, targets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, 0u);
    EXPECT_EQ(ring.used_bytes(), 500u);

    // With a slot charged the next one needs room, and item 0 matters more than item 1.
    EXPECT_FALSE(ring.admittable(1, Fit, 10, targets));
    EXPECT_FALSE(ring.reserve_bytes(1, 1, Fit, 1, 10, targets));
    EXPECT_TRUE(ring.denied(1, Fit));
    EXPECT_EQ(ring.used_bytes(), 500u);
}

// An item must stand in the target list at a position below the slot count. With two slots,
// positions 0 and 1 qualify and position 2 does not.
TEST(ResidentRing, RefusesWithoutEvictingWhenTheItemIsNotWantedEnough) {
    const struct {
        const char* what;
        Targets targets;
        std::size_t item;
    } cases[] = {
        {"no targets", {}, 0},
        {"absent from targets", {0, 1}, 9},
        {"position equal to the slot count", {0, 1, 2}, 2},
        {"position beyond the slot count", {0, 1, 2, 3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResidentRing ring(2);
        const Targets fill{7, 8};
        // One of the two slots stays free and the default budget is not strained by one byte, so
        // the refusals below come from the item's rank alone.
        make_resident(ring, 7, Fit, 1, fill);
        EXPECT_FALSE(ring.admittable(c.item, Fit, 1, c.targets));
        EXPECT_FALSE(ring.reserve_bytes(c.item, 1, Fit, 1, 1, c.targets));
        EXPECT_TRUE(ring.denied(c.item, Fit));
        EXPECT_EQ(ring.slot_for_rep(7, Fit), 0u) << "nothing may be evicted";
    }
}

// A duplicate request fails because the work is already under way, which says nothing about room.
// Recording it as a denial would confuse the two reasons for an empty result.
TEST(ResidentRing, AlreadyTrackedKeyIsRefusedButNotDenied) {
    ResidentRing ring(2);
    const Targets targets{0, 1};
    ASSERT_TRUE(ring.reserve_bytes(0, 1, Fit, 1, 1, targets));
    EXPECT_FALSE(ring.reserve_bytes(0, 1, Fit, 1, 1, targets));
    EXPECT_FALSE(ring.denied(0, Fit));
    EXPECT_TRUE(ring.is_tracked_rep(0, Fit));
    EXPECT_FALSE(ring.slot_for_rep(0, Fit)) << "pending is not resident";
}

TEST(ResidentRing, EvictsTheLeastImportantSlotFirst) {
    // Slots hold items 5 (absent), 3, 1 and 2; the request for item 0 must evict item 5, then
    // item 3 (furthest back), then item 2.
    ResidentRing ring(4);
    // The list is as long as the ring has slots, so even item 5 at position 3 is admitted. Filling
    // order gives item 5 slot 0, item 3 slot 1, item 1 slot 2 and item 2 slot 3.
    const Targets before{1, 2, 3, 5};
    for (std::size_t item : {5, 3, 1, 2}) make_resident(ring, item, Fit, 1, before);
    const Targets targets{0, 1, 2, 3};

    auto r = ring.reserve_bytes(0, 1, Fit, 1, 1, targets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, 0u);
    EXPECT_FALSE(ring.is_tracked_rep(5, Fit));

    // Item 3 is missing from this list, while items 0, 1 and 2 are still in it. Its slot 1 is
    // therefore the one that makes way for item 4 at position 1.
    const Targets next{0, 4, 1, 2};
    r = ring.reserve_bytes(4, 1, Fit, 1, 1, next);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, 1u);
    EXPECT_FALSE(ring.is_tracked_rep(3, Fit));
    EXPECT_EQ(ring.used_bytes(), 4u);
}

TEST(ResidentRing, TieAmongAbsentItemsPrefersTheOtherRepThenTheLowerSlot) {
    ResidentRing ring(3);
    const Targets fill{7, 8, 9};
    make_resident(ring, 7, Original, 1, fill);
    make_resident(ring, 8, Fit, 1, fill);
    make_resident(ring, 9, Fit, 1, fill);
    const Targets targets{0};
    auto r = ring.reserve_bytes(0, 1, Fit, 1, 1, targets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, 0u) << "the Original of item 7 differs from the requested rep";
    // Item 0 is listed ahead of item 1, so its fresh reservation in slot 0 is not given up and the
    // choice falls between the two unlisted items.
    r = ring.reserve_bytes(1, 1, Fit, 1, 1, Targets{0, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, 1u) << "items 8 and 9 tie; the lower slot goes";
}

TEST(ResidentRing, OriginalRequestEvictsTheSameItemsFit) {
    auto ring = ResidentRing::new_with_budget(2, 100);
    const Targets targets{0, 1};
    make_resident(ring, 0, Fit, 40, targets);
    make_resident(ring, 1, Fit, 40, targets);
    ring.set_displayed(1);
    // No free slot: the only candidate other than the displayed one is item 0's Fit.
    EXPECT_TRUE(ring.admittable(0, Original, 60, targets));
    // Evicting the Fit gives 80 - 40 + 60 = 100, which equals the budget exactly and is still
    // accepted. The two reps of an item are separate keys with separate charges, so one can make
    // way for the other.
    auto r = ring.reserve_bytes(0, 1, Original, 1, 60, targets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->slot, 0u);
    EXPECT_FALSE(ring.is_tracked_rep(0, Fit));
    EXPECT_EQ(ring.used_bytes(), 100u);
}

// A denial is remembered until something that could alter the answer changes. Setting the
// displayed slot or the external bytes to the value they already have must not count as a change,
// or refused requests would be retried for nothing.
TEST(ResidentRing, DisplayedSlotIsNeverEvictedAndDenialsWaitForAChange) {
    const struct {
        const char* what;
        void (*change)(ResidentRing&, const Targets&);
        bool forgets;
    } cases[] = {
        {"same displayed slot again", [](ResidentRing& r, const Targets&) { r.set_displayed(0); }, false},
        {"same external bytes again", [](ResidentRing& r, const Targets&) { r.set_external_bytes(0); }, false},
        {"another displayed slot", [](ResidentRing& r, const Targets&) { r.set_displayed(std::nullopt); }, true},
        {"external bytes change", [](ResidentRing& r, const Targets&) { r.set_external_bytes(5); }, true},
        {"compaction", [](ResidentRing& r, const Targets& t) { r.compact_to(2, t); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResidentRing ring(2);
        const Targets targets{0, 1, 2};
        // Item 2 needs its own list here: in the three-item list it sits at position 2, which a
        // ring of two slots refuses.
        make_resident(ring, 2, Fit, 1, Targets{2});  // slot 0, shown
        make_resident(ring, 0, Fit, 1, targets);     // slot 1, most important
        // This has to precede the refusal, because changing the displayed slot afterwards would
        // wipe the denial that the test is about to look for.
        ring.set_displayed(0);
        // Item 1 outranks the displayed item 2, but the displayed slot is off limits and item 0
        // matters more.
        EXPECT_FALSE(ring.admittable(1, Fit, 1, targets));
        EXPECT_FALSE(ring.reserve_bytes(1, 1, Fit, 1, 1, targets));
        EXPECT_TRUE(ring.denied(1, Fit));
        EXPECT_EQ(ring.slot_for_rep(2, Fit), 0u);
        c.change(ring, targets);
        EXPECT_EQ(ring.denied(1, Fit), !c.forgets);
    }
}

// Marking and releasing share one matching rule: item, slot, content generation and rep must
// agree, and for a Fit the geometry generation too. A late result for a replaced reservation thus
// cannot touch the slot's new owner.
TEST(ResidentRing, MarkResidentNeedsTheExactPendingDecode) {
    const struct {
        const char* what;
        RepKind rep;
        std::size_t item;
        std::size_t slot;
        std::uint64_t content_gen;
        std::uint64_t fit_gen;
        bool ok;
    } cases[] = {
        {"exact match", Fit, 4, 0, 2, 3, true},
        {"other content generation", Fit, 4, 0, 9, 3, false},
        {"Fit from another geometry", Fit, 4, 0, 2, 9, false},
        {"Original ignores the geometry", Original, 4, 0, 2, 9, true},
        {"other item", Fit, 5, 0, 2, 3, false},
        {"other slot", Fit, 4, 1, 2, 3, false},
        {"slot out of range", Fit, 4, 7, 2, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each outcome gets a fresh ring, since a successful call consumes the pending state that
        // the other one needs.
        for (bool release : {false, true}) {
            ResidentRing ring(2);
            ASSERT_TRUE(ring.reserve_bytes(4, 2, c.rep, 3, 10, Targets{4}));
            const bool done = release ? ring.release_pending(c.item, c.slot, c.content_gen, c.rep, c.fit_gen)
                                      : ring.mark_resident(c.item, c.slot, c.content_gen, c.rep, c.fit_gen);
            EXPECT_EQ(done, c.ok);
            // A mismatch leaves the reservation pending with its 10 bytes charged. A match either
            // frees the slot and refunds them, or makes it resident, and the resident state no
            // longer carries the geometry generation.
            const SlotState want = !c.ok     ? SlotState::pending(4, 2, c.rep, 3)
                                   : release ? SlotState{}
                                             : SlotState::resident(4, 2, c.rep);
            EXPECT_EQ(ring.slots()[0], want);
            EXPECT_EQ(ring.used_bytes(), c.ok && release ? 0u : 10u);
        }
    }
    ResidentRing ring(1);
    EXPECT_FALSE(ring.mark_resident(0, 0, 0, Fit, 0)) << "a free slot cannot become resident";
}

// Ties the query to the operation, so a caller can ask first and rely on the answer as long as the
// ring does not change in between. The fixed seed makes a failing round repeatable.
TEST(ResidentRing, AdmittableAgreesWithReserve) {
    // Random rings, requests and budgets: whenever admittable says yes, a reservation made at once
    // succeeds, and whenever it says no, the reservation fails.
    SplitMix64 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t cap = 1 + rng.below(6);
        auto ring = ResidentRing::new_with_budget(cap, 1 + rng.below(400));
        Targets targets;
        // Items are drawn independently, so the list can be empty or name an item twice, and both
        // calls must still agree.
        for (std::size_t i = 0, n = rng.below(9); i < n; ++i) targets.push_back(rng.below(10));
        for (std::size_t i = 0, n = rng.below(cap + 3); i < n; ++i) {
            const std::size_t item = rng.below(10);
            const RepKind rep = rng.below(2) ? Fit : Original;
            // Listing just this item puts it first, so the fill is never refused for its position.
            // Reservations that are not marked afterwards stay pending, which mixes both states in
            // the ring.
            Targets fill{item};
            if (auto r = ring.reserve_bytes(item, 1, rep, 1, rng.below(150), fill); r && rng.below(2))
                EXPECT_TRUE(ring.mark_resident(item, r->slot, 1, rep, 1));
        }
        if (rng.below(2)) ring.set_displayed(rng.below(cap));
        ring.set_external_bytes(rng.below(3) == 0 ? rng.below(200) : 0);

        const std::size_t item = rng.below(10);
        const RepKind rep = rng.below(2) ? Fit : Original;
        const std::uint64_t bytes = rng.below(200);
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The query must run first, because a reservation changes the slots and would make a later
        // answer meaningless.
        const bool admit = ring.admittable(item, rep, bytes, targets);
        const bool reserved = ring.reserve_bytes(item, 1, rep, 1, bytes, targets).has_value();
        ASSERT_EQ(admit, reserved);
        ASSERT_EQ(ring.used_bytes(), sum_of_charges(ring));
    }
}

TEST(ResidentRing, SlotChargesSaturateInsteadOfWrapping) {
    ResidentRing ring(3);
    const Targets targets{0, 1, 2};
    make_resident(ring, 0, Fit, 10, targets);
    make_resident(ring, 1, Fit, 10, targets);
    ring.set_slot_bytes(0, Fit, UINT64_MAX);
    EXPECT_EQ(ring.used_bytes(), UINT64_MAX);
    // The old charge leaves before the new one is added: UINT64_MAX - 10 + 5. Adding first would
    // clamp at the maximum and end at UINT64_MAX - 10.
    ring.set_slot_bytes(1, Fit, 5);
    EXPECT_EQ(ring.used_bytes(), UINT64_MAX - 5);
    // The total had already lost the excess when it saturated, so subtracting UINT64_MAX from
    // UINT64_MAX - 5 clamps to 0 even though slot 1 still carries its 5 bytes.
    ring.free_slot(0);
    EXPECT_EQ(ring.used_bytes(), 0u) << "stops at 0";
    ring.set_slot_bytes(7, Fit, 99);  // not tracked: nothing happens
    EXPECT_EQ(ring.slot_bytes_of(1, Fit), 5u);
    EXPECT_FALSE(ring.slot_bytes_of(7, Fit));
}

TEST(ResidentRing, MakeRoomForUpgradeEvictsOtherItemsOnly) {
    auto ring = ResidentRing::new_with_budget(5, 100);
    const Targets targets{0, 1, 2, 3};
    make_resident(ring, 0, Fit, 20, targets);       // the item being upgraded
    make_resident(ring, 0, Original, 20, targets);  // same item, other rep: kept
    make_resident(ring, 1, Fit, 20, targets);       // displayed: kept
    make_resident(ring, 2, Fit, 20, targets);
    make_resident(ring, 9, Fit, 20, Targets{9});  // absent: goes first
    ring.set_displayed(2);
    ring.make_room_for_upgrade(0, Fit, 50, targets);
    // 100 - 20 + 50 > 100 until 30 bytes leave: item 9, then item 2.
    EXPECT_FALSE(ring.is_tracked_rep(9, Fit));
    EXPECT_FALSE(ring.is_tracked_rep(2, Fit));
    EXPECT_TRUE(ring.is_tracked_rep(0, Original));
    EXPECT_TRUE(ring.is_tracked_rep(1, Fit));
    // Making room only evicts and leaves the item's own charge at 20. The caller records the new
    // size separately: 60 - 20 + 50 = 90.
    ring.set_slot_bytes(0, Fit, 50);
    EXPECT_EQ(ring.used_bytes(), 90u);

    // Nothing left to evict: it stops rather than spinning.
    ring.make_room_for_upgrade(0, Fit, 1000, targets);
    EXPECT_TRUE(ring.is_tracked_rep(0, Original));
    EXPECT_TRUE(ring.is_tracked_rep(1, Fit));
}

TEST(ResidentRing, EvictSlotForgetsTheDisplayedSlot) {
    ResidentRing ring(2);
    make_resident(ring, 3, Original, 7, Targets{3});
    ring.set_displayed(0);
    auto freed = ring.evict_slot(0);
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed, (SlotKey{3, Original}));
    EXPECT_FALSE(ring.displayed());
    EXPECT_EQ(ring.used_bytes(), 0u);
    EXPECT_FALSE(ring.evict_slot(0)) << "already free";
    EXPECT_FALSE(ring.evict_slot(5)) << "out of range";
}

// The returned list names the resident Originals with their unchanged slots. The pending Original
// survives and keeps its 30 bytes but is not reported, hence 20 + 30 = 50 bytes.
TEST(ResidentRing, DropFitSlotsKeepsOriginalsAndClearsTheDisplayedSlot) {
    ResidentRing ring(4);
    const Targets targets{0, 1, 2, 3};
    make_resident(ring, 0, Fit, 10, targets);
    make_resident(ring, 1, Original, 20, targets);
    ASSERT_TRUE(ring.reserve_bytes(2, 1, Original, 1, 30, targets));  // pending Original
    ASSERT_TRUE(ring.reserve_bytes(3, 1, Fit, 1, 40, targets));       // pending Fit
    ring.set_displayed(0);

    EXPECT_EQ(ring.drop_fit_slots(), (std::vector<ItemSlot>{{1, 1}}));
    EXPECT_FALSE(ring.displayed());
    EXPECT_TRUE(ring.is_tracked_rep(2, Original));
    EXPECT_FALSE(ring.is_tracked_rep(0, Fit));
    EXPECT_FALSE(ring.is_tracked_rep(3, Fit));
    EXPECT_EQ(ring.used_bytes(), 50u);
}

TEST(ResidentRing, CompactKeepsTheMostImportantResidentImagesPacked) {
    auto ring = ResidentRing::new_with_budget(6, 1000);
    const Targets fill{0, 1, 2, 3, 4, 5};
    // The images land in slots 0 to 4 in this order, which gives the old slot numbers in the
    // expected remaps.
    for (std::size_t item : {4, 1, 9, 0, 3}) make_resident(ring, item, Original, 100, Targets{item});
    ASSERT_TRUE(ring.reserve_bytes(5, 1, Original, 1, 100, fill));  // pending: not carried
    ring.set_displayed(1);

    // Targets now: 0 first, then 3, 1, 4; item 9 is no longer wanted.
    const Targets targets{0, 3, 1, 4};
    auto remaps = ring.compact_to(3, targets);
    // Each entry reads old slot, new slot, item, in target order. Item 4 is left out because its
    // position 3 is past the three new slots.
    EXPECT_EQ(remaps, (std::vector<SlotRemap>{{3, 0, 0}, {4, 1, 3}, {1, 2, 1}}));
    EXPECT_EQ(ring.capacity(), 3u);
    EXPECT_EQ(ring.original_slot(3), 1u);
    EXPECT_EQ(ring.slots()[2], SlotState::resident(1, 1, Original));
    EXPECT_EQ(ring.used_bytes(), 300u);
    // Item 1 survives but moves from slot 1 to slot 2, so the displayed mark is cleared instead of
    // pointing at another image.
    EXPECT_FALSE(ring.displayed());
    EXPECT_FALSE(ring.is_tracked_rep(5, Original));
}

TEST(ResidentRing, CompactPassesOverWhatDoesNotFitOrIsUnwanted) {
    auto ring = ResidentRing::new_with_budget(4, 1000);
    const Targets fill{0, 1, 2, 3};
    for (std::size_t item : {0, 1, 2, 3}) make_resident(ring, item, Original, item == 1 ? 200 : 100, fill);
    ring.set_external_bytes(750);  // 250 bytes left for the ring
    // Item 1 no longer fits beside item 0; item 3 sits at position 3, beyond the new slot count.
    auto remaps = ring.compact_to(3, Targets{0, 1, 2, 3});
    // An item that does not fit is skipped without ending the walk: 100 + 200 exceeds 250, while
    // 100 + 100 lets item 2 take the next packed slot.
    EXPECT_EQ(remaps, (std::vector<SlotRemap>{{0, 0, 0}, {2, 1, 2}}));
    EXPECT_TRUE(ring.slots()[2].is_free());

    auto unwanted = ResidentRing::new_with_budget(2, 250);
    make_resident(unwanted, 0, Original, 1, Targets{0});
    // An empty target list drops even an image that fits easily, so compaction keeps what is
    // wanted and not merely what there is room for.
    EXPECT_TRUE(unwanted.compact_to(2, Targets{}).empty());
    EXPECT_EQ(unwanted.used_bytes(), 0u);
    EXPECT_FALSE(unwanted.is_tracked_rep(0, Original));
}

}  // namespace
}  // namespace kz
