/*
 * Checks the steps that turn raw pixels into a finished image: size checks, orientation, rotation,
 * shrinking and repacking. The inputs are built so that their content is the evidence:
 * coordinate_image records where each pixel came from, and solid must survive any resampling
 * unchanged. The tests lean on one another, since the rotation test takes its expected results
 * from the orientation function, which is checked against a written-out table. The resampler is
 * compared with reference_resample, a slow and simple second implementation, near the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "decode/downscale.h"
#include "decode/finalize.h"
#include "decode/orientation.h"
#include "decode/pixel_repack.h"
#include "decode/rotate.h"

namespace kz::decode {
namespace {

// width x height RGBA8 pixels whose red and green bytes hold x and y, so a moved pixel shows where it came from.
PixelBuffer coordinate_image(std::uint32_t width, std::uint32_t height) {
    PixelBuffer p(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Coordinates are stored in single bytes, so they stay unique only while both sides
            // are at most 256.
            std::uint8_t* px = &p[(std::size_t{y} * width + x) * 4];
            px[0] = x, px[1] = y, px[2] = 7, px[3] = 255;
        }
    return p;
}

PixelBuffer solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
    PixelBuffer p(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < p.size(); i += 4) std::copy(rgba.begin(), rgba.end(), p.begin() + i);
    return p;
}

// The first case needs its own check: an empty buffer does match 0 x 5 x 4 = 0 bytes, so comparing
// sizes would let it through. The second is one byte short of 2 * 2 * 4 = 16.
TEST(Finalize, RejectsEmptyAndMismatchedBuffers) {
    auto empty = common::finalize_oriented({}, 0, 5, 1, "PNG", std::nullopt, false);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "corrupt image: zero-size image");
    auto short_buffer = common::finalize_oriented(PixelBuffer(15), 2, 2, 1, "PNG", std::nullopt, false);
    ASSERT_FALSE(short_buffer);
    EXPECT_EQ(short_buffer.error().message, "pixel buffer 15 != 2x2x4");
}

// The source size is reported after the turn but before the fit. In the last case 400 x 300 turns
// into 300 x 400, and the box then scales it by min(150 / 300, 1000 / 400) = 0.5 to 150 x 200;
// fitting before the turn would have scaled by 150 / 400 instead. For 1000 x 1 in a 10 x 10 box
// the height works out as 0.01 and is raised to 1.
TEST(Finalize, OrientsFitsAndFillsTheDefaults) {
    const struct {
        const char* what;
        std::uint32_t width, height, orientation;
        std::optional<FitBox> fit;
        std::uint32_t out_w, out_h, source_w, source_h;
    } cases[] = {
        {"orientation 6 swaps the sides", 3, 2, 6, std::nullopt, 2, 3, 2, 3},
        {"orientation 0 keeps them", 3, 2, 0, std::nullopt, 3, 2, 3, 2},
        {"orientation 9 is ignored", 3, 2, 9, std::nullopt, 3, 2, 3, 2},
        {"fit into a square", 4000, 3000, 1, FitBox{1000, 1000}, 1000, 750, 4000, 3000},
        {"never enlarged", 4000, 3000, 1, FitBox{5000, 5000}, 4000, 3000, 4000, 3000},
        {"a 0.05 % reduction is skipped", 2000, 1000, 1, FitBox{1999, 1999}, 2000, 1000, 2000, 1000},
        {"a side never drops to 0", 1000, 1, 1, FitBox{10, 10}, 10, 1, 1000, 1},
        {"a 0x0 box gives 1x1", 40, 30, 1, FitBox{0, 0}, 1, 1, 40, 30},
        {"the fit applies after the turn", 400, 300, 8, FitBox{150, 1000}, 150, 200, 300, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pixels = solid(c.width, c.height, {10, 20, 30, 255});
        // Taken before the move, so that the address can show later whether the same memory came
        // back.
        const auto* before = pixels.data();
        auto image = common::finalize_oriented(std::move(pixels), c.width, c.height, c.orientation, "JPEG", c.fit, true);
        ASSERT_TRUE(image) << image.error().to_string();
        EXPECT_EQ(image->width, c.out_w);
        EXPECT_EQ(image->height, c.out_h);
        EXPECT_EQ(image->source_width, c.source_w);
        EXPECT_EQ(image->source_height, c.source_h);
        EXPECT_EQ(image->pixels.size(), std::size_t{c.out_w} * c.out_h * 4);
        EXPECT_EQ(image->format, "JPEG");
        EXPECT_TRUE(image->preview);
        EXPECT_FALSE(image->note);
        EXPECT_FALSE(image->animation);
        EXPECT_EQ(image->peak, 1.0f);
        EXPECT_EQ(image->color, ColorTransform::identity());
        // Holds only for cases with neither a turn nor a resize. Orientation 9 also leaves the
        // pixels alone, but its address is not checked here.
        if (c.out_w * c.out_h == c.width * c.height && c.orientation < 2) {
            EXPECT_EQ(image->pixels.data(), before);  // handed through without a copy
        }
        EXPECT_EQ(image->pixels[0], 10);  // a solid image stays solid through any resampling
        // The buffer length is a multiple of 4, so the second byte from the end is the blue of the
        // last pixel.
        EXPECT_EQ(image->pixels[image->pixels.size() - 2], 30);
    }
}

// Goes through the output and asks source_of which input pixel belongs at each place; the red and
// green bytes there must name that pixel. The sides differ, 3 and 2, so an orientation that
// forgets to swap them cannot pass.
TEST(Orientation, MapsEveryPixelAsTheExifTableSays) {
    const std::uint32_t W = 3, H = 2;
    const auto src = coordinate_image(W, H);
    // Source (x, y) of output row i, column j for each orientation.
    const auto source_of = [&](std::uint32_t o, std::uint32_t i, std::uint32_t j) -> std::pair<std::uint32_t, std::uint32_t> {
        // For orientation 6 the output's top-left pixel, i = 0 and j = 0, comes from (0, H - 1),
        // the bottom-left of the source: a clockwise quarter turn. The values 0, 1 and 9 fall to
        // the default and leave the image as it was.
        switch (o) {
            case 2: return {W - 1 - j, i};
            case 3: return {W - 1 - j, H - 1 - i};
            case 4: return {j, H - 1 - i};
            case 5: return {i, j};
            case 6: return {i, H - 1 - j};
            case 7: return {W - 1 - i, H - 1 - j};
            case 8: return {W - 1 - i, j};
            default: return {j, i};
        }
    };
    for (std::uint32_t o = 0; o <= 9; ++o) {
        SCOPED_TRACE(o);
        const auto out = orientation::apply_orientation_bytes(src, W, H, o, 4);
        const bool swap = o >= 5 && o <= 8;
        ASSERT_EQ(out.width, swap ? H : W);
        ASSERT_EQ(out.height, swap ? W : H);
        for (std::uint32_t i = 0; i < out.height; ++i)
            for (std::uint32_t j = 0; j < out.width; ++j) {
                const auto [x, y] = source_of(o, i, j);
                EXPECT_EQ(out.pixels[(i * out.width + j) * 4 + 0], x);
                EXPECT_EQ(out.pixels[(i * out.width + j) * 4 + 1], y);
            }
    }
    // Sixteen-byte pixels (four floats) move as one piece.
    PixelBuffer wide(2 * 1 * 16);
    // Bytes 0 to 31 make two 16-byte pixels side by side. Mirroring swaps them whole, so the
    // output starts with 16 and its second pixel with 0; treating them as 4-byte pixels would
    // break them up.
    std::iota(wide.begin(), wide.end(), 0);
    const auto turned = orientation::apply_orientation_bytes(wide, 2, 1, 2, 16);
    EXPECT_EQ(turned.pixels[0], 16);
    EXPECT_EQ(turned.pixels[16], 0);
}

TEST(Rotate, ReducesTheAngleAndTurnsTheRightWay) {
    const auto src = coordinate_image(3, 2);
    // Orientations 6, 8 and 3 are the clockwise, anticlockwise and half turns.
    const auto cw = orientation::apply_orientation_bytes(src, 3, 2, 6, 4).pixels;
    const auto ccw = orientation::apply_orientation_bytes(src, 3, 2, 8, 4).pixels;
    const auto flip = orientation::apply_orientation_bytes(src, 3, 2, 3, 4).pixels;
    // Positive angles turn clockwise, and whole turns drop out: 450 - 360 and -270 + 360 both
    // leave 90.
    const struct { int degrees; PixelBuffer expect; std::uint32_t w; } cases[] = {
        {90, cw, 2}, {450, cw, 2}, {-270, cw, 2}, {-90, ccw, 2}, {270, ccw, 2}, {180, flip, 3}, {-180, flip, 3},
        {360, src, 3}, {0, src, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const auto out = common::rotate_rgba(src, 3, 2, c.degrees);
        EXPECT_EQ(out.pixels, c.expect);
        EXPECT_EQ(out.width, c.w);
    }
    // An image with a zero side comes back as it was given, even though three bytes are not a
    // whole pixel.
    EXPECT_EQ(common::rotate_rgba({1, 2, 3}, 0, 7, 90).pixels, (PixelBuffer{1, 2, 3}));
}

TEST(Downscale, KeepsSolidColourAndDoesNotBleedTransparentPixels) {
    // Left half: transparent "red" (its colour must not leak); right half: opaque blue.
    const std::uint32_t W = 64, H = 16;
    PixelBuffer p(W * H * 4);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* px = &p[(y * W + x) * 4];
            if (x < W / 2) px[0] = 255, px[1] = 0, px[2] = 0, px[3] = 0;
            else px[0] = 0, px[1] = 0, px[2] = 255, px[3] = 255;
        }
    // The scale is min(16 / 64, 16 / 16) = 0.25, which gives 16 x 4. The colour edge then lies
    // between output columns 7 and 8, where the filter mixes both halves.
    auto out = common::downscale_to_fit(p, W, H, 16, 16);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 16u);
    ASSERT_EQ(out->height, 4u);
    for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint8_t* px = &out->pixels[(2 * 16 + x) * 4];
        // A fully transparent pixel has no meaningful colour, so only those with some alpha are
        // held to the limits below.
        if (px[3] == 0) continue;
        SCOPED_TRACE(x);
        EXPECT_LE(px[0], 1);   // no red from the transparent half
        EXPECT_GE(px[2], 254);
    }
    EXPECT_EQ(out->pixels[0 * 4 + 3], 0);
    EXPECT_EQ(out->pixels[15 * 4 + 3], 255);
}

// Each 8 x 8 block holds 32 black and 32 white pixels, so its mean is 127.5. Taking one pixel out
// of every eight would land on the same colour each time and give pure black or pure white.
TEST(Downscale, AveragesTheWholeFootprint) {
    // A one-pixel checkerboard reduced 8:1 must come out as flat mid-grey, not aliased stripes.
    const std::uint32_t W = 800, H = 800;
    PixelBuffer p(W * H * 4);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 255 : 0;
            std::uint8_t* px = &p[(y * W + x) * 4];
            px[0] = px[1] = px[2] = v, px[3] = 255;
        }
    auto out = common::downscale_to_fit(std::move(p), W, H, 100, 100);
    ASSERT_TRUE(out);
    for (std::size_t i = 0; i < out->pixels.size(); i += 4) {
        ASSERT_NEAR(out->pixels[i], 128, 2) << "pixel " << i / 4;
        ASSERT_EQ(out->pixels[i + 3], 255);
    }
}

// A very long axis reduced very far goes through a box average first: the kernel's weights for a
// 1,100,000-pixel axis into 64 would be some 26 MB and take a sine pair each. The result still
// averages each footprint, premultiplied: transparent red rows between opaque blue ones stay out.
TEST(Downscale, AVeryLongStripReducedFarAveragesItsFootprints) {
    // Scaling by 64 / 1,100,000 would leave the width far below one pixel, so it is held at 1.
    // Each output row stands for about 17,188 source rows.
    const std::uint32_t W = 2, H = 1'100'000;
    PixelBuffer ramp(std::size_t{W} * H * 4), stripes(ramp.size(), 0);  // stripes leave bytes unwritten
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* r = &ramp[(std::size_t{y} * W + x) * 4];
            // Climbs evenly from 0 at the top to 255 at the bottom, so the mean of any stretch of
            // rows is known in advance.
            r[0] = r[1] = r[2] = static_cast<std::uint8_t>(std::uint64_t{y} * 256 / H), r[3] = 255;
            std::uint8_t* s = &stripes[(std::size_t{y} * W + x) * 4];
            if (y % 2)
                s[2] = 255, s[3] = 255;
            else
                s[0] = 255, s[3] = 0;
        }
    auto out = common::downscale_to_fit(std::move(ramp), W, H, 64, 64);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 1u);
    ASSERT_EQ(out->height, 64u);
    // Output row y should show the ramp's value at its middle, (y + 0.5) * 4, for example 42 in
    // row 10. Two rows at each end are left out, because a filter wider than one output row is cut
    // off by the image edge there and its average shifts.
    for (std::uint32_t y = 2; y < 62; ++y) {
        ASSERT_NEAR(out->pixels[y * 4], (y + 0.5) * 256 / 64, 3) << "row " << y;
        ASSERT_EQ(out->pixels[y * 4 + 3], 255);
    }
    // Half the rows are opaque, so alpha averages to 127.5. The colour must still be full blue:
    // dividing by alpha undoes the weighting, and the transparent rows add neither red nor
    // darkness.
    auto striped = common::downscale_to_fit(std::move(stripes), W, H, 64, 64);
    ASSERT_TRUE(striped);
    for (std::size_t i = 0; i < striped->pixels.size(); i += 4) {
        ASSERT_EQ(striped->pixels[i], 0) << "pixel " << i / 4;
        ASSERT_EQ(striped->pixels[i + 2], 255);
        ASSERT_NEAR(striped->pixels[i + 3], 128, 1);
    }
}

// Float pixels are not limited to 1.0: a red of 4.0 must come through the resize, not be clipped.
// A box of 30 x 30 scales 300 x 200 by 0.1 to 30 x 20.
TEST(Downscale, FloatPixelsKeepHdrValuesAndSizes) {
    std::vector<float> p(300 * 200 * 4);
    for (std::size_t i = 0; i < p.size(); i += 4) p[i] = 4.0f, p[i + 1] = 0.5f, p[i + 2] = 0.0f, p[i + 3] = 1.0f;
    auto out = common::downscale_rgba_f32_to_fit(p, 300, 200, 30, 30);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 30u);
    EXPECT_EQ(out->height, 20u);
    EXPECT_NEAR(out->pixels[0], 4.0f, 1e-4);
    EXPECT_NEAR(out->pixels[1], 0.5f, 1e-5);
    // A box larger than the image does not enlarge it; the values must be identical, not merely
    // close.
    auto untouched = common::downscale_rgba_f32_to_fit(p, 300, 200, 1000, 1000);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->pixels, p);
}

TEST(Downscale, ReportsABufferOfTheWrongSize) {
    auto bad = common::downscale_to_fit(PixelBuffer(10), 4, 4, 2, 2);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "resize: pixel buffer holds 10 bytes, 4x4 RGBA needs 64");
    // Here the pixels are already a 2 x 2 reduction of a 4 x 4 source. The buffer has to match the
    // reduced size, 16 bytes, while the reported source size stays at 4.
    auto via_finalize = common::finalize_reduced(PixelBuffer(16), 2, 2, 4, 4, 1, "JPEG", FitBox{1, 1},
                                                 false);
    ASSERT_TRUE(via_finalize);
    EXPECT_EQ(via_finalize->width, 1u);
    EXPECT_EQ(via_finalize->source_width, 4u);
}

TEST(PixelRepack, BgraToRgbaChecksTheStride) {
    // The second row has no padding after it, so the buffer is 12 + 8 = 20 bytes rather than 24.
    // That must be accepted: only the pixels of the last row need to be present.
    const PixelBuffer row_padded = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0,  // 2 pixels + 4 padding
                                                  9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(common::bgra_to_rgba_tight(row_padded, 2, 2, 12),
              (PixelBuffer{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
    EXPECT_FALSE(common::bgra_to_rgba_tight(row_padded, 2, 2, 7));   // stride shorter than a row
    EXPECT_FALSE(common::bgra_to_rgba_tight(row_padded, 2, 3, 12));  // rows run past the end
    EXPECT_FALSE(common::bgra_to_rgba_tight(row_padded, 0, 2, 12));
    EXPECT_FALSE(common::bgra_to_rgba_tight(row_padded, 1, 2, SIZE_MAX));  // stride x rows overflows
    // 224 bytes, more than the 76 + 64 = 140 that two rows need at this stride. Surplus bytes are
    // no error, and the output is tight at 128.
    PixelBuffer wide(4 * (16 + 12) * 2);
    EXPECT_EQ(common::bgra_to_rgba_tight(wide, 16, 2, 16 * 4 + 12)->size(), 16u * 4 * 2);
}

TEST(PixelRepack, TransformToQuadrant) {
    EXPECT_EQ(common::transform_to_quadrant(1, 0, 0, 1), 0);
    EXPECT_EQ(common::transform_to_quadrant(0.0005, 1.0, -1.0, 0.0), 90);
    EXPECT_EQ(common::transform_to_quadrant(-1, 0, 0, -1), 180);
    EXPECT_EQ(common::transform_to_quadrant(0, -1, 1, 0), 270);
    EXPECT_FALSE(common::transform_to_quadrant(-1, 0, 0, 1));  // a mirror
    EXPECT_FALSE(common::transform_to_quadrant(0.7071, 0.7071, -0.7071, 0.7071));
}

}  // namespace
}  // namespace kz::decode

namespace kz::decode {
namespace {

// A plain double-precision Lanczos-3 with premultiplied alpha: the oracle for the vectorised resampler.
PixelBuffer reference_resample(const PixelBuffer& src, int sw, int sh, int dw, int dh) {
    // The Lanczos window sinc(x) * sinc(x / 3), zero from 3 outwards. The centre is handled apart
    // because the formula would divide 0 by 0 there.
    const auto lanczos = [](double x) {
        const auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
        return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    // Lists the source positions that feed output position i, with their weights. When shrinking,
    // the kernel is stretched by the ratio so that it covers every source pixel; when enlarging it
    // keeps its own width. Going from 97 to 13, the ratio is about 7.46 and output 0 is centred at
    // 3.73, so its window is cut at the left edge and takes sources 0 to 25.
    const auto weights = [&](int s, int d, int i, std::vector<std::pair<int, double>>& out) {
        const double ratio = double(s) / d, fs = std::max(ratio, 1.0), center = (i + 0.5) * ratio;
        out.clear();
        double sum = 0;
        for (int x = std::max(0, int(std::floor(center - 3 * fs + 0.5))); x < std::min(s, int(std::floor(center + 3 * fs + 0.5))); ++x) {
            out.push_back({x, lanczos((x + 0.5 - center) / fs)});
            sum += out.back().second;
        }
        // Makes the weights add up to 1, also where the edge cuts the window, so that a flat
        // colour stays flat.
        for (auto& w : out) w.second /= sum;
    };
    // Colours are multiplied by alpha before filtering, so a transparent pixel adds nothing to its
    // neighbours.
    std::vector<double> pre(src.size());
    for (std::size_t i = 0; i < src.size(); i += 4)
        for (int c = 0; c < 4; ++c) pre[i + c] = c == 3 ? src[i + 3] : src[i + c] * (src[i + 3] / 255.0);
    // The horizontal pass comes first and leaves dw x sh pixels. They stay unrounded, and values
    // outside 0 to 255 are kept, so the only rounding happens at the very end.
    std::vector<double> mid(std::size_t(dw) * sh * 4);
    std::vector<std::pair<int, double>> w;
    for (int x = 0; x < dw; ++x) {
        weights(sw, dw, x, w);
        for (int y = 0; y < sh; ++y)
            for (auto [sx, wt] : w)
                for (int c = 0; c < 4; ++c) mid[(std::size_t(y) * dw + x) * 4 + c] += wt * pre[(std::size_t(y) * sw + sx) * 4 + c];
    }
    PixelBuffer out(std::size_t(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        weights(sh, dh, y, w);
        for (int x = 0; x < dw; ++x) {
            double v[4] = {};
            for (auto [sy, wt] : w)
                for (int c = 0; c < 4; ++c) v[c] += wt * mid[(std::size_t(sy) * dw + x) * 4 + c];
            // The kernel has negative parts, so a sharp edge can overshoot the range; without the
            // clamp the conversion to a byte could go wrong.
            const double a = std::clamp(v[3], 0.0, 255.0);
            std::uint8_t* p = &out[(std::size_t(y) * dw + x) * 4];
            // Divides the alpha back out. An alpha below 0.5 rounds to 0, so the colour is set to
            // 0 there, which also avoids dividing by zero. Adding 0.5 before the cut to an integer
            // rounds to the nearest level.
            for (int c = 0; c < 3; ++c) p[c] = a < 0.5 ? 0 : std::uint8_t(std::clamp(v[c] * 255 / a, 0.0, 255.0) + 0.5);
            p[3] = std::uint8_t(a + 0.5);
        }
    }
    return out;
}

TEST(Downscale, MatchesAPlainLanczosWithinOneLevel) {
    const struct { int sw, sh, dw, dh; } cases[] = {
        {97, 61, 13, 9},     // odd ratios, few taps
        {320, 240, 50, 37},   // many taps, paired path and tails
        {50, 300, 50, 31},   // one axis untouched
        {33, 7, 5, 6},       // the short side is widened by a small amount
    };
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        PixelBuffer src(std::size_t(c.sw) * c.sh * 4);
        // Uses the top byte of the generator's state, because the low bits of such a generator
        // repeat after very short cycles. The unsigned overflow is intended and well defined.
        for (auto& b : src) b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
        const auto want = reference_resample(src, c.sw, c.sh, c.dw, c.dh);
        auto got = common::resample_rgba8(src, c.sw, c.sh, c.dw, c.dh);
        ASSERT_TRUE(got);
        int worst = 0;
        // The alpha that belongs to byte i sits at i - i % 4 + 3: byte 9, a green, looks at byte
        // 11. Alpha bytes themselves are compared everywhere.
        for (std::size_t i = 0; i < want.size(); ++i) {
            // Colour under near-zero alpha is ill-conditioned; compare it only where alpha is meaningful.
            if (i % 4 != 3 && want[i - i % 4 + 3] < 8) continue;
            worst = std::max(worst, std::abs(int(got->pixels[i]) - int(want[i])));
        }
        // One level leaves room for the last rounding to fall either way between the two
        // implementations.
        EXPECT_LE(worst, 1);
    }
}

}  // namespace
}  // namespace kz::decode
