/*
 * Checks the store that keeps large pixel buffers after use and hands them to later requests. Its
 * contents and its room are shared state outside the fixture, so the fixture empties it around
 * each test and restores the room afterwards. The tests give buffers back in a chosen order, since
 * the oldest leaves first, and then tell from the counts, byte totals, capacities or addresses
 * which ones were kept.
 */
#include "decode/pixel_recycler.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kz::decode {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class PixelRecycler : public testing::Test {
protected:
    void SetUp() override { drop_recycled_buffers(); }
    void TearDown() override {
        // One test shrinks the room to 20 MiB; left that way, it would change what later tests are
        // able to keep.
        set_recycle_room(kRecycleKeptBytes);
        drop_recycled_buffers();
    }
};

TEST_F(PixelRecycler, HandsALargeBufferToTheNextDecodeOfASimilarSize) {
    auto first = take_pixel_buffer(24 * kMiB, false);
    ASSERT_EQ(first.size(), 24 * kMiB);
    // A mark that shows later whether the memory was cleared in between.
    first[5] = 7;
    const std::uint8_t* memory = first.data();
    give_back_pixel_buffer(std::move(first));
    EXPECT_EQ(recycled_buffers(), 1u);
    EXPECT_EQ(recycled_bytes(), 24 * kMiB);

    auto second = take_pixel_buffer(20 * kMiB, false);  // uses most of it: reused as it is
    EXPECT_EQ(second.data(), memory);
    EXPECT_EQ(second.size(), 20 * kMiB);
    EXPECT_EQ(second[5], 7) << "not cleared: the decoder overwrites it";
    EXPECT_EQ(recycled_buffers(), 0u);

    give_back_pixel_buffer(std::move(second));
    // The buffer came back with a size of 20 MiB, yet it serves 24 MiB from the same memory: what
    // counts is its capacity. Asking for zeroed memory must also wipe the mark left at byte 5.
    auto zeroed = take_pixel_buffer(24 * kMiB, true);
    EXPECT_EQ(zeroed.data(), memory);
    EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(PixelRecycler, KeepsFewLargeBuffersAndServesOnlyRequestsThatUseThem) {
    give_back_pixel_buffer(PixelBuffer(kMiB));  // small: cheap to make anew
    EXPECT_EQ(recycled_buffers(), 0u);

    give_back_pixel_buffer(PixelBuffer(16 * kMiB));
    give_back_pixel_buffer(PixelBuffer(12 * kMiB));
    give_back_pixel_buffer(PixelBuffer(40 * kMiB));  // the oldest goes
    EXPECT_EQ(recycled_buffers(), kRecycleKeptBuffers);
    EXPECT_EQ(recycled_bytes(), 52 * kMiB);

    // 10 MiB from a 40 MiB buffer would hold 30 MiB for nothing; the 12 MiB one serves it.
    EXPECT_EQ(take_pixel_buffer(10 * kMiB, false).capacity(), 12 * kMiB);
    // Only the 40 MiB buffer is left and it is too large for this request. The 12 MiB one was not
    // given back, merely destroyed at the end of the statement above.
    EXPECT_EQ(take_pixel_buffer(10 * kMiB, false).capacity(), 10 * kMiB) << "made anew";
    EXPECT_EQ(recycled_bytes(), 40 * kMiB);
    give_back_pixel_buffer(PixelBuffer(kRecycleKeptBytes + 1));
    EXPECT_EQ(recycled_bytes(), 40 * kMiB) << "larger than all the room there is";
}

TEST_F(PixelRecycler, KeepsNoMoreThanTheRoomItIsGiven) {
    give_back_pixel_buffer(PixelBuffer(16 * kMiB));
    give_back_pixel_buffer(PixelBuffer(12 * kMiB));
    // 16 + 12 = 28 MiB no longer fits in 20, so the 16 MiB buffer, given back first, has to leave.
    set_recycle_room(20 * kMiB);  // the oldest goes at once
    EXPECT_EQ(recycle_room(), 20 * kMiB);
    EXPECT_EQ(recycled_bytes(), 12 * kMiB);

    // A buffer that could never fit is turned away without pushing out the 12 MiB one. The next,
    // at 10 MiB, would fit alone but not beside it, as 22 exceeds 20, so the older one makes way.
    give_back_pixel_buffer(PixelBuffer(24 * kMiB));
    EXPECT_EQ(recycled_bytes(), 12 * kMiB) << "larger than the room";
    give_back_pixel_buffer(PixelBuffer(10 * kMiB));  // room for it once the older one goes
    EXPECT_EQ(recycled_bytes(), 10 * kMiB);

    set_recycle_room(kRecycleKeptBytes * 2);
    EXPECT_EQ(recycle_room(), kRecycleKeptBytes) << "never more than the recycler's own limit";
}

TEST_F(PixelRecycler, LetsTheOldestGoDownToTheCountAskedFor) {
    give_back_pixel_buffer(PixelBuffer(16 * kMiB));
    give_back_pixel_buffer(PixelBuffer(12 * kMiB));
    // The count decides here, not the size: the larger buffer goes because it is the older.
    keep_recycled_buffers(1);
    EXPECT_EQ(recycled_buffers(), 1u);
    EXPECT_EQ(recycled_bytes(), 12 * kMiB) << "the newer one stays";
    EXPECT_EQ(take_pixel_buffer(12 * kMiB, false).capacity(), 12 * kMiB);

    give_back_pixel_buffer(PixelBuffer(16 * kMiB));
    keep_recycled_buffers(2);  // fewer than that already: nothing goes
    EXPECT_EQ(recycled_bytes(), 16 * kMiB);
    keep_recycled_buffers(0);
    EXPECT_EQ(recycled_buffers(), 0u);
    EXPECT_EQ(recycled_bytes(), 0u);
    give_back_pixel_buffer(PixelBuffer(16 * kMiB));
    give_back_pixel_buffer(PixelBuffer(12 * kMiB));
    EXPECT_EQ(recycled_buffers(), kRecycleKeptBuffers) << "buffers given back later are kept as before";
}

}  // namespace
}  // namespace kz::decode
