#include "hud/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "hud/number_text.h"
#include "hud/theme.h"

namespace kz::hud {
namespace {

std::array<std::uint8_t, 4> pixel(const Canvas& c, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = c.rgba.data() + (std::size_t{y} * c.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(Canvas, RoundedCornersAreSuperellipsesWithAClampedRadius) {
    // A corner pixel whose centre lies r - 0.5 from the corner's centre is fully covered; one at
    // r + 0.5 is not covered at all.
    EXPECT_FLOAT_EQ(round_rect_coverage(0, 20, 40, 40, 8), 1.0f);
    EXPECT_FLOAT_EQ(round_rect_coverage(-1, 20, 40, 40, 8), 0.0f);
    EXPECT_FLOAT_EQ(round_rect_coverage(0, 0, 40, 40, 0), 1.0f);
    // The superellipse bulges past a circle: the corner pixel of a radius-8 corner at distance
    // (7.5, 7.5) has d = 7.5 x 2^(1/2.2) = 10.25, so coverage is 0; (5.5, 5.5) is partly in.
    EXPECT_FLOAT_EQ(round_rect_coverage(0, 0, 40, 40, 8), 0.0f);
    const float partial = round_rect_coverage(2, 2, 40, 40, 8);
    EXPECT_GT(partial, 0.0f);
    EXPECT_LT(partial, 1.0f);

    const Rgba colour{10, 20, 30, 200};
    const Canvas square = Canvas::create(6, 4, colour, 0);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixel(square, x, y), (std::array<std::uint8_t, 4>{10, 20, 30, 200}));

    // A radius of 100 on a 20 x 12 canvas is drawn as 6: the canvas is a pill.
    const Canvas pill = Canvas::create(20, 12, colour, 100);
    const Canvas three = Canvas::create(20, 12, colour, 6);
    EXPECT_EQ(pill.rgba, three.rgba);
    EXPECT_EQ(pixel(pill, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << "outside the shape stays fully transparent";
    EXPECT_EQ(pixel(pill, 10, 6), (std::array<std::uint8_t, 4>{10, 20, 30, 200}));

    // Every pixel of a tall panel, its straight middle rows included, carries its own coverage.
    const Canvas tall = Canvas::create(31, 57, colour, 9.5f);
    for (std::uint32_t y = 0; y < tall.height; ++y)
        for (std::uint32_t x = 0; x < tall.width; ++x) {
            const float cov = round_rect_coverage(static_cast<int>(x), static_cast<int>(y), 31, 57, 9.5f);
            const auto a = cov <= 0.0f   ? std::uint8_t{0}
                           : cov >= 1.0f ? std::uint8_t{200}
                                         : static_cast<std::uint8_t>(std::min(cov * 200 + 0.5f, 255.0f));
            ASSERT_EQ(pixel(tall, x, y)[3], a) << x << "," << y;
        }
}

TEST(Canvas, BlendsStraightAlphaSourceOver) {
    const struct {
        const char* what;
        Rgba under;
        Rgb source;
        float alpha;
        std::array<std::uint8_t, 4> expect;
    } cases[] = {
        {"onto transparent: the source colour at its alpha", {0, 0, 0, 0}, {200, 100, 50}, 0.5f, {200, 100, 50, 128}},
        {"onto opaque: a mix, still opaque", {0, 0, 0, 255}, {255, 255, 255}, 0.25f, {64, 64, 64, 255}},
        // da = 128 / 255; oa = 0.5 + 0.5 x da = 0.751; red = 0.5 x 255 / oa = 169.8, blue = 0.5 x da x 255 / oa.
        {"onto half-transparent", {0, 0, 255, 128}, {255, 0, 0}, 0.5f, {170, 0, 85, 192}},
        {"zero alpha changes nothing", {1, 2, 3, 4}, {255, 255, 255}, 0.0f, {1, 2, 3, 4}},
        {"full alpha replaces", {1, 2, 3, 4}, {9, 8, 7}, 1.0f, {9, 8, 7, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Canvas canvas = Canvas::create(1, 1, c.under, 0);
        canvas.blend(0, 0, c.source, c.alpha);
        EXPECT_EQ(pixel(canvas, 0, 0), c.expect);
    }
    Canvas canvas = Canvas::create(2, 2, {0, 0, 0, 0}, 0);
    canvas.blend(-1, 0, {255, 255, 255}, 1);
    canvas.blend(0, 2, {255, 255, 255}, 1);
    EXPECT_EQ(canvas.rgba, std::vector<std::uint8_t>(16, 0)) << "pixels outside the canvas are skipped";
}

TEST(Canvas, FillsRoundRectsAndGlyphsWherePlaced) {
    Canvas canvas = Canvas::create(8, 8, {0, 0, 0, 0}, 0);
    canvas.fill_round_rect(-2, 6, 20, 5, {255, 0, 0}, 0, 1.0f);  // runs off two edges
    EXPECT_EQ(pixel(canvas, 0, 6), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(canvas, 7, 7), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(canvas, 7, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    canvas.fill_round_rect(0, 0, 0, 4, {0, 255, 0}, 0, 1.0f);
    EXPECT_EQ(pixel(canvas, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << "an empty rectangle draws nothing";

    // A 2 x 1 glyph with left bearing 1 whose bottom sits 2 above the baseline: pen 2.4, baseline 5
    // puts its top-left at column round(2.4 + 1) = 3, row round(5 - 2 - 1) = 2.
    const std::vector<std::uint8_t> coverage = {255, 51};
    Canvas glyphs = Canvas::create(8, 8, {0, 0, 0, 0}, 0);
    glyphs.blit_glyph({.left = 1, .bottom = 2, .width = 2, .height = 1, .advance = 3}, coverage, 0, 0, {9, 9, 9}, 2.4f,
                      5.0f, 1.0f);
    EXPECT_EQ(pixel(glyphs, 3, 2), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));
    EXPECT_EQ(pixel(glyphs, 4, 2), (std::array<std::uint8_t, 4>{9, 9, 9, 51}));
    EXPECT_EQ(pixel(glyphs, 2, 2)[3], 0);
}

TEST(Theme, PalettesAndPanelOpacity) {
    EXPECT_EQ(Theme::DARK.bg, (Rgba{0, 0, 0, 153}));
    EXPECT_EQ(Theme::DARK.dim, (Rgb{188, 191, 198}));
    EXPECT_EQ(Theme::LIGHT.bg, (Rgba{244, 245, 247, 153}));
    EXPECT_EQ(Theme::LIGHT.faint, (Rgb{145, 148, 155}));
    const struct {
        std::uint8_t percent;
        std::uint8_t alpha;
    } cases[] = {{150, 255}, {100, 255}, {0, 0}, {50, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.percent});
        EXPECT_EQ(Theme::LIGHT.bg_for_opacity(c.percent), (Rgba{244, 245, 247, c.alpha}));
    }
}

TEST(FormatThousands, GroupsDigitsByThreeWithCommas) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {100000, "100,000"},
        {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_thousands(c.value), c.text);
}

}  // namespace
}  // namespace kz::hud
