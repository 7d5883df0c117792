/*
 * Pins down the shuffle orders, the seed mixing and the playlist moves built on them. A linear
 * move changes the cursor and leaves shuffle_pos alone, while a random move steps shuffle_pos
 * through a seeded permutation and takes the cursor from the entry there. When an order is used
 * up, the next one comes from a seed derived from the current one, which is why a peek can agree
 * with the move that follows it. Many expected values are fixed numbers, because the same length
 * and seed must give the same order.
 */
#include "core/playlist.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/seed.h"
#include "core/shuffle_order.h"

namespace kz {
namespace {

using Order = std::vector<std::uint32_t>;

TEST(ShuffleOrder, MatchesTheReferenceOrders) {
    const struct {
        std::size_t n;
        std::uint64_t seed;
        // Exact entries for this n and seed, so a change to the generator or to the sequence of
        // its draws shows up here.
        Order expect;
    } cases[] = {
        {0, 7, {}},
        {1, 7, {0}},
        {5, 0, {2, 3, 0, 1, 4}},
        {10, 42, {8, 3, 6, 5, 4, 0, 9, 2, 1, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " seed=" << c.seed);
        ShuffleOrder order(c.n, c.seed);
        EXPECT_EQ(order.order, c.expect);
        EXPECT_EQ(order.seed, c.seed);
    }
    EXPECT_EQ(ShuffleOrder::next_seed(0), 0x9E3779B97F4A7C15ull);
}

TEST(ShuffleOrder, IsAPermutationForLargeCounts) {
    ShuffleOrder order(100'000, 0xDEADBEEF);
    // One flag per index. If as many entries as there are flags are all in range and none repeats,
    // each index occurs exactly once, so no count is needed at the end.
    std::vector<bool> seen(order.order.size());
    for (auto i : order.order) {
        // The range check must come first, because indexing the vector past its end is undefined
        // behaviour.
        ASSERT_LT(i, seen.size());
        ASSERT_FALSE(seen[i]);
        seen[i] = true;
    }
}

TEST(SplitMix64, BoundedDrawsStayBelowTheBound) {
    // A bound just above 2^63 rejects about half of the raw draws.
    SplitMix64 rng(1);
    const std::uint64_t bound = (1ull << 63) + 1;
    for (int i = 0; i < 1000; ++i) ASSERT_LT(rng.below(bound), bound);
    EXPECT_EQ(SplitMix64(5).below(1), 0u);
}

TEST(Seed, MixesTheClockWithTheCounter) {
    // These values fit an XOR of the clock with the counter times a constant: counter 0 leaves the
    // clock as it is, and a clock equal to the product cancels to 0.
    EXPECT_EQ(mix_seed(12345, 0), 12345u);
    EXPECT_EQ(mix_seed(0, 1), 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(mix_seed(0x9E3779B97F4A7C15ull, 1), 0u);
    // The product does not fit in 64 bits and wraps modulo 2^64, giving 0x3C6EF372FE94F82A.
    EXPECT_EQ(mix_seed(0, 2), 0x9E3779B97F4A7C15ull * 2);
    // Back-to-back draws must differ even when both fall within the same clock tick.
    EXPECT_NE(draw_seed(), draw_seed());
}

TEST(Playlist, LinearMovesWrapOrStopAtTheEnds) {
    const struct {
        const char* what;
        std::size_t len;
        bool wrap;
        std::int64_t cursor;
        bool forward;
        std::int64_t expect;
    } cases[] = {
        {"next in the middle", 5, true, 2, true, 3},        {"next wraps to the first", 5, true, 4, true, 0},
        {"prev wraps to the last", 5, true, 0, false, 4},   {"next stops at the last", 5, false, 4, true, 4},
        {"prev stops at the first", 5, false, 0, false, 0}, {"one item, wrapping", 1, true, 0, true, 0},
        {"one item, backward", 1, true, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Playlist p = Playlist(c.len, 9).with_cursor(static_cast<std::size_t>(c.cursor));
        p.wrap = c.wrap;
        // A linear move must leave the shuffle state alone.
        p.random_next();
        const std::size_t pos = p.shuffle_pos;
        // random_next moved the cursor too, so the row's starting position is put back before the
        // move under test.
        p.cursor = c.cursor;
        c.forward ? p.next() : p.prev();
        EXPECT_EQ(p.cursor, c.expect);
        EXPECT_EQ(p.last_move, c.forward ? LastMove::Next : LastMove::Prev);
        EXPECT_EQ(p.shuffle_pos, pos);
        EXPECT_TRUE(p.shuffle_started);
    }
}

TEST(Playlist, EmptyPlaylistIgnoresEveryMove) {
    Playlist p(0, 1);
    p.next();
    p.prev();
    p.random_next();
    p.random_prev();
    EXPECT_EQ(p.cursor, 0);
    // Still Next after prev and both random moves, so a move on an empty playlist does not even
    // record its kind.
    EXPECT_EQ(p.last_move, LastMove::Next);
    EXPECT_FALSE(p.shuffle_started);
    EXPECT_FALSE(p.peek_random_next());
    // There is no last item to clamp to here, and an unsigned len - 1 would wrap to a huge value,
    // so the cursor has to stay 0.
    EXPECT_EQ(p.with_cursor(5).cursor, 0);
}

TEST(Playlist, WithCursorClampsToTheLastItem) {
    EXPECT_EQ(Playlist(10, 1).with_cursor(3).cursor, 3);
    EXPECT_EQ(Playlist(10, 1).with_cursor(99).cursor, 9);
}

TEST(Playlist, FirstRandomMoveEitherWayShowsTheFirstOrderEntry) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "random_next" : "random_prev");
        Playlist p(10, 42);
        // Puts the cursor on 1 first, to show that the first random move starts from order[0],
        // which is 8, and not from the cursor.
        p.next();
        forward ? p.random_next() : p.random_prev();
        EXPECT_EQ(p.cursor, 8);
        EXPECT_EQ(p.shuffle_pos, 0u);
        EXPECT_EQ(p.last_move, LastMove::Random);
    }
}

TEST(Playlist, RandomNextWalksTheOrderThenReshuffles) {
    Playlist p(10, 42);
    const Order first{8, 3, 6, 5, 4, 0, 9, 2, 1, 7};
    for (std::size_t i = 0; i < first.size(); ++i) {
        p.random_next();
        ASSERT_EQ(p.cursor, first[i]) << "move " << i;
    }
    // The whole order has been shown, so the peek must read the first entry of the successor
    // order, the same one the next move installs.
    const auto peeked = p.peek_random_next();
    p.random_next();
    EXPECT_EQ(p.order.seed, ShuffleOrder::next_seed(42));
    EXPECT_EQ(p.shuffle_pos, 0u);
    EXPECT_EQ(peeked, static_cast<std::size_t>(p.cursor));
    EXPECT_NE(p.cursor, 7);
}

TEST(Playlist, ReshuffleNeverRepeatsTheItemJustShown) {
    // Across many seeds some new orders start with the old order's last item; the swap must catch
    // every one of them, and peek must predict the swapped order.
    for (std::size_t len : {2u, 3u, 4u}) {
        for (std::uint64_t seed = 0; seed < 200; ++seed) {
            SCOPED_TRACE(testing::Message() << "len=" << len << " seed=" << seed);
            Playlist p(len, seed);
            // Exactly len moves leave shuffle_pos on the last entry, so the next move is the one
            // that reshuffles.
            for (std::size_t i = 0; i < len; ++i) p.random_next();
            const auto before = p.cursor;
            const auto peeked = p.peek_random_next();
            p.random_next();
            ASSERT_NE(p.cursor, before);
            ASSERT_EQ(peeked, static_cast<std::size_t>(p.cursor));
        }
    }
}

TEST(Playlist, OneItemStaysOnItsOnlyItem) {
    Playlist p(1, 0);
    p.random_next();
    p.random_next();  // rebuilds a one-entry order; there is nothing to swap
    EXPECT_EQ(p.cursor, 0);
    EXPECT_EQ(p.order.order, Order{0});
    EXPECT_EQ(p.order.seed, ShuffleOrder::next_seed(0));
    p.random_prev();
    p.next();
    p.prev();
    EXPECT_EQ(p.cursor, 0);
}

TEST(Playlist, RandomPrevAtTheStartWrapsOnlyWithWrap) {
    Playlist p(10, 42);
    p.random_next();  // order[0] = 8
    p.random_prev();
    EXPECT_EQ(p.cursor, 7);  // the current order's last entry
    EXPECT_EQ(p.shuffle_pos, 9u);

    Playlist q(10, 42);
    q.wrap = false;
    q.random_next();
    q.next();
    // next took the cursor from 8 to 9 but left shuffle_pos at 0. Without wrap there is no earlier
    // position, yet the cursor is still set again from order[0].
    q.random_prev();
    EXPECT_EQ(q.cursor, 8);  // back to order[0], even though next moved away
    EXPECT_EQ(q.shuffle_pos, 0u);
}

TEST(Playlist, PeekRandomNextChangesNothing) {
    Playlist p(10, 42);
    // Before the first random move the peek gives order[0]. Once that entry is showing, it gives
    // order[1], which is 3.
    EXPECT_EQ(p.peek_random_next(), 8u);
    EXPECT_FALSE(p.shuffle_started);
    p.random_next();
    EXPECT_EQ(p.peek_random_next(), 3u);
    EXPECT_EQ(p.shuffle_pos, 0u);
}

TEST(Playlist, ExtendRebuildsTheOrderAndFindsTheCursor) {
    Playlist p(5, 0);
    p.random_next();
    p.random_next();  // order [2, 3, 0, 1, 4]: cursor 3
    Playlist same = p;
    // An equal or smaller length is ignored: the list does not shrink and the order is not
    // rebuilt.
    same.extend(5);
    same.extend(3);
    EXPECT_EQ(same.len, 5u);
    EXPECT_EQ(same.order.order, p.order.order);

    p.extend(10);
    EXPECT_EQ(p.len, 10u);
    // The order is built anew from the same seed for the new length; the new items are not simply
    // appended to the old order.
    EXPECT_EQ(p.order.order, ShuffleOrder(10, 0).order);
    EXPECT_EQ(p.cursor, 3);
    // shuffle_pos moves to wherever item 3 sits in the rebuilt order, so the shown item stays and
    // random moves continue from it.
    EXPECT_EQ(p.order.order[p.shuffle_pos], 3u);
    EXPECT_EQ(p.last_move, LastMove::Random);

    Playlist unstarted(5, 0);
    unstarted.extend(10);
    // Without a random move so far there is no place to look up, and the first one still begins at
    // order[0].
    EXPECT_EQ(unstarted.shuffle_pos, 0u);
    EXPECT_FALSE(unstarted.shuffle_started);
}

TEST(Playlist, UpcomingOrderFollowsTheCurrentOrder) {
    // The upcoming order is kept between calls; it must never outlive the order it follows.
    Playlist p(10, 42);
    for (int i = 0; i < 10; ++i) p.random_next();
    EXPECT_EQ(p.upcoming_order().order, p.order.successor().order);
    const auto first_of_next = p.peek_random_next();

    Playlist copy = p;
    // An upcoming order for 10 items was already worked out before the copy. Reusing it after this
    // call would leave items 10 and 11 out of the next round.
    copy.extend(12);
    EXPECT_EQ(copy.upcoming_order().order, ShuffleOrder(12, 42).successor().order);

    p.random_next();
    EXPECT_EQ(static_cast<std::size_t>(p.cursor), first_of_next);
    EXPECT_EQ(p.order.seed, ShuffleOrder::next_seed(42));
    // The move made the upcoming order the current one, so the next must be two seed steps away
    // from 42.
    EXPECT_EQ(p.upcoming_order().seed, ShuffleOrder::next_seed(ShuffleOrder::next_seed(42)));
    EXPECT_EQ(p.upcoming_order().order, p.order.successor().order);
}

}  // namespace
}  // namespace kz
