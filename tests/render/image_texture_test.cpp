/*
 * Exercises the pixel arithmetic behind an image texture on plain byte buffers, with no renderer
 * started. The pattern tests read single pixels through pixel_at and compare them with fixed
 * colours. The rest cover shrinking to a side limit, the choice of shader mode and mip levels, and
 * the check that a buffer holds the bytes its size and format need.
 */
#include "render/image_texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace kz::render {
namespace {

// Rows are packed without padding at 4 bytes a pixel: at width 100, pixel (29, 29) starts at byte
// (29 * 100 + 29) * 4 = 11716. Nothing checks bounds, so x, y and width must fit the buffer.
std::array<std::uint8_t, 4> pixel_at(const std::vector<std::uint8_t>& px, std::uint32_t width, std::uint32_t x,
                                     std::uint32_t y) {
    std::array<std::uint8_t, 4> out;
    std::memcpy(out.data(), px.data() + (std::size_t{y} * width + x) * 4, 4);
    return out;
}

TEST(TestPattern, HasCornerSquaresAndACentreBlock) {
    const auto px = test_pattern(100, 60);
    ASSERT_EQ(px.size(), 100u * 60 * 4);
    using P = std::array<std::uint8_t, 4>;
    // Probes on both sides of an edge pin it: the squares are 30 pixels, half the shorter side, so
    // column 29 is red and column 30 grey. The block takes columns 38 to 62 and rows 23 to 37, 25
    // x 15 pixels around (50, 30).
    const struct {
        const char* what;
        std::uint32_t x, y;
        P colour;
    } cases[] = {
        {"top-left square", 0, 0, {220, 30, 30, 255}},
        {"top-left square, last pixel", 29, 29, {220, 30, 30, 255}},
        {"right of the top-left square", 30, 0, {40, 40, 40, 255}},
        {"top-right square", 70, 0, {30, 200, 30, 255}},
        {"bottom-left square", 0, 59, {40, 80, 230, 255}},
        {"bottom-right square", 99, 30, {230, 210, 30, 255}},
        {"left of the top-right square", 69, 0, {40, 40, 40, 255}},
        {"top-right square, last row", 99, 29, {30, 200, 30, 255}},
        {"block's first pixel", 38, 23, {255, 255, 255, 255}},
        {"block's last pixel", 62, 37, {255, 255, 255, 255}},
        {"left of the block", 37, 23, {40, 40, 40, 255}},
        {"right of the block", 63, 37, {40, 40, 40, 255}},
        {"below the block", 62, 38, {40, 40, 40, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pixel_at(px, 100, c.x, c.y), c.colour);
    }
}

TEST(TestPattern, OnePixelWideHasNoBlock) {
    const auto px = test_pattern(1, 5);
    for (std::uint32_t y = 0; y < 5; ++y)
        EXPECT_EQ(pixel_at(px, 1, 0, y), (std::array<std::uint8_t, 4>{40, 40, 40, 255}));
    EXPECT_TRUE(test_pattern(0, 0).empty());
}

TEST(ClampToMax, BringsTheLargerSideDownToTheLimit) {
    // In the last row the scaled width is 3 * 2 / 7 = 0.86, which must come out as 1.
    const struct {
        std::uint32_t w, h, max;
        Extent want;
    } cases[] = {
        {20000, 10000, 16384, {16384, 8192}},
        {16384, 100, 16384, {16384, 100}},
        {100000, 1, 16384, {16384, 1}},  // the short side never reaches 0
        {3, 7, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(clamped_extent(c.w, c.h, c.max), c.want);
    }
}

TEST(ClampToMax, CopiesNearestPixelsOfEitherFormat) {
    // 4 x 2 pixels, each pixel's bytes all equal to its index; shrunk to 2 x 1.
    for (std::size_t bpp : {4u, 8u}) {
        SCOPED_TRACE(bpp);
        std::vector<std::uint8_t> px(4 * 2 * bpp);
        for (std::size_t i = 0; i < 8; ++i) std::memset(px.data() + i * bpp, static_cast<int>(i), bpp);
        const ClampedPixels out = clamp_to_max(px, 4, 2, 2, bpp);
        EXPECT_TRUE(out.clamped);
        EXPECT_EQ(out.extent, (Extent{2, 1}));
        ASSERT_EQ(out.pixels.size(), 2 * bpp);
        EXPECT_EQ(out.pixels[0], 0);
        EXPECT_EQ(out.pixels[bpp], 2);  // x 1 of 2 takes input x 2
        EXPECT_EQ(out.pixels[2 * bpp - 1], 2);
    }
    // Both sides equal the limit, so no copy is made and small has to outlive same.
    std::vector<std::uint8_t> small(16);
    const ClampedPixels same = clamp_to_max(small, 2, 2, 2, 4);
    EXPECT_FALSE(same.clamped);
    EXPECT_EQ(same.pixels.data(), small.data()) << "unchanged pixels are borrowed";
}

TEST(ImageTexture, ShaderModeAndMipLevelsFollowTheFormat) {
    decode::ColorTransform parametric;
    parametric.mode = decode::TransferMode::Parametric;
    EXPECT_EQ(shader_mode_code(false, decode::ColorTransform::identity()), kModeSrgb);
    EXPECT_EQ(shader_mode_code(false, parametric), kModeParametric);
    EXPECT_EQ(shader_mode_code(true, parametric), kModeLinear);

    // 4000 lies between 2^11 and 2^12, so halving down to one pixel takes 11 steps: 12 levels with
    // the full-size one.
    EXPECT_EQ(mip_level_count(4000, 3000, true, kModeSrgb), 12u);
    EXPECT_EQ(mip_level_count(1, 1, true, kModeSrgb), 1u);
    EXPECT_EQ(mip_level_count(4000, 3000, true, kModeParametric), 1u);
    EXPECT_EQ(mip_level_count(4000, 3000, false, kModeLinear), 1u);
}

TEST(ImageTexture, RejectsPixelsThatDoNotFillTheImage) {
    std::vector<std::uint8_t> px(4 * 4 * 4);
    EXPECT_TRUE(check_image_source({px, 4, 4, false}));
    EXPECT_FALSE(check_image_source({px, 4, 4, true})) << "half floats need twice the bytes";
    EXPECT_FALSE(check_image_source({px, 0, 4, false}));
    // The pixel count, (2^32 - 1)^2, just fits in 64 bits, but 8 times that does not, so a plain
    // 64-bit product cannot give the bytes needed.
    const auto huge = check_image_source({px, 0xffffffffu, 0xffffffffu, true});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(),
              "64 bytes for a 4294967295x4294967295 RGBA16F image of 18446744065119617025 pixels at 8 bytes each");
}

}  // namespace
}  // namespace kz::render
