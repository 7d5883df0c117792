/*
 * Checks that video frames of one luma and one interleaved chroma plane turn into the right
 * colours, on the CPU and on the GPU. The first tests hand small hand-filled planes to the
 * converter in yuv and look at pixels, curves and refusals. The later ones give planes or a ready
 * texture to the renderer of the fixture and compare two roads to the same picture: GPU and CPU,
 * one pass and two, planes and texture, screen and readback. An environment variable picks the CPU
 * road, so it has to be set before the frame is handed over.
 */
#include "render/gl_api.h"

#include "render/yuv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "render_fixture.h"

namespace kz::render {
namespace {

using testing_support::capture_trace;
using testing_support::captured_trace;
using testing_support::Linear;
using testing_support::Rgba;
using testing_support::srgb_decode;

// A frame's two planes, filled sample by sample; 16-bit samples are little-endian words.
struct Planes {
    // Both planes are raw bytes at either depth, so their sizes count bytes, as the converter
    // expects. The uv plane holds U and V by turns, one pair for each 2 x 2 block of pixels.
    std::vector<std::uint8_t> y, uv;
    std::uint32_t w = 0, h = 0;
    bool ten_bit = false;

    // Chroma is rounded up: a 3 x 3 8-bit frame has 9 bytes of Y and 2 x 2 pairs, 8 bytes, of UV;
    // at 10 bits each sample takes two bytes. Samples start at zero, which is not neutral chroma,
    // so a test has to fill them.
    Planes(std::uint32_t width, std::uint32_t height, bool p010)
        : y(std::size_t{width} * height * (p010 ? 2 : 1)),
          uv(std::size_t{yuv::chroma_width(width)} * yuv::chroma_height(height) * 2 * (p010 ? 2 : 1)),
          w(width),
          h(height),
          ten_bit(p010) {}
    // The index counts samples, not bytes. A 10-bit code must come already shifted into the high
    // bits of its word: limited white, 940 << 6 = 0xEB00, is stored as 00 EB.
    void put(std::vector<std::uint8_t>& plane, std::size_t index, std::uint32_t value) {
        if (!ten_bit) {
            // An 8-bit plane keeps the low byte alone, so a shifted 10-bit code put here would
            // lose its value.
            plane[index] = static_cast<std::uint8_t>(value);
            return;
        }
        plane[index * 2] = static_cast<std::uint8_t>(value & 0xff);
        plane[index * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void set_y(std::uint32_t x, std::uint32_t row, std::uint32_t v) { put(y, std::size_t{row} * w + x, v); }
    // The position counts chroma pairs, not pixels. In a 3 x 3 frame pair (1, 1) starts at sample
    // (1 * 2 + 1) * 2 = 6, so U and V are the last two of the eight.
    void set_uv(std::uint32_t cx, std::uint32_t crow, std::uint32_t u, std::uint32_t v) {
        const std::size_t at = (std::size_t{crow} * yuv::chroma_width(w) + cx) * 2;
        put(uv, at, u);
        put(uv, at + 1, v);
    }
    // The values are raw samples of the frame's depth; nothing is scaled or shifted here.
    void fill(std::uint32_t yv, std::uint32_t u, std::uint32_t v) {
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t x = 0; x < w; ++x) set_y(x, r, yv);
        for (std::uint32_t r = 0; r < yuv::chroma_height(h); ++r)
            for (std::uint32_t x = 0; x < yuv::chroma_width(w); ++x) set_uv(x, r, u, v);
    }
};

// The colour transform and the peak keep their defaults; a test that needs others sets them on the
// result.
PlanarFrameInfo frame_info(bool ten_bit, bool full_range, YuvMatrix matrix, VideoTransfer transfer) {
    PlanarFrameInfo info;
    info.ten_bit = ten_bit;
    info.full_range = full_range;
    info.matrix = matrix;
    info.transfer = transfer;
    return info;
}

// Fits 8-bit results only: a half-float image has eight bytes a pixel, and this offset would land
// on the wrong one. The caller passes the width the image was converted with, and the position is
// not checked.
Rgba rgba8_at(const yuv::SceneImage& s, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
    Rgba out;
    std::memcpy(out.data(), s.pixels.data() + (std::size_t{y} * w + x) * 4, 4);
    return out;
}

TEST(Yuv, RangeAndMatrixReachTheCorners) {
    const struct {
        const char* what;
        bool ten_bit, full_range;
        YuvMatrix matrix;
        std::uint32_t y, u, v;
        Rgba expected;
    } cases[] = {
        {"limited 8-bit BT.709 black", false, false, YuvMatrix::Bt709, 16, 128, 128, {0, 0, 0, 255}},
        {"limited 8-bit BT.709 white", false, false, YuvMatrix::Bt709, 235, 128, 128, {255, 255, 255, 255}},
        {"full 8-bit white", false, true, YuvMatrix::Bt601, 255, 128, 128, {255, 255, 255, 255}},
        {"limited 8-bit BT.709 red", false, false, YuvMatrix::Bt709, 63, 102, 240, {255, 1, 0, 255}},
        {"limited 8-bit BT.601 red", false, false, YuvMatrix::Bt601, 81, 90, 240, {255, 0, 0, 255}},
        {"limited 10-bit black", true, false, YuvMatrix::Bt2020, 64 << 6, 512 << 6, 512 << 6, {0, 0, 0, 255}},
        {"limited 10-bit white", true, false, YuvMatrix::Bt2020, 940 << 6, 512 << 6, 512 << 6, {255, 255, 255, 255}},
        {"full 10-bit white", true, true, YuvMatrix::Bt709, 1023 << 6, 512 << 6, 512 << 6, {255, 255, 255, 255}},
        {"below black clamps to 0", false, false, YuvMatrix::Bt709, 0, 128, 128, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Planes p(2, 2, c.ten_bit);
        p.fill(c.y, c.u, c.v);
        const auto out =
            yuv::planar_to_scene(p.y, p.uv, 2, 2, frame_info(c.ten_bit, c.full_range, c.matrix, VideoTransfer::Srgb));
        // A frame with the sRGB transfer stays in 8 bits with a peak of 1, also when its samples
        // had 10; rgba8_at relies on that.
        EXPECT_FALSE(out.is_float);
        EXPECT_EQ(out.peak, 1.0f);
        // The last pixel of the 2 x 2 frame, which shares the single chroma pair with the other
        // three.
        const Rgba got = rgba8_at(out, 2, 1, 1);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.expected[k], 1) << "channel " << k;
    }
}

// Scene light counts 203 nits as 1.0, so results are multiplied by 203 to compare them with nits:
// PQ code 1.0 is 10000 nits, or 49.26 in scene units.
TEST(Yuv, HdrCurvesInSceneLinearUnits) {
    EXPECT_NEAR(yuv::pq_eotf(0.5806f) * 203.0f, 202.8f, 0.1f) << "just under SDR white";
    EXPECT_NEAR(yuv::pq_eotf(1.0f) * 203.0f, 10000.0f, 1.0f);
    EXPECT_EQ(yuv::pq_eotf(0.0f), 0.0f);
    // A NaN must come out as black, not spread into the picture.
    EXPECT_EQ(yuv::pq_eotf(std::nanf("")), 0.0f);
    EXPECT_NEAR(yuv::hlg_eotf(1.0f), 1000.0f / 203.0f, 1e-3f);
    // 0.5 is where the HLG curve changes from its square part to its logarithmic one: 0.5 * 0.5 /
    // 3 = 0.0833, raised to the system gamma 1.2 is 0.0507, and times 1000 / 203 is 0.2497.
    EXPECT_NEAR(yuv::hlg_eotf(0.5f), 0.24974f, 1e-4f);
    EXPECT_NEAR(yuv::hlg_eotf(0.75f), 1.00075f, 1e-4f);

    // A full-range 10-bit grey at PQ code 0.5806 through an identity matrix: about 1.0, as half floats.
    Planes p(2, 2, true);
    // The code is rounded to the nearest: 0.5806 * 1023 + 0.5 = 594.45, so 594, moved to the high
    // bits. Chroma 512 is the neutral middle, so the matrix leaves a grey.
    p.fill(static_cast<std::uint32_t>(0.5806f * 1023.0f + 0.5f) << 6, 512 << 6, 512 << 6);
    auto info = frame_info(true, true, YuvMatrix::Bt2020, VideoTransfer::Pq);
    info.peak = 49.26f;
    const auto out = yuv::planar_to_scene(p.y, p.uv, 2, 2, info);
    ASSERT_TRUE(out.is_float);
    EXPECT_EQ(out.peak, 49.26f);
    // Four half floats a pixel make 8 bytes, so the alpha read below sits at byte 6 of the first
    // pixel.
    ASSERT_EQ(out.pixels.size(), 2u * 2 * 8);
    _Float16 r, a;
    std::memcpy(&r, out.pixels.data(), 2);
    std::memcpy(&a, out.pixels.data() + 6, 2);
    EXPECT_NEAR(static_cast<float>(r), 1.0f, 0.01f);
    EXPECT_EQ(static_cast<float>(a), 1.0f);
}

TEST(Yuv, OddSizesReadTheirRoundedUpChroma) {
    // 3 x 3: two pairs per row of chroma, two rows; the last column and row have pairs of their own.
    Planes p(3, 3, false);
    p.fill(126, 128, 128);
    // Pixel (2, 2) reads pair (2 / 2, 2 / 2). Its neighbours checked below read pairs (0, 0), (1,
    // 0) and (0, 1), so they stay grey only if the converter takes the nearest pair and does not
    // blend. V 240 adds 0.5 * 1.5748 to a grey of about 0.5, which drives red to its limit.
    p.set_uv(1, 1, 128, 240);  // red shift for x = 2, y = 2 only
    const auto out =
        yuv::planar_to_scene(p.y, p.uv, 3, 3, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb));
    const Rgba grey = rgba8_at(out, 3, 0, 0);
    EXPECT_EQ(rgba8_at(out, 3, 1, 1), grey);
    EXPECT_EQ(rgba8_at(out, 3, 2, 1), grey);
    EXPECT_EQ(rgba8_at(out, 3, 1, 2), grey);
    EXPECT_GT(rgba8_at(out, 3, 2, 2)[0], grey[0] + 50);
}

// The error texts are compared whole, so they must name the plane, the frame size, the format, and
// the bytes held and needed. The 0 x 2 frame has planes of exactly the size its layout asks for,
// none, so it takes a check of the size itself to refuse it.
TEST(Yuv, PlanesShortOfTheirLayoutAreRefused) {
    const struct {
        const char* what;
        std::uint32_t w, h;
        bool ten_bit;
        std::size_t y, uv;
        const char* error;  // empty: accepted
    } cases[] = {
        {"even NV12", 4, 2, false, 8, 4, ""},
        {"odd NV12 rounds chroma up", 3, 3, false, 9, 8, ""},
        {"odd NV12 with chroma rounded down", 3, 3, false, 9, 2,
         "the UV plane of a 3x3 NV12 frame holds 2 bytes, not 8"},
        {"short Y", 4, 2, false, 7, 4, "the Y plane of a 4x2 NV12 frame holds 7 bytes, not 8"},
        {"P010 counts words", 2, 2, true, 8, 2, "the UV plane of a 2x2 P010 frame holds 2 bytes, not 4"},
        {"no pixels", 0, 2, false, 0, 0, "a 0x2 NV12 frame has no pixels"},
        {"longer planes are fine", 2, 2, false, 100, 100, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The contents are all zero, since lengths alone decide the outcome here.
        const std::vector<std::uint8_t> y(c.y), uv(c.uv);
        const auto ok = yuv::check_planes(y, uv, c.w, c.h, c.ten_bit);
        if (*c.error == 0) {
            // The message is streamed only when the check fails, so error() is asked for only
            // where there is one.
            EXPECT_TRUE(ok) << ok.error();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), c.error);
        }
    }
}

// Smooth chroma (the GPU filters it, the CPU takes the nearest pair) and busy luma; 10-bit frames
// use their finer codes, since the PQ curve is steep.
Planes gradient_planes(std::uint32_t w, std::uint32_t h, bool ten_bit) {
    // Chroma falls by 2 a row in unsigned arithmetic, so an 8-bit frame may have at most 71 chroma
    // rows before V would wrap below zero.
    Planes p(w, h, ten_bit);
    const std::uint32_t shift = ten_bit ? 6 : 0;  // 10-bit codes sit in the high bits of a word
    const std::uint32_t scale = ten_bit ? 4 : 1;
    // Luma runs from 40 to at most 209, inside the limited range, so no sample is clamped by its
    // range. At 10 bits the top is 209 * 4 = 836, and 836 << 6 = 53504 still fits a word.
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t x = 0; x < w; ++x) p.set_y(x, r, (40 + (x * 37 + r * 53) % 170) * scale << shift);
    // The steps of 2 are not scaled with the depth, so a 10-bit frame changes a quarter as much
    // from pair to pair. That keeps the GPU's filtered chroma near the CPU's nearest pair, where a
    // steep curve would widen the gap.
    for (std::uint32_t r = 0; r < yuv::chroma_height(h); ++r)
        for (std::uint32_t x = 0; x < yuv::chroma_width(w); ++x)
            p.set_uv(x, r, (110 * scale + x * 2) << shift, (140 * scale - r * 2) << shift);
    return p;
}

// The renderer starts with an 8 x 6 surface; tests with frames of other shapes resize it, and show
// does so for each frame.
class VideoPlanesTest : public testing_support::RendererFixture {
protected:
    void SetUp() override { start(8, 6); }
    void TearDown() override {
        // The variable belongs to the whole process, and an ASSERT can leave a test early, so it
        // is cleared here, or later tests would convert on the CPU.
        unsetenv("KZ_VIDEO_CPU_CONVERT");
        RendererFixture::TearDown();
    }
    // The scene of a frame shown on a surface of its own size, so each texel lands on one pixel.
    std::vector<float> show(const Planes& p, const PlanarFrameInfo& info, bool cpu) {
        // Surface and frame have the same size, so no scaling mixes neighbouring pixels before the
        // scene is read.
        resize(p.w, p.h);
        if (cpu)
            setenv("KZ_VIDEO_CPU_CONVERT", "1", 1);
        else
            unsetenv("KZ_VIDEO_CPU_CONVERT");
        r_->set_video_planar(p.y, p.uv, p.w, p.h, info);
        // Without this check a GPU request that fell back to the CPU would compare the CPU road
        // with itself and pass.
        EXPECT_EQ(r_->planar_active(), !cpu);
        return scene();
    }
};

TEST_F(VideoPlanesTest, GpuConversionMatchesTheCpuOne) {
    decode::ColorTransform bt2020;  // primaries of BT.2020 to BT.709, as a frame would carry them
    // Each row adds up to 1 within 0.0001, so white and greys keep their colour through the change
    // of primaries.
    bt2020.matrix = {1.6605f, -0.5876f, -0.0728f, -0.1246f, 1.1329f, -0.0083f, -0.0182f, -0.1006f, 1.1187f};
    bt2020.mode = decode::TransferMode::Parametric;
    bt2020.params = {2.4f, 1, 0, 0, 0, 0, 0};
    const struct {
        const char* what;
        std::uint32_t w, h;
        PlanarFrameInfo info;
    } cases[] = {
        {"NV12 limited BT.709 sRGB-like", 8, 6, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb)},
        {"NV12 full BT.601, odd size", 7, 5, frame_info(false, true, YuvMatrix::Bt601, VideoTransfer::Srgb)},
        {"P010 limited BT.2020 parametric", 8, 6,
         [&] {
             auto i = frame_info(true, false, YuvMatrix::Bt2020, VideoTransfer::Parametric);
             i.color = bt2020;
             return i;
         }()},
        {"P010 PQ, odd size", 5, 3,
         [&] {
             auto i = frame_info(true, false, YuvMatrix::Bt2020, VideoTransfer::Pq);
             i.color = bt2020;
             i.peak = 10.0f;
             return i;
         }()},
        {"P010 HLG", 6, 4, frame_info(true, false, YuvMatrix::Bt2020, VideoTransfer::Hlg)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Planes p = gradient_planes(c.w, c.h, c.info.ten_bit);
        const auto gpu = show(p, c.info, false);
        // Kept before the second show, which puts the CPU's frame in place of this one.
        const float gpu_white = r_->present_params()[0];
        const auto cpu = show(p, c.info, true);
        EXPECT_EQ(r_->present_params()[0], gpu_white) << "both tone-map against the same white";
        ASSERT_EQ(gpu.size(), cpu.size());
        // The scene is linear light and can go well past 1.0, so the tolerance grows with the
        // value: 0.012 at 0.1, but 0.21 at 10.
        for (std::size_t i = 0; i < gpu.size(); ++i)
            ASSERT_NEAR(gpu[i], cpu[i], 0.01f + 0.02f * std::abs(cpu[i])) << "pixel " << i / 4 << " channel " << i % 4;
    }
}

// A video frame with nothing over it is converted and encoded in one pass, as the scene texture road
// would show it within one 8-bit step.
TEST_F(VideoPlanesTest, OnePassFramesMatchTheSceneTextureRoad) {
    auto pq = frame_info(true, false, YuvMatrix::Bt2020, VideoTransfer::Pq);
    pq.peak = 10.0f;
    const struct {
        const char* what;
        std::uint32_t w, h;
        PlanarFrameInfo info;
    } cases[] = {
        {"NV12 limited BT.709", 16, 10, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb)},
        {"NV12 full BT.601, odd size", 15, 9, frame_info(false, true, YuvMatrix::Bt601, VideoTransfer::Srgb)},
        {"P010 PQ tone-mapped against peak 10", 16, 10, pq},
        {"P010 HLG", 12, 8, frame_info(true, false, YuvMatrix::Bt2020, VideoTransfer::Hlg)},
    };
    resize(40, 30);
    // Replaces the black that start() sets. With three different channels, a border that one road
    // draws differently or with swapped channels shows in the comparison.
    r_->set_letterbox(30, 60, 90);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Planes p = gradient_planes(c.w, c.h, c.info.ten_bit);
        r_->set_video_planar(p.y, p.uv, p.w, p.h, c.info);
        // Makes sure the planes are drawn by the GPU; a frame converted beforehand would not test
        // the one-pass conversion.
        ASSERT_TRUE(r_->planar_active());
        for (const float zoom : {1.0f, 2.5f, 0.4f}) {
            SCOPED_TRACE(zoom);
            // The view outlasts a change of frame, so each case sets its zoom again, starting from
            // 1.
            r_->set_view({.zoom = zoom});
            EXPECT_LE(both_passes().max_step, 1);
        }
    }
}

// set_video_nv12 takes its transfer from the colour transform's mode, by name: cast, a PQ frame was
// drawn as HLG and an HLG one as sRGB.
TEST_F(VideoPlanesTest, Nv12TakesTheTransferTheModeNames) {
    const struct {
        decode::TransferMode mode;
        VideoTransfer transfer;
    } cases[] = {
        {decode::TransferMode::SrgbLike, VideoTransfer::Srgb},
        {decode::TransferMode::Parametric, VideoTransfer::Parametric},
        {decode::TransferMode::Pq, VideoTransfer::Pq},
        {decode::TransferMode::Hlg, VideoTransfer::Hlg},
    };
    const Planes p = gradient_planes(8, 6, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(video_transfer_of(c.mode), c.transfer);
        decode::ColorTransform colour;
        colour.mode = c.mode;
        colour.params = {2.2f, 1, 0, 0, 0, 0, 0};
        auto info = frame_info(false, false, YuvMatrix::Bt709, c.transfer);
        info.color = colour;
        // show also sizes the surface to the frame and leaves the CPU road off, and the scene()
        // call below depends on both.
        const auto expected = show(p, info, false);
        r_->set_video_nv12(p.y, p.uv, p.w, p.h, false, static_cast<std::uint8_t>(YuvMatrix::Bt709), colour);
        // Compared exactly: the same planes and transfer on the same renderer should give the same
        // floats, and a tolerance could hide a small difference between two curves.
        EXPECT_EQ(scene(), expected);
    }
    // Linear has no transfer of its own name and goes to the parametric one.
    EXPECT_EQ(video_transfer_of(decode::TransferMode::Linear), VideoTransfer::Parametric);
}

TEST_F(VideoPlanesTest, LimitedRangeBlackAndWhiteOnTheGpu) {
    Planes p(8, 6, false);
    p.fill(16, 128, 128);
    // Rows 3 to 5 turn white and 0 to 2 stay black. The checks read rows 0 and 5, the farthest
    // from the edge between them.
    for (std::uint32_t r = 3; r < 6; ++r)
        for (std::uint32_t x = 0; x < 8; ++x) p.set_y(x, r, 235);
    const auto s = show(p, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb), false);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(scene_at(s, 4, 0)[k], k == 3 ? 1.0f : 0.0f, 1e-4f) << "Y 16 is black";
        EXPECT_NEAR(scene_at(s, 4, 5)[k], 1.0f, 1e-3f) << "Y 235 is white";
    }
    EXPECT_EQ(r_->present_params()[0], 1.0f);

    // PQ: the present pass tone-maps against the frame's peak.
    auto pq = frame_info(true, true, YuvMatrix::Bt2020, VideoTransfer::Pq);
    pq.peak = 4.0f;
    Planes hdr(8, 6, true);
    hdr.fill(static_cast<std::uint32_t>(0.5806f * 1023.0f + 0.5f) << 6, 512 << 6, 512 << 6);
    const auto h = show(hdr, pq, false);
    // Code 594 is just under SDR white, about 202.8 of 203 nits. The scene holds it before tone
    // mapping, so the peak of 4 does not change this value.
    EXPECT_NEAR(scene_at(h, 4, 3)[1], 202.8f / 203.0f, 0.01f);
    EXPECT_EQ(r_->present_params()[0], 4.0f);
}

// The file player's texture of an HDR stream's own signal (what mpv draws for it) is shown as the core
// session shows the frame it came from: PQ and HLG, in the stream's primaries, tone-mapped against the
// stream's white. Without it, and for an SDR texture, the picture's own white holds.
TEST_F(VideoPlanesTest, AnHdrSignalTextureIsShownAsItsFrame) {
    decode::ColorTransform bt2020;  // primaries of BT.2020 to BT.709
    bt2020.matrix = {1.6605f, -0.5876f, -0.0728f, -0.1246f, 1.1329f, -0.0083f, -0.0182f, -0.1006f, 1.1187f};
    const struct {
        const char* what;
        VideoTransfer transfer;
        std::uint32_t y, u, v;  // 10-bit full-range codes
        float peak;
    } cases[] = {
        {"PQ yellow near the peak", VideoTransfer::Pq, 700, 300, 560, 1000.0f / 203.0f},
        {"PQ grey at SDR white", VideoTransfer::Pq, 593, 512, 512, 4000.0f / 203.0f},
        {"PQ saturated blue, out of the SDR gamut", VideoTransfer::Pq, 300, 900, 450, 1000.0f / 203.0f},
        {"HLG magenta", VideoTransfer::Hlg, 500, 700, 720, 1000.0f / 203.0f},
        {"HLG bright grey", VideoTransfer::Hlg, 900, 512, 512, 1000.0f / 203.0f},
    };
    // The GL calls of this test act on whichever context is current, so it is made current before
    // each group of them. One texture name serves all cases and gets new contents in each.
    ASSERT_TRUE(host_->make_current());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resize(4, 2);
        Planes p(4, 2, true);
        p.fill(c.y << 6, c.u << 6, c.v << 6);
        auto info = frame_info(true, true, YuvMatrix::Bt2020, c.transfer);
        info.color = bt2020;
        info.peak = c.peak;
        // This frame stays in place beneath the texture shown later, which is why taking the
        // texture away brings its white back.
        r_->set_video_planar(p.y, p.uv, 4, 2, info);
        const auto planar = frame();

        // The same sample as R'G'B', as mpv draws it into a half-float texture.
        const auto k = yuv::matrix_coefficients(YuvMatrix::Bt2020);
        const auto range = yuv::range_constants(true, true);
        // Follows the converter's first steps: Y code 700 is 44800 / 65535 = 0.6836 as a texture
        // sample, and the range constants stretch it to 700 / 1023 = 0.6843. Chroma is centred
        // first, so 512 becomes 0.
        const float yn = (static_cast<float>(c.y << 6) / 65535.0f - range.y_black) * range.y_scale;
        const float un = (static_cast<float>(c.u << 6) / 65535.0f - range.c_center) * range.c_scale;
        const float vn = (static_cast<float>(c.v << 6) / 65535.0f - range.c_center) * range.c_scale;
        // Still coded by PQ or HLG, not linear. The saturated blue comes to about 0.293 + 1.8814 *
        // 0.379 = 1.007, above 1, which the half-float texture keeps and an 8-bit one would clamp.
        const float rgb[4] = {yn + k.k0 * vn, yn - k.k1 * un - k.k2 * vn, yn + k.k3 * un, 1.0f};
        std::vector<float> texels;
        for (int i = 0; i < 8; ++i) texels.insert(texels.end(), rgb, rgb + 4);
        ASSERT_TRUE(host_->make_current());
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 4, 2, 0, GL_RGBA, GL_FLOAT, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        r_->set_video_texture(VideoTexture{GpuTexture{texture}, 4, 2, c.transfer, bt2020.matrix, c.peak});
        EXPECT_EQ(r_->present_params()[0], c.peak);
        const auto shown = frame();
        ASSERT_EQ(shown.size(), planar.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shown[i], planar[i], 1) << "byte " << i;

        // The same texels, now declared as SDR: the white has to follow the texture's description
        // and not the HDR frame beneath it.
        r_->set_video_texture(VideoTexture{GpuTexture{texture}, 4, 2, VideoTransfer::Srgb, {}, 1.0f});
        EXPECT_EQ(r_->present_params()[0], 1.0f) << "an SDR texture is not tone-mapped";
        r_->set_video_texture(std::nullopt);
        EXPECT_EQ(r_->present_params()[0], c.peak) << "the frame's own white again";
    }
    ASSERT_TRUE(host_->make_current());
    // The test owns the name and deletes it after the last set_video_texture(nullopt), when the
    // renderer no longer shows it.
    glDeleteTextures(1, &texture);
}

// A video frame read back, as a copy of the frame on screen takes it: the pixels a frame of its own
// size shows with no view of its own, whatever the view and the surface now; none for a still image.
TEST_F(VideoPlanesTest, AVideoFrameReadsBackAsTheScreenShowsIt) {
    const Planes p = gradient_planes(8, 6, false);
    r_->set_video_planar(p.y, p.uv, 8, 6, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb));
    // The surface is still the 8 x 6 of SetUp and the view untouched, so this is the frame at its
    // own size, the reference for its readback.
    const auto planar_on_screen = frame();
    std::vector<std::uint8_t> texels(8 * 6 * 4);
    // The product wraps at 256, so byte 40 holds 280 - 256 = 24; neighbouring pixels differ, and a
    // shifted or turned copy shows.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(host_->make_current());
    const GLuint texture = testing_support::nearest_rgba8_texture(8, 6, texels);
    r_->set_video_texture(VideoTexture{GpuTexture{texture}, 8, 6, VideoTransfer::Srgb, {}, 1.0f});
    const auto texture_on_screen = frame();

    ViewTransform turned;
    turned.rotation = Rotation::R90;
    turned.zoom = 3.0f;
    const struct {
        const char* what;
        bool texture;
        const std::vector<std::uint8_t>& on_screen;
    } cases[] = {{"a planar frame", false, planar_on_screen}, {"a player's texture", true, texture_on_screen}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resize(8, 6);
        r_->set_view(ViewTransform{});
        if (c.texture)
            r_->set_video_texture(VideoTexture{GpuTexture{texture}, 8, 6, VideoTransfer::Srgb, {}, 1.0f});
        else {
            // The texture has to go first, or it would still be what is shown instead of the
            // planar frame.
            r_->set_video_texture(std::nullopt);
            r_->set_video_planar(p.y, p.uv, 8, 6, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb));
        }
        resize(40, 20);  // another surface, zoomed and turned: the copy is the frame's own
        r_->set_view(turned);
        const auto read = r_->read_video_frame(1'000'000);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->width, 8u);
        EXPECT_EQ(read->height, 6u);
        ASSERT_EQ(read->pixels.size(), c.on_screen.size());
        int worst = 0;
        for (std::size_t i = 0; i < read->pixels.size(); ++i)
            worst = std::max(worst, std::abs(int(read->pixels[i]) - int(c.on_screen[i])));
        EXPECT_LE(worst, 1);
        // The limit counts pixels: 47 is one short of the 48 of this frame, so the call returns
        // nothing rather than a cut or scaled picture.
        EXPECT_FALSE(r_->read_video_frame(8 * 6 - 1)) << "more pixels than allowed";
        // The view's own frame is drawn as before.
        r_->set_view(ViewTransform{});
        // With the view and surface put back, the frame must match the reference again, which
        // shows that the readback left no state of its own behind.
        resize(8, 6);
        const auto again = frame();
        for (std::size_t i = 0; i < again.size(); ++i) ASSERT_NEAR(again[i], c.on_screen[i], 1) << "byte " << i;
    }

    r_->set_video_texture(std::nullopt);
    r_->set_image(testing_support::solid_rgba8(8, 6, {255, 0, 0, 255}), 8, 6, {}, false, 1.0f);
    EXPECT_FALSE(r_->read_video_frame(1'000'000)) << "a still picture is no video frame";
    ASSERT_TRUE(host_->make_current());
    glDeleteTextures(1, &texture);
}

TEST_F(VideoPlanesTest, FramesOfOneShapeReuseThePlaneTextures) {
    EXPECT_TRUE(r_->supports_p010());
    const auto info = frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb);
    const Planes a = gradient_planes(8, 6, false);
    r_->set_video_planar(a.y, a.uv, 8, 6, info);
    const auto first = r_->plane_textures();
    r_->set_video_planar(a.y, a.uv, 8, 6, info);
    // Equal names mean that the second frame was uploaded into the textures of the first.
    EXPECT_EQ(r_->plane_textures(), first);
    const Planes b = gradient_planes(8, 4, false);
    r_->set_video_planar(b.y, b.uv, 8, 4, info);
    EXPECT_NE(r_->plane_textures(), first) << "another size";
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r_->image_size(), (Size2{8, 4}));
    const auto second = r_->plane_textures();
    // Same size as the frame before, so the depth alone must bring new textures.
    const Planes c = gradient_planes(8, 4, true);
    r_->set_video_planar(c.y, c.uv, 8, 4, frame_info(true, false, YuvMatrix::Bt709, VideoTransfer::Srgb));
    EXPECT_NE(r_->plane_textures(), second) << "another depth";

    // An RGBA image takes the planes' place and draws with the ordinary scene program.
    const auto red = testing_support::solid_rgba8(8, 6, {255, 0, 0, 255});
    r_->set_image(red, 8, 6, {}, false, 1.0f);
    EXPECT_FALSE(r_->planar_active());
    EXPECT_EQ(r_->plane_textures(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    EXPECT_EQ(at(frame(), 4, 3), (Rgba{255, 0, 0, 255}));
}

TEST_F(VideoPlanesTest, TenBitFramesGoThroughTheCpuWithout16BitPlanes) {
    // Makes a second renderer in place of the one from SetUp, told to do without 16-bit planes.
    // The environment variable is not set, so the missing format alone sends the 10-bit frame to
    // the CPU.
    start(8, 6, {.max_texture_side = std::nullopt, .max_texture_buffer_texels = std::nullopt, .no_16bit_planes = true});
    EXPECT_FALSE(r_->supports_p010());
    const Planes p = gradient_planes(8, 6, true);
    r_->set_video_planar(p.y, p.uv, 8, 6, frame_info(true, false, YuvMatrix::Bt2020, VideoTransfer::Pq));
    EXPECT_FALSE(r_->planar_active());
    // The converted frame is drawn as an ordinary single image.
    EXPECT_EQ(r_->draw_source(), DrawSource::Single);
    const Planes q = gradient_planes(8, 6, false);
    r_->set_video_planar(q.y, q.uv, 8, 6, frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb));
    EXPECT_TRUE(r_->planar_active()) << "8-bit planes still go to the GPU";
}

TEST_F(VideoPlanesTest, AFrameThatDoesNotFitItsPlanesIsDroppedWithOneLine) {
    const Planes good = gradient_planes(8, 6, false);
    const auto info = frame_info(false, false, YuvMatrix::Bt709, VideoTransfer::Srgb);
    r_->set_video_planar(good.y, good.uv, 8, 6, info);
    const auto before = frame();
    // 7 x 5 with its chroma rounded down (3 x 2 pairs) instead of up (4 x 3).
    const std::vector<std::uint8_t> y(35, 200), uv(12, 128);
    // Capturing starts after the good frame, so the text holds what the refused one printed. It is
    // compared whole, so a second line would fail the test too.
    capture_trace();
    r_->set_video_planar(y, uv, 7, 5, info);
    EXPECT_EQ(captured_trace(),
              "[kz-render] set_video_planar dropped a frame: the UV plane of a 7x5 NV12 frame holds 12 bytes, not "
              "24\n");
    // Size and pixels are both checked, since a refusal after part of the state had changed could
    // leave the old picture with the new size.
    EXPECT_EQ(r_->image_size(), (Size2{8, 6}));
    EXPECT_EQ(frame(), before);
}

}  // namespace
}  // namespace kz::render
