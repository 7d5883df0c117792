/*
 * Tests subtitle drawing from its pixel steps up to whole bitmaps. The box blur, the compositing
 * and the outline dilation are compared with slow, direct versions of their formulas, while the
 * rasterizer is judged by size, margin, alpha and reuse of its last bitmap. Rasterizer tests share
 * one instance, so what it keeps passes from one render to the next. A test that needs an earlier
 * picture after another render copies the bitmap first; pointers kept across renders are only
 * compared as addresses.
 */
#include "hud/subtitle_rasterizer.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace kz::hud {
namespace {

using Lines = std::vector<std::string>;

// White text on nothing: no outline, shadow or box, so the bitmap is the text alone.
SubtitleParams plain(float font_px = 40) {
    SubtitleParams p;
    p.font_family = "DejaVu Sans";
    p.font_px = font_px;
    p.color = {255, 255, 255, 255};
    p.max_width = 800;
    p.line_spacing = 1.2f;
    return p;
}

// The rasterizer loads the font configuration once for the whole suite.
SubtitleRasterizer& shared() {
    // Created on first use and kept until the program ends. Its last bitmap survives from test to
    // test, so no test may assume that it starts empty.
    static SubtitleRasterizer r = SubtitleRasterizer::create();
    return r;
}

std::uint8_t alpha(const SubtitleBitmap& b, std::int64_t x, std::int64_t y) {
    // Coordinates outside the bitmap read as transparent, so a test can look up shifted positions
    // without clipping them. The signed 64-bit parameters let negative positions arrive as
    // negative instead of wrapping.
    if (x < 0 || y < 0 || x >= b.width || y >= b.height) return 0;
    return b.rgba[(static_cast<std::size_t>(y) * b.width + static_cast<std::size_t>(x)) * 4 + 3];
}

TEST(SubtitleBoxPass, AveragesTheWindowInsideTheImage) {
    // One row of 5, radius 1: the ends average two samples, the rest three; floors.
    std::vector<std::uint8_t> row = {0, 255, 0, 10, 20};
    subtitle::box_pass(row, 5, 1, 1, true);
    // (0 + 255) / 2 = 127, (0 + 255 + 0) / 3 = 85, (255 + 0 + 10) / 3 = 88, (0 + 10 + 20) / 3 = 10
    // and (10 + 20) / 2 = 15, each rounded down.
    EXPECT_EQ(row, (std::vector<std::uint8_t>{127, 85, 88, 10, 15}));
    // The same down a column.
    std::vector<std::uint8_t> column = {0, 255, 0, 10, 20};
    subtitle::box_pass(column, 1, 5, 1, false);
    EXPECT_EQ(column, (std::vector<std::uint8_t>{127, 85, 88, 10, 15}));

    // Against the plain definition on random masks, radii and shapes (the window reaching past both
    // ends of short lines included).
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        // Radii up to 7 take the narrow path, larger ones the wide one.
        const std::uint32_t w = 1 + rng() % 23, h = 1 + rng() % 9, r = round < 50 ? 1 + rng() % 11 : 120 + rng() % 20;
        const bool horizontal = round % 2 == 0;
        std::vector<std::uint8_t> mask(w * h);
        for (auto& v : mask) v = round % 5 == 0 ? 255 : static_cast<std::uint8_t>(rng());  // all 255: the largest sums
        std::vector<std::uint8_t> expect(mask.size());
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint32_t sum = 0, count = 0;
                // The radius is unsigned and must be made signed before it is negated, or the loop
                // would start at a huge number.
                for (std::int64_t k = -static_cast<std::int64_t>(r); k <= static_cast<std::int64_t>(r); ++k) {
                    const std::int64_t sx = horizontal ? x + k : x, sy = horizontal ? y : y + k;
                    // Samples outside the image are left out of the count as well as the sum, so
                    // edges do not darken. The pixel itself is always inside, so count is never 0.
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    sum += mask[sy * w + sx];
                    ++count;
                }
                expect[y * w + x] = static_cast<std::uint8_t>(sum / count);
            }
        // The pass overwrites its input, which is why the expected values are worked out
        // beforehand.
        subtitle::box_pass(mask, w, h, r, horizontal);
        ASSERT_EQ(mask, expect) << w << "x" << h << " r " << r;
    }
}

TEST(SubtitleOver, PremultipliedSourceOverInIntegers) {
    subtitle::PremulPlanes image(2, 1);
    // One inner list per channel, in the order red, green, blue, alpha: the first pixel is (100,
    // 50, 0, 200) and the second is all 9, under a mask of 0.
    image.planes = {{{100, 9}, {50, 9}, {0, 9}, {200, 9}}};
    const std::vector<std::uint8_t> mask = {128, 0};
    subtitle::over(image, mask, {255, 0, 0, 204});
    // f = floor(204 x 128 / 255) = 102; red = floor(255 x 102 / 255) + floor(100 x 153 / 255) = 102 + 60.
    EXPECT_EQ(image.interleave(), (std::vector<std::uint8_t>{162, 30, 0, 222, 9, 9, 9, 9}));

    subtitle::PremulPlanes untouched(1, 1);
    untouched.planes = {{{1}, {2}, {3}, {4}}};
    // 100 x 1 / 255 rounds down to 0, so even a lit mask pixel leaves the image as it was.
    subtitle::over(untouched, std::vector<std::uint8_t>{1}, {255, 255, 255, 100});  // f = 0
    EXPECT_EQ(untouched.interleave(), (std::vector<std::uint8_t>{1, 2, 3, 4}));

    // Blank stretches are skipped, lit pixels among them are not, wherever they fall.
    subtitle::PremulPlanes sparse(200, 1);
    sparse.planes[3].assign(200, 40);
    std::vector<std::uint8_t> dots(200, 0);
    // 63 and 64 are neighbours across a multiple of 64, 130 stands alone, and 199 is the very last
    // pixel, so both block borders and the tail of the row are tried.
    dots[63] = dots[64] = dots[130] = dots[199] = 255;
    subtitle::over(sparse, dots, {255, 255, 255, 255});
    for (int i = 0; i < 200; ++i) EXPECT_EQ(sparse.planes[3][i], dots[i] ? 255 : 40) << i;

    // Against the plain definition for every mask value over a few backgrounds and colours.
    for (const Rgba colour : {Rgba{255, 255, 255, 255}, Rgba{13, 200, 77, 140}, Rgba{0, 0, 0, 1}}) {
        subtitle::PremulPlanes all(256, 1);
        std::vector<std::uint8_t> ramp(256);
        for (int i = 0; i < 256; ++i) {
            ramp[i] = static_cast<std::uint8_t>(i);
            // Red stays at or below 127 and alpha at or above 128, so the background is valid
            // premultiplied colour.
            all.planes[0][i] = static_cast<std::uint8_t>(i / 2);
            all.planes[3][i] = static_cast<std::uint8_t>(std::max(i, 128));
        }
        const auto before = all.planes;
        subtitle::over(all, ramp, colour);
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t f = colour.a * static_cast<std::uint32_t>(i) / 255;
            if (f == 0) {
                ASSERT_EQ(all.planes[0][i], before[0][i]);
                continue;
            }
            // Source and background are divided and rounded down separately, then added; dividing
            // the sum once could give a result one higher.
            ASSERT_EQ(all.planes[0][i], std::min<std::uint32_t>(colour.r * f / 255 + before[0][i] * (255 - f) / 255, 255));
            ASSERT_EQ(all.planes[3][i], std::min<std::uint32_t>(f + before[3][i] * (255 - f) / 255, 255));
        }
    }
}

TEST(SubtitleOutline, DilatesOverADiscOfTheWidth) {
    // One lit pixel in the middle of 7 x 7, outline 1.5: radius-2 kernel holding the offsets within
    // 1.5 (the diagonal neighbours at 1.41 in, (2, 0) and (2, 1) out).
    std::vector<std::uint8_t> mask(49, 0);
    mask[3 * 7 + 3] = 200;
    const auto out = subtitle::dilate(mask, 7, 7, 1.5f);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const int dx = x - 3, dy = y - 3;
            // The lit value is 200, not 255, so the test also shows that dilation spreads the
            // mask's own value instead of a full one.
            const bool in = std::sqrt(static_cast<float>(dx * dx + dy * dy)) <= 1.5f;
            EXPECT_EQ(out[y * 7 + x], in ? 200 : 0) << dx << "," << dy;
        }
    // Against the plain definition on a random mask and a few widths.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> noise(31 * 17);
    // About one pixel in seven is lit, which leaves dark gaps where the edge of the disc can be
    // seen.
    for (auto& v : noise) v = rng() % 7 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
    // A width of 0.5 reaches only the pixel itself, so the mask must come back unchanged. At 2.2
    // the offset (2, 0) is in while (2, 1), at 2.236, is out.
    for (float radius : {0.5f, 1.0f, 2.2f, 3.0f, 4.7f}) {
        const auto got = subtitle::dilate(noise, 31, 17, radius);
        const int r = static_cast<int>(std::ceil(radius));
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 31; ++x) {
                std::uint8_t m = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i)
                        if (std::sqrt(static_cast<float>(i * i + j * j)) <= radius && x + i >= 0 && x + i < 31 &&
                            y + j >= 0 && y + j < 17)
                            m = std::max(m, noise[(y + j) * 31 + x + i]);
                ASSERT_EQ(got[y * 31 + x], m) << radius << " at " << x << "," << y;
            }
    }
}

TEST(SubtitleRasterizer, CentresLinesAndKeepsOneBitmap) {
    SubtitleRasterizer& r = shared();
    SubtitleParams p = plain();
    const SubtitleBitmap* two = r.render(Lines{"A", "B"}, p);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->pad, 0u);
    EXPECT_EQ(two->height, static_cast<std::uint32_t>(std::ceil(40 * 1.2f * 2)));
    // Both letters are about as wide, so each line's ink spans about the same columns.
    auto ink = [&](std::uint32_t y0, std::uint32_t y1) {
        // Starts as an empty span, with the left end at the far right, so the first lit pixel sets
        // both ends.
        std::pair<std::uint32_t, std::uint32_t> span{two->width, 0};
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = 0; x < two->width; ++x)
                if (alpha(*two, x, y) > 0) span = {std::min(span.first, x), std::max(span.second, x)};
        return span;
    };
    const auto top = ink(0, two->height / 2), bottom = ink(two->height / 2, two->height);
    // Left plus right is twice the centre, so a tolerance of 4 lets the two centres differ by 2
    // pixels.
    EXPECT_NEAR(static_cast<int>(top.first + top.second), static_cast<int>(bottom.first + bottom.second), 4);
    for (std::size_t i = 0; i < two->rgba.size(); i += 4)
        ASSERT_LE(two->rgba[i], two->rgba[i + 3]) << "premultiplied: no channel above alpha";

    const std::uint8_t* kept = two->rgba.data();
    EXPECT_EQ(r.render(Lines{"A", "B"}, p)->rgba.data(), kept) << "the same lines and style: the kept bitmap";
    EXPECT_EQ(r.render(Lines{"A\nB"}, p)->rgba.data(), kept) << "the joined text is the key: one line with a break is equal";
    EXPECT_NE(r.render(Lines{"A", "C"}, p)->rgba.data(), kept);
    // Drawing "C" replaced the kept bitmap, so a new address has to be taken before the opacity
    // change is tested.
    const std::uint8_t* joined = r.render(Lines{"A", "B"}, p)->rgba.data();
    p.opacity = 0.91f;
    EXPECT_NE(r.render(Lines{"A", "B"}, p)->rgba.data(), joined) << "any field change draws again";

    EXPECT_EQ(r.render(Lines{" ", "\t\u00A0\u3000"}, p), nullptr) << "Unicode white space is blank too";
    const auto* fresh = r.render(Lines{"A", "B"}, p);
    ASSERT_NE(fresh, nullptr);
    // NaN is unequal to any stored size, so the bitmap kept from the line above cannot be returned
    // by mistake.
    p.font_px = NAN;
    EXPECT_EQ(r.render(Lines{"A", "B"}, p), nullptr) << "a NaN never matches and draws nothing";
}

TEST(SubtitleRasterizer, MarginsFollowOutlineBoxAndShadow) {
    SubtitleRasterizer& r = shared();
    SubtitleParams p = plain();
    p.outline_px = 2.5f;
    p.background_pad = 9;  // no box (alpha 0): the pad does not count
    // ceil(2.5) = 3.
    EXPECT_EQ(r.render(Lines{"Hi"}, p)->pad, 3u);
    p.background = {0, 0, 0, 128};
    // The larger of outline and box padding counts, not their sum: 9, not 12.
    EXPECT_EQ(r.render(Lines{"Hi"}, p)->pad, 9u);
    p.shadow = SubtitleShadowParams{.dx = -1, .dy = 2.5f, .blur = 1.25f, .color = {0, 0, 0, 255}};
    EXPECT_EQ(r.render(Lines{"Hi"}, p)->pad, 14u);  // ceil(9 + 2 x 1.25 + 2.5)

    // The box pads the text by p left and right and p / 2 above and below.
    SubtitleParams boxed = plain();
    boxed.background = {0, 0, 255, 255};
    boxed.background_pad = 10;
    const SubtitleBitmap* b = r.render(Lines{"Hi"}, boxed);
    ASSERT_NE(b, nullptr);
    // The box reaches the left edge but stops short of the top: with a margin of 10 and only 5
    // above the text, rows 0 to 4 stay clear and row 5 is the first filled one.
    EXPECT_EQ(alpha(*b, 0, b->height / 2), 255);
    EXPECT_EQ(alpha(*b, b->width / 2, 0), 0);
    EXPECT_EQ(alpha(*b, b->width / 2, 5), 255);
}

TEST(SubtitleRasterizer, ShadowIsBlurredThenShiftedByWholePixels) {
    SubtitleRasterizer& r = shared();
    const SubtitleParams text = plain();
    // Copied, because the renders in the loop replace the rasterizer's bitmap.
    const SubtitleBitmap base = *r.render(Lines{"Ok"}, text);

    const struct {
        const char* what;
        float dx, dy, blur;
        // The expected shift is the offset with its fraction cut off: -1.9 gives -1 and -3.7 gives
        // -3, where rounding down would give -2 and -4.
        int sx, sy;
    } cases[] = {
        {"offset (2.9, -1.9) shifts by (2, -1)", 2.9f, -1.9f, 0.0f, 2, -1},
        {"blur 0.4 rounds to 0: shifted only", 2.9f, -1.9f, 0.4f, 2, -1},
        {"negative offsets truncate toward zero", -3.7f, 0.5f, 0.0f, -3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SubtitleParams p = text;
        // The shadow must still be cut from the glyph shapes although the text is invisible. Being
        // opaque white, it carries the same alpha as the plain text.
        p.color = {0, 0, 0, 0};  // only the shadow shows
        p.shadow = SubtitleShadowParams{.dx = c.dx, .dy = c.dy, .blur = c.blur, .color = {255, 255, 255, 255}};
        const SubtitleBitmap* s = r.render(Lines{"Ok"}, p);
        ASSERT_NE(s, nullptr);
        const auto m = static_cast<std::int64_t>(s->pad);
        EXPECT_EQ(s->width, base.width + 2 * s->pad);
        for (std::int64_t y = 0; y < base.height; ++y)
            for (std::int64_t x = 0; x < base.width; ++x)
                ASSERT_EQ(alpha(*s, x + m + c.sx, y + m + c.sy), alpha(base, x, y)) << x << "," << y;
    }
    // Blur 1.5 rounds to 2 and spreads the shadow past the glyphs' own pixels.
    SubtitleParams p = text;
    p.color = {0, 0, 0, 0};
    p.shadow = SubtitleShadowParams{.dx = 0, .dy = 0, .blur = 1.5f, .color = {255, 255, 255, 255}};
    const SubtitleBitmap* blurred = r.render(Lines{"Ok"}, p);
    std::size_t lit_base = 0, lit_blur = 0;
    for (std::size_t i = 3; i < base.rgba.size(); i += 4) lit_base += base.rgba[i] > 0;
    for (std::size_t i = 3; i < blurred->rgba.size(); i += 4) lit_blur += blurred->rgba[i] > 0;
    EXPECT_GT(lit_blur, lit_base);
}

TEST(SubtitleRasterizer, OpacityScalesEveryByte) {
    SubtitleRasterizer& r = shared();
    SubtitleParams p = plain();
    p.outline_px = 2;
    p.outline_color = {0, 0, 0, 255};
    const SubtitleBitmap full = *r.render(Lines{"Fade"}, p);
    p.opacity = 0;
    const SubtitleBitmap* none = r.render(Lines{"Fade"}, p);
    // Zero opacity still yields a bitmap of full size, all zero, unlike blank text, which yields
    // nullptr.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->width, full.width);
    EXPECT_EQ(none->height, full.height);
    EXPECT_EQ(none->rgba, std::vector<std::uint8_t>(full.rgba.size(), 0));
    p.opacity = 0.5f;  // o8 = 128
    const SubtitleBitmap* half = r.render(Lines{"Fade"}, p);
    // Colour and alpha bytes are scaled alike, which keeps the result premultiplied. A byte of 200
    // becomes (25600 + 127) / 255 = 100, and 255 becomes 128.
    for (std::size_t i = 0; i < full.rgba.size(); ++i)
        ASSERT_EQ(half->rgba[i], (full.rgba[i] * 128u + 127) / 255);
}

TEST(SubtitleRasterizer, RefusesBitmapsPastTheSideLimitAndKeepsTheLastOne) {
    SubtitleRasterizer& r = shared();
    const SubtitleParams p = plain(100);
    const std::uint8_t* kept = r.render(Lines{"kept"}, p)->rgba.data();
    // 150 lines of 120 pixels: 18000 high.
    const Lines many(150, "x");
    EXPECT_EQ(r.render(many, p), nullptr);
    // A refused render leaves the earlier bitmap in place, so asking for the old text again
    // returns the same address.
    EXPECT_EQ(r.render(Lines{"kept"}, p)->rgba.data(), kept);
    // One word far wider than the wrap width breaks between characters instead of growing.
    SubtitleParams narrow = plain();
    narrow.max_width = 100;
    const SubtitleBitmap* broken = r.render(Lines{std::string(30, 'w')}, narrow);
    ASSERT_NE(broken, nullptr);
    // There is no margin here, so the bitmap may not be wider than the wrap width itself; the
    // height then shows that the word took more than five lines.
    EXPECT_LE(broken->width, 100u);
    EXPECT_GT(broken->height, static_cast<std::uint32_t>(40 * 1.2f * 5));
}

TEST(SubtitleRasterizer, ShapesOtherScriptsAndSurvivesBrokenText) {
    SubtitleRasterizer& r = shared();
    const SubtitleParams p = plain();
    // Hebrew and Arabic need right-to-left layout. The rest are bytes that are not valid UTF-8, a
    // letter under three stacked accents, and a right-to-left override character before plain
    // letters.
    for (const char* text : {"שלום עולם", "مرحبا بالعالم", "a\xFF\xFE b", "e\xCC\x81\xCC\x81\xCC\x81", "\xE2\x80\xAE abc"}) {
        SCOPED_TRACE(text);
        const SubtitleBitmap* b = r.render(Lines{text}, p);
        ASSERT_NE(b, nullptr);
        // A width above 10 shows that something was laid out, not just that a bitmap came back.
        EXPECT_GT(b->width, 10u);
    }
    // An unknown family falls back to the default sans-serif.
    SubtitleParams unknown = p;
    unknown.font_family = "No Such Family 12345";
    EXPECT_NE(r.render(Lines{"fallback"}, unknown), nullptr);
}

}  // namespace
}  // namespace kz::hud
