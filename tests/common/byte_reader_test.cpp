/*
 * Reads big-endian fields of varying width from a nine-byte array through ByteReader, checking
 * values, positions and error texts. A successful read advances the position by its width, while a
 * refused one must leave it alone so that a later read still works.
 */
#include "common/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace kz {
namespace {

// Each byte is its index plus one, so a result shows which bytes were read: start 1, width 2 gives
// 0x0203.
constexpr std::array<std::uint8_t, 9> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteReader, ReadsABigEndianFieldOfTheWidthAHeaderGives) {
    struct Case {
        std::uint64_t start, width, value;
    };
    const Case cases[] = {
        {0, 0, 0},  // nothing read
        {0, 1, 0x01},
        {1, 2, 0x0203},
        {0, 3, 0x010203},
        {5, 4, 0x06070809},  // up to the last byte
        {1, 8, 0x0203040506070809},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + ", width " + std::to_string(c.width));
        ByteReader in(kBytes);
        ASSERT_TRUE(in.seek(c.start));
        const auto v = in.uint_be(c.width);
        ASSERT_TRUE(v) << v.error();
        EXPECT_EQ(*v, c.value);
        EXPECT_EQ(in.position(), c.start + c.width);
    }
}

TEST(ByteReader, RefusesReadsPastTheEndOrWiderThanEightBytesWithoutMoving) {
    ByteReader in(kBytes);
    // Offset 6 of 9 leaves three bytes, so the four-byte reads below fail and the three-byte read
    // at the end succeeds.
    ASSERT_TRUE(in.seek(6));
    const auto past = in.uint_be(4);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "wanted 4 bytes at offset 6, 3 left");
    const auto wide = in.uint_be(9);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "a field of 9 bytes is wider than 8");
    // A huge width must be refused by comparison, before it is used in arithmetic.
    EXPECT_FALSE(in.uint_be(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(in.take(std::numeric_limits<std::uint64_t>::max()));  // no wrap of position + n
    EXPECT_FALSE(in.u32_be());
    EXPECT_EQ(in.position(), 6u);
    EXPECT_EQ(in.uint_be(3).value(), 0x070809u);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(in.uint_be(0).value(), 0u);  // an empty field at the end is still a field
}

}  // namespace
}  // namespace kz
