/*
 * Checks how a subtitle style, whose sizes are ratios, is brought within bounds and turned into
 * pixels. clamped() replaces non-finite numbers, then limits the rest, and leaves colours and the
 * font family alone. to_params() works out the font size from the surface first and scales
 * outline, radius, pad and shadow by it, while the line width follows the surface's width.
 */
#include "engine/subtitle/subtitle_style.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SubtitleStyle, ClampReplacesNonFiniteValuesThenBoundsEveryNumber) {
    // Infinity falls back to the default instead of the nearest bound: an infinite outline gives
    // kTwoPxRatio, while a finite 0.5 gives the upper limit 0.1.
    const struct {
        const char* what;
        // A pointer to member lets one loop set and read back whichever number the case names.
        float SubtitleStyle::*field;
        float in;
        float out;
    } cases[] = {
        {"size nan", &SubtitleStyle::size_pct, kNan, 0.04f},
        {"size 1", &SubtitleStyle::size_pct, 1.0f, 0.17f},
        {"size tiny", &SubtitleStyle::size_pct, 0.0f, 0.01f},
        {"outline inf", &SubtitleStyle::outline_ratio, kInf, kTwoPxRatio},
        {"outline high", &SubtitleStyle::outline_ratio, 0.5f, 0.1f},
        {"radius -inf", &SubtitleStyle::background_radius_ratio, -kInf, 0.22f},
        {"pad 2", &SubtitleStyle::background_pad_ratio, 2.0f, 1.0f},
        {"offset -1", &SubtitleStyle::vertical_offset_pct, -1.0f, -0.5f},
        {"line width 0", &SubtitleStyle::max_line_pct, 0.0f, 0.2f},
        {"spacing 0.5", &SubtitleStyle::line_spacing, 0.5f, 0.8f},
        {"opacity 1.5", &SubtitleStyle::opacity, 1.5f, 1.0f},
        {"opacity nan", &SubtitleStyle::opacity, kNan, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SubtitleStyle style;
        style.*c.field = c.in;
        SubtitleStyle out = style.clamped();
        EXPECT_EQ(out.*c.field, c.out);
        // This also shows that no NaN is left, since a style holding one is not equal to itself.
        EXPECT_EQ(out.clamped(), out);  // clamping a clamped style changes nothing
    }
}

TEST(SubtitleStyle, ClampBoundsTheShadowButKeepsColoursFamilyAndPresence) {
    SubtitleStyle style;
    style.font_family = "   ";
    style.color = {1, 2, 3, 4};
    // One value of each sort: dx is finite and too large, so it stops at its limit; dy is
    // infinite, so it takes its default; blur is negative, so it becomes 0.
    style.shadow = Shadow{.dx_ratio = 1.0f, .dy_ratio = -kInf, .blur_ratio = -1.0f, .color = {9, 8, 7, 6}};
    SubtitleStyle out = style.clamped();
    ASSERT_TRUE(out.shadow);
    EXPECT_EQ(out.shadow->dx_ratio, kFivePxRatio);
    EXPECT_EQ(out.shadow->dy_ratio, kTwoPxRatio);
    EXPECT_EQ(out.shadow->blur_ratio, 0.0f);
    EXPECT_EQ(out.shadow->color, (Rgba{9, 8, 7, 6}));
    // A blank family passes through here unchanged; to_params is what turns it into none.
    EXPECT_EQ(out.font_family, "   ");
    EXPECT_EQ(out.color, (Rgba{1, 2, 3, 4}));
    EXPECT_FALSE(SubtitleStyle{}.clamped().shadow);
}

TEST(SubtitleStyle, EqualityComparesNumbersAsNumbersAndTheShadowWhole) {
    SubtitleStyle a;
    EXPECT_EQ(a, SubtitleStyle(a));
    SubtitleStyle zero = a, negative_zero = a;
    // The two zeros differ in their bits but are equal as numbers, so a bytewise comparison would
    // fail here.
    zero.vertical_offset_pct = 0.0f;
    negative_zero.vertical_offset_pct = -0.0f;
    EXPECT_EQ(zero, negative_zero);
    SubtitleStyle nan = a;
    // Follows the floating-point rule for NaN: an unclamped style can differ from its own copy.
    nan.opacity = kNan;
    EXPECT_NE(nan, nan);

    SubtitleStyle with_shadow = a;
    // A shadow with default values is still not the same as no shadow.
    with_shadow.shadow = Shadow{};
    EXPECT_NE(with_shadow, a);
    SubtitleStyle other_colour = with_shadow;
    other_colour.shadow->color.a = 1;
    EXPECT_NE(other_colour, with_shadow);
}

TEST(SubtitleStyle, ToParamsResolvesTheDefaultStyleOnASquareSurface) {
    // The font is 1000 * 0.04 = 40 px. From it come the radius 40 * 0.22 = 8.8 and the pad 40 *
    // 0.28 = 11.2; the width is 1000 * 0.9 = 900.
    hud::SubtitleParams p = SubtitleStyle{}.to_params(1000, 1000);
    EXPECT_FLOAT_EQ(p.font_px, 40.0f);
    EXPECT_FLOAT_EQ(p.outline_px, 1.6842105f);
    EXPECT_FLOAT_EQ(p.background_radius, 8.8f);
    EXPECT_FLOAT_EQ(p.background_pad, 11.2f);
    EXPECT_FLOAT_EQ(p.max_width, 900.0f);
    EXPECT_FLOAT_EQ(p.line_spacing, 1.2f);
    EXPECT_EQ(p.opacity, 1.0f);
    EXPECT_FALSE(p.shadow);
    EXPECT_FALSE(p.font_family);
    EXPECT_EQ(p.color, (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(p.outline_color, (Rgba{0, 0, 0, 255}));

    // The same arithmetic in 32-bit floats as the rasterizer's own callers use.
    EXPECT_EQ(p.font_px, 1000.0f * 0.04f);
    EXPECT_EQ(p.outline_px, p.font_px * kTwoPxRatio);

    hud::SubtitleParams hd = SubtitleStyle{}.to_params(1920, 1080);
    // 1080 * 0.04 for the font, but 1920 * 0.9 for the line width.
    EXPECT_FLOAT_EQ(hd.font_px, 43.2f);
    EXPECT_FLOAT_EQ(hd.max_width, 1728.0f);
}

TEST(SubtitleStyle, ToParamsKeepsSizesAtLeastOnePixel) {
    // The font would be 10 * 0.04 = 0.4 px and the width 0; both are raised to 1.
    hud::SubtitleParams small = SubtitleStyle{}.to_params(0, 10);
    EXPECT_EQ(small.font_px, 1.0f);
    EXPECT_EQ(small.max_width, 1.0f);
}

TEST(SubtitleStyle, ToParamsScalesTheShadowAndPassesTheFamilyUntrimmed) {
    SubtitleStyle style;
    // At a 40 px font these give -2, 4 and 8 px; the negative offset keeps its sign.
    style.shadow = Shadow{.dx_ratio = -0.05f, .dy_ratio = 0.1f, .blur_ratio = 0.2f, .color = {1, 1, 1, 1}};
    style.font_family = " Noto Sans";
    hud::SubtitleParams p = style.to_params(1000, 1000);
    ASSERT_TRUE(p.shadow);
    EXPECT_EQ(p.shadow->dx, -0.05f * 40.0f);
    EXPECT_EQ(p.shadow->dy, 0.1f * 40.0f);
    EXPECT_EQ(p.shadow->blur, 40.0f * 0.2f);
    EXPECT_EQ(p.shadow->color, (Rgba{1, 1, 1, 1}));
    EXPECT_EQ(p.font_family, " Noto Sans");

    // Only a family made of nothing but whitespace counts as none; the leading space above was
    // kept.
    style.font_family = " \t ";
    EXPECT_FALSE(style.to_params(1000, 1000).font_family);
}

}  // namespace
}  // namespace kz::engine
