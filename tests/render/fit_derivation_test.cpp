/*
 * Checks how a smaller copy of an image, the fit, is derived from one level of its mip chain. The
 * first tests need no GPU: they pin the fit's size, the level read and the Lanczos weight tables.
 * The fixture tests then upload pictures into ring slots, derive into other slots, read the
 * textures back and compare them with CPU versions of the same filters. Each CPU version starts
 * from the level the GPU really holds, so a failure points at one step and not at those before it.
 * A ring must be reserved before an upload, and a source needs its mips before a fit can be
 * derived from it.
 */
#include "render/fit_derivation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "render/gl_api.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "render/gl_derive_fit.h"
#include "render_fixture.h"

namespace kz::render {
namespace {

using testing_support::capture_trace;
using testing_support::captured_trace;
using testing_support::Rgba;
using testing_support::solid_rgba8;

// Encoded sRGB to linear light and back, in double precision so that the references add little
// rounding of their own. l2s clamps first, because Lanczos weights can push a sum below 0 or above
// 1.
double s2l(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double l2s(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

TEST(FitDerivation, FitSizeAndTheLevelItReads) {
    const struct {
        const char* what;
        std::uint32_t sw, sh, levels, bw, bh;
        std::int32_t bias;
        std::uint32_t fw, fh, level;
    } cases[] = {
        {"4000 x 3000 into 1000 x 1000 reads one level finer than level 2", 4000, 3000, 12, 1000, 1000, -1, 1000, 750,
         1},
        {"bias 0 reads the smallest covering level", 4000, 3000, 12, 1000, 1000, 0, 1000, 750, 2},
        {"bias 1 reads a level below the fit", 4000, 3000, 12, 1000, 1000, 1, 1000, 750, 3},
        {"bias -2 stops at level 0", 4000, 3000, 12, 1000, 1000, -2, 1000, 750, 0},
        {"a 0.075 % reduction keeps the image", 4000, 3000, 12, 3997, 3000, -1, 4000, 3000, 0},
        {"never enlarged", 640, 480, 10, 1920, 1080, -1, 640, 480, 0},
        {"halves round away from zero", 10, 5, 4, 3, 3, 0, 3, 2, 1},
        {"a side never reaches 0", 10000, 1, 14, 100, 100, -1, 100, 1, 5},
        {"a bias past the chain stops at its last level", 8, 8, 4, 1, 1, 1, 1, 1, 3},
    };
    // The first row, traced: 4000 x 3000 into 1000 x 1000 scales by 1/4 to 1000 x 750, which is
    // exactly level 2, and bias -1 steps back to level 1. For 10000 x 1 the fit is 100 x 1; level
    // 6 is 156 wide and level 7 only 78, so 6 is the smallest that covers it and the bias gives 5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [fw, fh] = contain_dims(c.sw, c.sh, c.bw, c.bh);
        EXPECT_EQ(fw, c.fw);
        EXPECT_EQ(fh, c.fh);
        EXPECT_EQ(select_derive_mip(c.sw, c.sh, c.levels, fw, fh, c.bias), c.level);
    }
    // Without a chain there is no last level to stop at; the answer must still be 0, even with a
    // bias that asks for a coarser one.
    EXPECT_EQ(select_derive_mip(4000, 3000, 0, 1000, 750, 1), 0u) << "no levels";
}

// Halving with 3 lobes stretches the kernel to a radius of 3 x 2 = 6 source samples, hence 2 x 6 +
// 1 = 13 taps. Output i is centred at (i + 0.5) x 2 - 0.5 and its first tap is the first sample
// within the radius: output 999 has centre 1998.5, less 6 is 1992.5, so it starts at 1993. Starts
// may be negative, and whoever applies the kernel clamps them to the image.
TEST(FitDerivation, LanczosKernelOfOneAxis) {
    const auto k = lanczos_axis_kernel(2000, 1000, 3);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->taps, 13u);
    EXPECT_EQ(k->out_len, 1000u);
    ASSERT_EQ(k->starts.size(), 1000u);
    ASSERT_EQ(k->weights.size(), 13000u);
    EXPECT_EQ(k->starts[0], -5) << "centre 0.5, radius 6";
    EXPECT_EQ(k->starts[1], -3);
    EXPECT_EQ(k->starts[999], 1993);
    // The weights lie 13 to an output, one output after another. At a ratio of exactly 2 each
    // centre falls halfway between two samples, so the same tap positions can be checked at the
    // first, a middle and the last output.
    for (std::size_t i : {0u, 500u, 999u}) {
        const float* w = k->weights.data() + i * 13;
        EXPECT_NEAR(std::accumulate(w, w + 13, 0.0), 1.0, 1e-5) << "output " << i;
        // Taps 5 and 6 sit 0.25 either side of the centre (in source samples / 2); the last is 3.25 out.
        EXPECT_FLOAT_EQ(w[5], w[6]);
        EXPECT_GT(w[5], 0.2f);
        EXPECT_EQ(w[12], 0.0f);
        EXPECT_LT(w[3], 0.0f) << "1.25 out: the negative lobe";
    }

    const auto up = lanczos_axis_kernel(1000, 2000, 2);  // enlarging: support stays 1
    ASSERT_TRUE(up);
    EXPECT_EQ(up->taps, 5u);
    EXPECT_EQ(up->starts[0], -2);  // centre -0.25
    // The ratio need not be whole: 6000 / 1920 = 3.125, the kernel spans 2 x 3 x 3.125 = 18.75
    // samples, and rounding up and adding one gives 20 taps.
    EXPECT_EQ(lanczos_taps(6000, 1920, 3), 20u);
    EXPECT_FALSE(lanczos_axis_kernel(0, 10, 3));
    EXPECT_FALSE(lanczos_axis_kernel(10, 0, 3));
}

// Straight-alpha RGBA8 with smooth colour, a few transparent texels and some half-transparent ones.
std::vector<std::uint8_t> test_image(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
            // The ramp reaches 255 at the last column; the max keeps a picture one texel wide from
            // dividing by zero.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1u));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1u));
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
            // Transparent texels keep their colour, so a filter that forgets to weight by alpha
            // gives a visibly different result. For example (0, 0) has alpha 0, (1, 0) has 128 and
            // (1, 1) has 255.
            p[3] = (x + y) % 5 == 0 ? 0 : (x * y) % 3 == 0 ? 128 : 255;
        }
    return px;
}

// Gives each GPU test an empty ring of slots 0 to 3; the refusal test relies on 4 being the first
// index beyond it.
class MipAndDeriveTest : public testing_support::RendererFixture {
protected:
    void SetUp() override {
        start(32, 32);
        r_->reserve_ring(4, 32, 32);
    }
    // A level of a texture as RGBA floats, row 0 first.
    std::vector<float> read_level(std::uint32_t texture, std::uint32_t level, std::uint32_t w, std::uint32_t h) {
        // The GL calls below act on whichever context is current, so the host's must be made
        // current first.
        EXPECT_TRUE(host_->make_current());
        glBindTexture(GL_TEXTURE_2D, texture);
        GLint real_w = 0, real_h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, static_cast<GLint>(level), GL_TEXTURE_WIDTH, &real_w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, static_cast<GLint>(level), GL_TEXTURE_HEIGHT, &real_h);
        EXPECT_EQ(real_w, static_cast<GLint>(w));
        EXPECT_EQ(real_h, static_cast<GLint>(h));
        std::vector<float> out(std::size_t{w} * h * 4);
        // glGetTexImage writes as many texels as the level really has, so a level larger than
        // expected would overrun the buffer. On a mismatch the checks above have already failed
        // and the result stays all zeros.
        if (real_w == static_cast<GLint>(w) && real_h == static_cast<GLint>(h)) {
            // The pack alignment is context state that other code may have changed. A row of RGBA
            // floats is a multiple of 16 bytes, so 4 adds no padding at any width.
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glGetTexImage(GL_TEXTURE_2D, static_cast<GLint>(level), GL_RGBA, GL_FLOAT, out.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
    SlotIdentity id(std::size_t item, RepKind rep = RepKind::Original) { return {item, 1, rep}; }
};

// Each level, from the level above as the GPU holds it: 2 x 2 texels (clamped at odd edges), colour
// averaged in linear light weighted by alpha, alpha averaged.
std::vector<float> reference_level(const std::vector<float>& above, std::uint32_t aw, std::uint32_t ah, bool srgb) {
    // Sides halve rounding down but stop at 1. From 13 columns come 6, the last of them reading
    // columns 10 and 11; from 3 x 1 comes 1 x 1, where the clamp below makes both rows read row 0.
    const std::uint32_t w = std::max(aw / 2, 1u), h = std::max(ah / 2, 1u);
    std::vector<float> out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            double c[3] = {0, 0, 0}, a = 0;
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const float* t =
                        above.data() +
                        (std::size_t{std::min(2 * y + dy, ah - 1)} * aw + std::min(2 * x + dx, aw - 1)) * 4;
                    for (int k = 0; k < 3; ++k) c[k] += (srgb ? s2l(t[k]) : t[k]) * t[3];
                    a += t[3];
                }
            float* o = out.data() + (std::size_t{y} * w + x) * 4;
            for (int k = 0; k < 3; ++k) {
                // Dividing by the summed alpha undoes the weighting: one opaque texel among three
                // transparent ones keeps its exact colour and gets alpha 0.25. Four transparent
                // texels have no colour to average and give black.
                const double v = a > 0 ? c[k] / a : 0;
                o[k] = static_cast<float>(srgb ? l2s(v) : v);
            }
            o[3] = static_cast<float>(a / 4);
        }
    return out;
}

TEST_F(MipAndDeriveTest, MipLevelsAverageInLinearLightWeightedByAlpha) {
    const auto px8 = test_image(13, 6);
    std::vector<std::uint8_t> half(std::size_t{13} * 6 * 8);
    for (std::size_t i = 0; i < 13 * 6 * 4; ++i) {
        // Colours are scaled up to 3.0 so that a mip pass that clamps to 1 would fail; alpha stays
        // within 0 to 1.
        const _Float16 v = static_cast<_Float16>(px8[i] / 255.0f * ((i % 4) == 3 ? 1.0f : 3.0f));
        std::memcpy(half.data() + i * 2, &v, 2);
    }
    const struct {
        const char* what;
        std::span<const std::uint8_t> px;
        bool is_float;
        double tolerance;
    } cases[] = {{"sRGB RGBA8", px8, false, 1.01 / 255}, {"linear RGBA16F", half, true, 0.004}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(r_->upload_slot(0, c.px, 13, 6, {}, c.is_float, 1.0f, true, id(1)));
        const auto info = r_->slot_info(0);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->levels, 4u) << "13 x 6: levels of 13, 6, 3 and 1 columns";
        std::uint32_t w = 13, h = 6;
        auto above = read_level(info->texture, 0, w, h);
        for (std::uint32_t level = 1; level < 4; ++level) {
            SCOPED_TRACE(level);
            // Must come before w and h are halved, since the reference needs the size of the level
            // above.
            const auto expected = reference_level(above, w, h, !c.is_float);
            w = std::max(w / 2, 1u);
            h = std::max(h / 2, 1u);
            const auto got = read_level(info->texture, level, w, h);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], c.tolerance) << "texel " << i / 4 << " channel " << i % 4;
            // The next level is checked against what the GPU stored, not against the reference, so
            // rounding does not pile up down the chain.
            above = got;
        }
    }
}

TEST_F(MipAndDeriveTest, SomeImagesGetOneLevel) {
    decode::ColorTransform parametric;
    parametric.mode = decode::TransferMode::Parametric;
    const auto one = solid_rgba8(1, 1, {1, 2, 3, 255});
    const auto px = solid_rgba8(8, 8, {1, 2, 3, 255});
    const struct {
        const char* what;
        std::span<const std::uint8_t> px;
        std::uint32_t side;
        decode::ColorTransform colour;
        bool mips;
        std::uint32_t levels;
    } cases[] = {
        {"1 x 1", one, 1, {}, true, 1},
        {"parametric 8-bit", px, 8, parametric, true, 1},
        {"mips not asked for", px, 8, {}, false, 1},
        {"8 x 8 with mips", px, 8, {}, true, 4},
    };
    // The last case is the control: the parametric and the no-mips cases each differ from it in
    // one input, so that input alone must be what leaves them with one level.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(r_->upload_slot(1, c.px, c.side, c.side, c.colour, false, 1.0f, c.mips, id(1)));
        EXPECT_EQ(r_->slot_info(1)->levels, c.levels);
    }
}

// The derivation as a CPU program over the level the GPU read, to check the shaders against the kernels.
std::vector<double> reference_derive(const std::vector<float>& level, std::uint32_t lw, std::uint32_t lh,
                                     std::uint32_t fw, std::uint32_t fh, std::uint32_t lobes) {
    // Rows first, then columns, through an intermediate of fit width x level height. It holds
    // linear colour multiplied by alpha, unclamped, so overshoot from the first pass still counts
    // in the second. All four lengths must be above 0, as the kernels are dereferenced unchecked.
    const auto kx = *lanczos_axis_kernel(lw, fw, lobes);
    const auto ky = *lanczos_axis_kernel(lh, fh, lobes);
    std::vector<double> mid(std::size_t{fw} * lh * 4);
    for (std::uint32_t y = 0; y < lh; ++y)
        for (std::uint32_t x = 0; x < fw; ++x)
            for (std::uint32_t t = 0; t < kx.taps; ++t) {
                const double w = kx.weights[x * kx.taps + t];
                // Taps beyond an edge repeat the edge texel. The sum is signed 64-bit because
                // starts can be negative, and adding an unsigned tap index to them would wrap.
                const auto sx = std::clamp<std::int64_t>(kx.starts[x] + std::int64_t{t}, 0, lw - 1);
                const float* s = level.data() + (std::size_t{y} * lw + sx) * 4;
                double* m = mid.data() + (std::size_t{y} * fw + x) * 4;
                for (int k = 0; k < 3; ++k) m[k] += s2l(s[k]) * s[3] * w;
                m[3] += s[3] * w;
            }
    std::vector<double> out(std::size_t{fw} * fh * 4);
    for (std::uint32_t y = 0; y < fh; ++y)
        for (std::uint32_t x = 0; x < fw; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::uint32_t t = 0; t < ky.taps; ++t) {
                const auto sy =
                    static_cast<std::size_t>(std::clamp<std::int64_t>(ky.starts[y] + std::int64_t{t}, 0, lh - 1));
                for (int k = 0; k < 4; ++k) acc[k] += mid[(sy * fw + x) * 4 + k] * ky.weights[y * ky.taps + t];
            }
            double* o = out.data() + (std::size_t{y} * fw + x) * 4;
            // Alpha can come out at or just below zero under the negative lobes, where dividing
            // would blow the colour up, so such texels become black. The division uses the
            // unclamped alpha, the same scale the colour was summed in; only the stored alpha is
            // clamped.
            for (int k = 0; k < 3; ++k) o[k] = l2s(acc[3] > 0.0001 ? acc[k] / acc[3] : 0);
            o[3] = std::clamp(acc[3], 0.0, 1.0);
        }
    return out;
}

TEST_F(MipAndDeriveTest, DerivesAFitFromTheChosenLevel) {
    const auto px = test_image(64, 48);
    ASSERT_TRUE(r_->upload_slot(0, px, 64, 48, {}, false, 1.0f, true, id(5)));
    const auto source = *r_->slot_info(0);
    const struct {
        std::int32_t bias;
        std::uint32_t lobes, level;
    } cases[] = {{-1, 3, 0}, {0, 2, 1}};
    // 64 x 48 into 20 x 20 scales by 0.3125 to 20 x 15. Level 1, 32 x 24, is the smallest that
    // covers this, so bias 0 reads it and bias -1 reads level 0. Both cases derive into slot 2,
    // the second over the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bias);
        const auto fit = r_->derive_fit(0, 2, 20, 20, c.lobes, c.bias, id(5, RepKind::Fit));
        ASSERT_TRUE(fit);
        EXPECT_EQ(*fit, (DerivedFit{20 * 15 * 4, 20, 15}));
        const auto info = r_->slot_info(2);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->identity, id(5, RepKind::Fit));
        EXPECT_EQ((Size2{info->width, info->height}), (Size2{20, 15}));
        EXPECT_EQ(info->levels, 1u);
        EXPECT_FALSE(info->is_float);
        EXPECT_EQ(info->mode_code, 0.0f);

        const std::uint32_t lw = 64 >> c.level, lh = 48 >> c.level;
        const auto expected = reference_derive(read_level(source.texture, c.level, lw, lh), lw, lh, 20, 15, c.lobes);
        const auto got = read_level(info->texture, 0, 20, 15);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 2.5 / 255) << "texel " << i / 4 << " channel " << i % 4;
    }
    ASSERT_TRUE(r_->present_slot(2, id(5, RepKind::Fit)));
    EXPECT_EQ(r_->image_size(), (Size2{20, 15}));
}

TEST_F(MipAndDeriveTest, AnOpaqueEdgeKeepsItsColourNextToTransparency) {
    // Opaque red on the left; on the right fully transparent texels whose stored colour is green.
    std::vector<std::uint8_t> px(std::size_t{64} * 16 * 4);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const Rgba c = x < 32 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 0};
            std::memcpy(px.data() + (std::size_t{y} * 64 + x) * 4, c.data(), 4);
        }
    ASSERT_TRUE(r_->upload_slot(0, px, 64, 16, {}, false, 1.0f, true, id(1)));
    ASSERT_TRUE(r_->derive_fit(0, 1, 16, 16, 3, -1, id(1, RepKind::Fit)));
    const auto got = read_level(r_->slot_info(1)->texture, 0, 16, 4);
    for (std::uint32_t x = 0; x < 16; ++x) {
        SCOPED_TRACE(x);
        const float* p = got.data() + (std::size_t{2} * 16 + x) * 4;
        EXPECT_LE(p[3], 1.0f);
        // At almost no alpha, 8-bit rounding leaves the colour without meaning, so only texels
        // that visibly show are held to red.
        if (p[3] < 0.01f) continue;
        EXPECT_NEAR(p[0], 1.0f, 1.5 / 255) << "no dark fringe";
        EXPECT_NEAR(p[1], 0.0f, 1.5 / 255) << "no green from the transparent side";
    }
    // The fit is 16 x 4, read from level 1 at 32 x 8. Output 8 is centred at 16.5 and its taps
    // begin at column 11, while the opaque half ends at column 15, so it must mix both sides.
    const float* edge = got.data() + (std::size_t{2} * 16 + 8) * 4;
    EXPECT_GT(edge[3], 0.0f);
    EXPECT_LT(edge[3], 1.0f);
}

TEST_F(MipAndDeriveTest, NonFiniteTexelsNeverReachTheResult) {
    std::vector<std::uint8_t> half(std::size_t{8} * 8 * 8);
    for (std::size_t i = 0; i < 8 * 8 * 4; ++i) {
        _Float16 v = static_cast<_Float16>(0.5f);
        // One NaN in the red of texel (3, 3) and one infinity in the green of (4, 4). The fit is 4
        // x 4 and bias -1 reads level 0, where they lie; the 13 taps of each output cover rows and
        // columns 3 and 4, so unhandled they would spread over the whole fit.
        if (i == (3 * 8 + 3) * 4) v = std::numeric_limits<_Float16>::quiet_NaN();
        if (i == (4 * 8 + 4) * 4 + 1) v = std::numeric_limits<_Float16>::infinity();
        if (i % 4 == 3) v = static_cast<_Float16>(1.0f);
        std::memcpy(half.data() + i * 2, &v, 2);
    }
    ASSERT_TRUE(r_->upload_slot(0, half, 8, 8, {}, true, 1.0f, true, id(1)));
    const auto fit = r_->derive_fit(0, 1, 4, 4, 3, -1, id(1, RepKind::Fit));
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, (DerivedFit{4 * 4 * 8, 4, 4}));
    EXPECT_TRUE(r_->slot_info(1)->is_float);
    EXPECT_EQ(r_->slot_info(1)->mode_code, 2.0f);
    for (float v : read_level(r_->slot_info(1)->texture, 0, 4, 4)) EXPECT_TRUE(std::isfinite(v)) << v;
}

TEST_F(MipAndDeriveTest, RefusalsAnswerNoneAndChangeNothing) {
    decode::ColorTransform parametric;
    parametric.mode = decode::TransferMode::Parametric;
    const auto px = solid_rgba8(64, 64, {9, 9, 9, 255});
    // Slot 0 is a good source, slot 1 is parametric, slot 2 has a single level and slot 3 stays
    // empty, so each case below fails for its own reason.
    ASSERT_TRUE(r_->upload_slot(0, px, 64, 64, {}, false, 1.0f, true, id(1)));
    ASSERT_TRUE(r_->upload_slot(1, px, 64, 64, parametric, false, 1.0f, true, id(2)));
    ASSERT_TRUE(r_->upload_slot(2, px, 64, 64, {}, false, 1.0f, false, id(3)));
    const struct {
        const char* what;
        std::optional<std::size_t> source;
        std::size_t target;
        std::uint32_t bw, bh;
    } cases[] = {
        {"source is the target", 0, 0, 16, 16},     {"target beyond the ring", 0, 4, 16, 16},
        {"source beyond the ring", 9, 3, 16, 16},   {"empty source", 3, 2, 16, 16},
        {"no held image", std::nullopt, 3, 16, 16}, {"zero box", 0, 3, 0, 16},
        {"parametric 8-bit source", 1, 3, 16, 16},  {"one-level source", 2, 3, 16, 16},
    };
    capture_trace();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r_->derive_fit(c.source, c.target, c.bw, c.bh, 3, -1, id(7, RepKind::Fit)), std::nullopt);
        // Slots 2 and 3 are the targets a refused call could have damaged: one must keep its
        // occupant, the other must stay empty.
        EXPECT_FALSE(r_->slot_info(3));
        EXPECT_EQ(r_->slot_info(2)->identity, id(3));
    }
    EXPECT_EQ(captured_trace(), "");

    // The held image is the source when none is named.
    ASSERT_TRUE(r_->present_slot(0, id(1)));
    // Rebuilding the ring empties its slots and turns the presented image into the held one, which
    // is then the only source left.
    r_->reserve_ring(4, 32, 32);
    EXPECT_EQ(r_->derive_fit(std::nullopt, 3, 16, 16, 3, -1, id(7, RepKind::Fit)), (DerivedFit{16 * 16 * 4, 16, 16}));
}

TEST_F(MipAndDeriveTest, SourcesAndKernelsBeyondTheLimitsAreRefused) {
    // A source shrunk to the largest texture side.
    start(32, 32, {.max_texture_side = 32, .max_texture_buffer_texels = std::nullopt});
    r_->reserve_ring(2, 32, 32);
    const auto px = solid_rgba8(64, 64, {9, 9, 9, 255});
    ASSERT_TRUE(r_->upload_slot(0, px, 64, 64, {}, false, 1.0f, true, id(1)));
    ASSERT_TRUE(r_->slot_info(0)->clamped);
    EXPECT_EQ(r_->derive_fit(0, 1, 16, 16, 3, -1, id(1, RepKind::Fit)), std::nullopt);

    // Weights that do not fit a texture buffer: 32 -> 16 from level 1 takes 16 x 13 texels.
    start(32, 32, {.max_texture_side = std::nullopt, .max_texture_buffer_texels = 16 * 13 - 1});
    r_->reserve_ring(2, 32, 32);
    ASSERT_TRUE(r_->upload_slot(0, px, 64, 64, {}, false, 1.0f, true, id(1)));
    // Bias -1 picks level 1, so each axis needs 16 x 13 = 208 weights against a limit of 207.
    EXPECT_EQ(r_->derive_fit(0, 1, 16, 16, 3, -1, id(1, RepKind::Fit)), std::nullopt);
    EXPECT_TRUE(r_->derive_fit(0, 1, 16, 16, 3, 0, id(1, RepKind::Fit))) << "level 2 needs 16 x 7 texels";

    // An intermediate of fit width x level height above 256 MiB is refused before anything is made.
    auto derive = DeriveLanczos::create();
    ASSERT_TRUE(derive) << derive.error();
    // At 8 bytes a texel, a fit width of 2048 would take exactly 256 MiB, so 2049 is the first
    // width over the limit. Source 0 names no texture: the refusal has to come from the sizes
    // alone.
    const DeriveRequest big{.source = 0,
                            .source_width = 16384,
                            .source_height = 16384,
                            .level = 0,
                            .srgb = true,
                            .fit_width = 2049,
                            .fit_height = 2048,
                            .lobes = 3};
    EXPECT_EQ(derive->derive(big), std::nullopt) << "2049 x 16384 x 8 bytes";
}

}  // namespace
}  // namespace kz::render
