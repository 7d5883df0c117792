#include "core/prefetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace kz {
namespace {

using List = std::vector<std::size_t>;

// A playlist of `len` items, seed 42 (order for 10 items: 8 3 6 5 4 0 9 2 1 7).
Playlist playlist_at(std::size_t len, std::int64_t cursor, LastMove move, bool wrap = true) {
    Playlist p = Playlist(len, 42).with_cursor(static_cast<std::size_t>(cursor));
    p.wrap = wrap;
    p.last_move = move;
    return p;
}

// A playlist of 10 items after `moves` calls of random_next.
Playlist after_random_moves(std::size_t moves, bool wrap = true) {
    Playlist p(10, 42);
    p.wrap = wrap;
    for (std::size_t i = 0; i < moves; ++i) p.random_next();
    return p;
}

TEST(PrefetchTargets, OrdersItemsByTheLastMove) {
    const struct {
        const char* what;
        Playlist playlist;
        std::size_t ahead, behind;
        List expect;
    } cases[] = {
        // Forward two (wrapping), back two; the hedges (order[0] = 8 either way) are listed already.
        {"next at the end wraps", playlist_at(10, 9, LastMove::Next), 4, 2, {9, 0, 1, 8, 7}},
        {"ahead of 3 looks one ahead", playlist_at(10, 5, LastMove::Next), 3, 1, {5, 6, 4, 8}},
        {"ahead of 0 still looks one ahead", playlist_at(10, 5, LastMove::Next), 0, 0, {5, 6, 8}},
        {"prev walks backward first", playlist_at(10, 5, LastMove::Prev), 4, 2, {5, 4, 3, 6, 7, 8}},
        {"without wrap the ends are skipped", playlist_at(10, 9, LastMove::Next, false), 4, 2, {9, 8, 7}},
        {"without wrap at the start", playlist_at(10, 0, LastMove::Prev, false), 4, 2, {0, 1, 2, 8}},
        {"one item", playlist_at(1, 0, LastMove::Next), 4, 2, {0}},
        {"empty", playlist_at(0, 0, LastMove::Next), 4, 2, {}},
        // Cursor 6 at shuffle position 2: ahead order[3], order[4]; behind order[1], order[0]; then
        // the linear neighbours 7 and 5 (5 listed already).
        {"random", after_random_moves(3), 4, 2, {6, 5, 4, 3, 8, 7}},
        {"random with ahead 2 lists nothing ahead", after_random_moves(3), 2, 2, {6, 3, 8, 7, 5}},
        // At shuffle position 0 the backward walk wraps to the order's end only with wrap.
        {"random backward wraps", after_random_moves(1), 2, 2, {8, 7, 1, 9}},
        {"random backward without wrap", after_random_moves(1, false), 2, 2, {8, 9, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(prefetch::prefetch_targets(c.playlist, c.ahead, c.behind), c.expect);
    }
}

TEST(PrefetchTargets, HedgesWithTheNextRandomItemsAfterALinearMove) {
    Playlist p = after_random_moves(3);  // shuffle position 2, cursor 6
    p.next();                            // cursor 7, shuffle position kept
    // Linear: 8, 9 ahead and 6 behind; then random_next would show order[3] = 5 and random_prev
    // order[1] = 3.
    EXPECT_EQ(prefetch::prefetch_targets(p, 4, 1), (List{7, 8, 9, 6, 5, 3}));
}

TEST(PrefetchTargets, ForwardRandomStepsPredictTheNextShuffle) {
    // Near the end of the order the list must name exactly what the coming random moves show,
    // including the reshuffle and its first-two swap.
    for (std::size_t pos = 6; pos < 10; ++pos) {
        SCOPED_TRACE(testing::Message() << "shuffle position " << pos);
        Playlist p = after_random_moves(pos + 1);
        auto targets = prefetch::prefetch_targets(p, 7, 0);  // five steps ahead
        Playlist walker = p;
        List shown;
        for (int i = 0; i < 5; ++i) {
            walker.random_next();
            shown.push_back(static_cast<std::size_t>(walker.cursor));
        }
        // Keep the first occurrence of each, as the list does.
        List expect{static_cast<std::size_t>(p.cursor)};
        for (auto item : shown) {
            if (std::find(expect.begin(), expect.end(), item) == expect.end()) expect.push_back(item);
        }
        ASSERT_GE(targets.size(), expect.size());
        EXPECT_EQ(List(targets.begin(), targets.begin() + expect.size()), expect);
    }
}

TEST(PrefetchTargets, WindowLargerThanTheListListsEachItemOnce) {
    for (bool wrap : {true, false}) {
        for (std::size_t len = 1; len <= 4; ++len) {
            SCOPED_TRACE(testing::Message() << "len " << len << (wrap ? " wrapping" : ""));
            Playlist p(len, 5);
            p.wrap = wrap;
            for (auto move : {&Playlist::random_next, &Playlist::next, &Playlist::random_next, &Playlist::prev}) {
                (p.*move)();
                auto targets = prefetch::prefetch_targets(p, 48, 15);
                EXPECT_EQ(targets.front(), static_cast<std::size_t>(p.cursor));
                EXPECT_EQ(std::set<std::size_t>(targets.begin(), targets.end()).size(), targets.size());
                EXPECT_LE(targets.size(), len);
            }
        }
    }
}

TEST(PrefetchTargetsScanning, StaysInsideTheListWithoutHedges) {
    const struct {
        const char* what;
        Playlist playlist;
        std::size_t ahead, behind;
        List expect;
    } cases[] = {
        {"next", playlist_at(10, 5, LastMove::Next), 3, 2, {5, 6, 7, 8, 4, 3}},
        {"prev at the start", playlist_at(10, 0, LastMove::Prev), 3, 2, {0, 1, 2}},
        {"random counts as next", after_random_moves(3), 2, 1, {6, 7, 8, 5}},
        {"no wrap at the end", playlist_at(10, 9, LastMove::Next), 3, 1, {9, 8}},
        {"empty", playlist_at(0, 0, LastMove::Next), 3, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(prefetch::prefetch_targets_scanning(c.playlist, c.ahead, c.behind), c.expect);
    }
}

TEST(FullRing, TakesTheTargetsThatFitTheBudget) {
    const List targets{4, 5, 3, 6, 2};
    const struct {
        const char* what;
        List targets;
        std::uint64_t slot_bytes, budget;
        std::size_t max_count;
        List expect;
    } cases[] = {
        {"no targets", {}, 10, 100, 24, {}},
        {"no room allowed", targets, 10, 100, 0, {}},
        {"three slots fit", targets, 30, 100, 24, {4, 5, 3}},
        {"capped by max_count", targets, 1, 100, 2, {4, 5}},
        {"capped by the targets", targets, 1, 100, 24, targets},
        {"a slot larger than the budget", targets, 1000, 100, 24, {4}},
        {"zero-byte slots", targets, 0, 3, 24, {4, 5, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(prefetch::full_ring(c.targets, c.slot_bytes, c.budget, c.max_count), c.expect);
    }
}

}  // namespace
}  // namespace kz
