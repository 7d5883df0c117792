#include "core/thumb_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace kz {
namespace {

using Cache = ThumbCache<std::string>;

// Visible 10..12, prefetch 8..14, cursor 11.
ThumbFocus strip_focus() { return ThumbFocus{{10, 12, 8, 14}, 11}; }

ThumbInsert put(Cache& c, std::size_t index, std::uint64_t bytes, bool full = true,
                const ThumbFocus& f = strip_focus()) {
    return c.insert(index, full, 4, 4, bytes, "px" + std::to_string(index), f);
}

TEST(ThumbFocus, ClassesAndEvictionOrder) {
    const ThumbFocus f = strip_focus();
    const struct {
        std::size_t index;
        std::uint8_t cls;
    } cases[] = {
        {10, 0}, {12, 0}, {8, 1}, {14, 1}, {15, 2}, {75, 2}, {76, 3}, {0, 2}, {1000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(f.class_of(c.index), c.cls);
    }
    EXPECT_TRUE(f.evicts_before(1000, 76));  // class 3: the farther first
    EXPECT_TRUE(f.evicts_before(76, 0));     // class 3 before class 2
    EXPECT_TRUE(f.evicts_before(15, 14));    // class 2 before class 1
    EXPECT_TRUE(f.evicts_before(21, 1));     // a tie of class and distance: the higher index
    EXPECT_FALSE(f.evicts_before(1, 21));
}

TEST(ThumbCache, InsertCodesAndCounters) {
    Cache c(100);
    EXPECT_EQ(put(c, 11, 40, /*full=*/false), ThumbInsert::Stored);
    EXPECT_EQ(c.find(11)->stamp, 1u);
    EXPECT_EQ(c.dirty(), 1u);

    // A preview is replaced by a full thumbnail; a full one is never replaced by a preview.
    EXPECT_EQ(put(c, 11, 50, /*full=*/true), ThumbInsert::Stored);
    EXPECT_EQ(c.used_bytes(), 50u);
    EXPECT_EQ(c.find(11)->stamp, 2u);
    EXPECT_EQ(put(c, 11, 10, /*full=*/false), ThumbInsert::KeptFull);
    EXPECT_EQ(c.find(11)->pixels, "px11");
    EXPECT_EQ(c.dirty(), 2u);

    EXPECT_EQ(put(c, 12, 101), ThumbInsert::NoRoom);  // larger than the whole budget
    EXPECT_EQ(static_cast<int>(ThumbInsert::NoRoom), 2);
    EXPECT_EQ(c.dirty(), 2u);

    c.clear_content();
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.used_bytes(), 0u);
    EXPECT_EQ(c.dirty(), 3u);
    EXPECT_EQ(c.generation(), 1u);
    EXPECT_EQ(put(c, 3, 1), ThumbInsert::Stored);
    EXPECT_EQ(c.find(3)->stamp, 3u);  // the stamp counter goes on
}

TEST(ThumbCache, EvictsOnlyWhatIsWorseThanTheNewcomer) {
    {
        SCOPED_TRACE("full of visible items: an outsider is refused and nothing goes");
        Cache c(30);
        for (std::size_t i : {10, 11, 12}) ASSERT_EQ(put(c, i, 10), ThumbInsert::Stored);
        EXPECT_EQ(put(c, 500, 10), ThumbInsert::NoRoom);
        EXPECT_EQ(c.size(), 3u);
        EXPECT_EQ(c.dirty(), 3u);
    }
    {
        SCOPED_TRACE("candidates whose bytes are too few: nothing goes");
        Cache c(30);
        ASSERT_EQ(put(c, 11, 25), ThumbInsert::Stored);  // the cursor's: better than 12
        ASSERT_EQ(put(c, 500, 5), ThumbInsert::Stored);
        EXPECT_EQ(put(c, 12, 20), ThumbInsert::NoRoom);  // needs 20 more, only 5 are worse
        EXPECT_TRUE(c.contains(500));
    }
    {
        SCOPED_TRACE("farthest class, then distance, then the higher index");
        Cache c(50);
        for (std::size_t i : {9, 30, 1, 21, 200}) ASSERT_EQ(put(c, i, 10), ThumbInsert::Stored);
        EXPECT_EQ(put(c, 11, 20), ThumbInsert::Stored);  // two must go: 200 (class 3), then 30
        EXPECT_FALSE(c.contains(200));
        EXPECT_FALSE(c.contains(30));
        EXPECT_EQ(put(c, 12, 10), ThumbInsert::Stored);  // 1 and 21 tie at distance 10: 21 goes
        EXPECT_FALSE(c.contains(21));
        EXPECT_TRUE(c.contains(1));
        EXPECT_EQ(c.used_bytes(), 50u);
        EXPECT_EQ(c.dirty(), 10u);  // 5 stored, 2 evicted + 1 stored, 1 evicted + 1 stored
    }
}

TEST(ThumbCache, EvictionFollowsTheFocusAndRebalanceKeepsWhatFits) {
    Cache c(1000);
    for (std::size_t i = 0; i < 40; ++i) ASSERT_EQ(put(c, i, 10), ThumbInsert::Stored);
    // What a smaller budget would keep, seen from a strip that now shows 30..33.
    Cache small(100);
    const ThumbFocus f{{30, 33, 28, 35}, 31};
    for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(put(small, i, 10, true, f), ThumbInsert::Stored);
    for (std::size_t i = 30; i < 34; ++i) ASSERT_EQ(put(small, i, 10, true, f), ThumbInsert::Stored);
    EXPECT_EQ(small.size(), 10u);  // 0..3 went, farthest first
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(small.contains(i)) << i;

    c.rebalance(f);  // under budget: nothing goes
    EXPECT_EQ(c.size(), 40u);
}

}  // namespace
}  // namespace kz
