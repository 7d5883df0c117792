#include "decode/jpeg_encoder.h"

#include <gtest/gtest.h>

#include "decode/jpeg_decoder.h"
#include "jpeg_fixture.h"

namespace kz::decode {
namespace {

using testing::Bytes;

// The first entry (the DC quantiser, 16 in the standard table) of luminance table 0.
int first_luma_quantiser(const Bytes& jpeg) {
    const std::size_t dqt = testing::find_marker(jpeg, 0xDB);
    EXPECT_NE(dqt, 0u);
    EXPECT_EQ(jpeg[dqt + 4] & 0x0F, 0);  // table id 0, 8-bit entries
    return jpeg[dqt + 5];
}

TEST(EncodeJpeg, RejectsBuffersOfTheWrongSize) {
    auto short_buffer = encode_jpeg_rgba8(Bytes(15), 2, 2, 85);
    ASSERT_FALSE(short_buffer);
    EXPECT_EQ(short_buffer.error(), "encode_jpeg_rgba8: 2x2 needs 16 bytes, got 15");
    auto empty = encode_jpeg_rgba8({}, 0, 3, 85);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "encode_jpeg_rgba8: 0x3 needs 0 bytes, got 0");
}

TEST(EncodeJpeg, ClampsQualityOntoTheStandardTables) {
    const Bytes pixels(8 * 8 * 4, 128);
    const struct { std::uint8_t quality; int dc; } cases[] = {
        {85, 5},    // scale 30: (16 * 30 + 50) / 100
        {0, 255},   // quality 1: scale 5000, clamped to 255
        {255, 1},   // quality 100: scale 0, clamped to 1
        {50, 16},   // scale 100: the table itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.quality));
        auto jpeg = encode_jpeg_rgba8(pixels, 8, 8, c.quality);
        ASSERT_TRUE(jpeg) << jpeg.error();
        EXPECT_EQ(first_luma_quantiser(*jpeg), c.dc);
    }
}

TEST(EncodeJpeg, WritesBaselineFullResolutionJfifThatDecodesBack) {
    Bytes pixels(5 * 3 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 255, pixels[i + 3] = 0;  // transparent red
    auto jpeg = encode_jpeg_rgba8(pixels, 5, 3, 85);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
    EXPECT_EQ(std::string(jpeg->begin() + 6, jpeg->begin() + 11), std::string("JFIF\0", 5));
    const std::size_t sof = testing::find_marker(*jpeg, 0xC0);  // baseline frame
    ASSERT_NE(sof, 0u);
    EXPECT_EQ((*jpeg)[sof + 9], 3);  // three components, each sampled 1x1
    for (int c = 0; c < 3; ++c) EXPECT_EQ((*jpeg)[sof + 11 + c * 3], 0x11);
    EXPECT_EQ(testing::find_marker(*jpeg, 0xE1), 0u);  // no EXIF
    EXPECT_EQ(testing::find_marker(*jpeg, 0xE2), 0u);  // no ICC

    auto back = decode_rgba_with_icc(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_GE(back->pixels[0], 250);  // the stored colour survives; alpha is dropped, not composited
    EXPECT_LE(back->pixels[1], 5);
}

TEST(EncodeJpeg, ReportsTheEncodersDimensionLimit) {
    auto wide = encode_jpeg_rgba8(Bytes(70000 * 4), 70000, 1, 85);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "jpeg encode failed: Maximum supported image dimension is 65500 pixels");
}

}  // namespace
}  // namespace kz::decode
