/*
 * Drives the frame converter with synthetic frames whose pixels are known in advance, then with
 * decoded clips. Most tests build a converter from sizes, a rotation, the stream's colour codes
 * and two format permissions, feed it frames and check the chosen format, the sizes and the
 * pixels. The first accepted frame settles the output format and source colour for good, so cases
 * that need another choice build a new converter. HDR results are checked twice over, against a
 * plain single-threaded scale and against transfer formulas written out here in double precision.
 */
#include "decode/ffmpeg/frame_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "clip_fixtures.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/color_transform.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/stream_facts.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::Clip;
using kz::testing::clip_path;


// A frame of one flat colour: luma `y`, chroma at its midpoint (samples at the format's own depth). `gradient`
// makes luma rise along each row so that rotations can be told apart.
FramePtr flat_frame(AVPixelFormat fmt, int w, int h, int y, bool gradient = false) {
    // Planes are filled sample by sample through `put`, luma first and then chroma at its neutral
    // value, so a conversion to RGB yields pure grey. A failed allocation is only recorded as a
    // test failure, because a helper that returns a value can't use the ASSERT macros.
    FramePtr f(av_frame_alloc());
    f->format = fmt;
    f->width = w;
    f->height = h;
    EXPECT_GE(av_frame_get_buffer(f.get(), 32), 0);
    const bool ten_bit = fmt == AV_PIX_FMT_YUV420P10LE || fmt == AV_PIX_FMT_P010LE;
    const bool semi = fmt == AV_PIX_FMT_NV12 || fmt == AV_PIX_FMT_NV21 || fmt == AV_PIX_FMT_P010LE;
    // P010 keeps its ten bits at the top of each 16-bit word, so neutral chroma 512 is stored as
    // 512 << 6 = 32768. Planar 10-bit formats keep them at the bottom and need no shift.
    const int shift = fmt == AV_PIX_FMT_P010LE ? 6 : 0;
    const int mid = ten_bit ? 512 : 128;
    // Subsampled chroma rounds up so that odd sides keep their last row or column: a luma height
    // of 47 has 24 chroma rows.
    const int chroma_h = fmt == AV_PIX_FMT_YUV444P ? h : (h + 1) / 2;
    const int chroma_w = fmt == AV_PIX_FMT_YUV444P ? w : (w + 1) / 2;
    // `col` counts samples, not pixels or bytes. In an interleaved plane the two chroma samples of
    // a pair are therefore neighbouring columns.
    const auto put = [&](int plane, int row, int col, int v) {
        // Rows are found through `linesize`, because the aligned buffer may pad each row past its
        // visible width.
        std::uint8_t* p = f->data[plane] + static_cast<std::ptrdiff_t>(row) * f->linesize[plane];
        if (ten_bit) {
            const std::uint16_t s = static_cast<std::uint16_t>(v << shift);
            std::memcpy(p + col * 2, &s, 2);
        } else {
            p[col] = static_cast<std::uint8_t>(v);
        }
    };
    // The gradient adds 4 per column and 1 per row, so transposed or mirrored pictures differ. It
    // is held at the depth's maximum: starting from 60 in 8 bits, column 49 of row 0 would be 256
    // and is stored as 255.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) put(0, r, c, gradient ? std::min(y + c * 4 + r, ten_bit ? 1023 : 255) : y);
    for (int r = 0; r < chroma_h; ++r)
        for (int c = 0; c < chroma_w; ++c) {
            // Semi-planar formats hold both chroma components in plane 1. Both get the same value,
            // so the order that separates NV12 from NV21 makes no difference here.
            if (semi) {
                put(1, r, 2 * c, mid);
                put(1, r, 2 * c + 1, mid);
            } else {
                put(1, r, c, mid);
                put(2, r, c, mid);
            }
        }
    return f;
}

// The four codes are primaries, transfer, matrix and range. Transfer 16 is PQ and 18 is HLG; range
// 1 is limited and 2 is full.
StreamColor sdr{1, 1, 1, 1};
StreamColor pq{9, 16, 9, 1};
StreamColor hlg{9, 18, 9, 1};

// Planar output needs the caller's permission, an upright picture, even sides and 4:2:0 chroma; a
// 10-bit source needs the P010 permission as well. Otherwise the picture becomes RGBA, in half
// floats when the stream's transfer is HDR and in 8 bits when it isn't.
TEST(FrameConverter, ChoosesTheOutputFormatOnTheFirstFrame) {
    const struct {
        const char* what;
        AVPixelFormat source;
        int w, h;
        bool planar, p010;
        int rotation;
        StreamColor stream;
        PixelFormat expected;
        std::uint32_t out_w, out_h;
        // The 4:2:0 sizes are one and a half luma planes: 64 x 48 gives 64 * 72 = 4608 bytes for
        // NV12 and twice that for P010. RGBA takes 4 bytes a pixel and half-float RGBA takes 8.
        std::size_t bytes;
    } cases[] = {
        {"4:2:0 planar", AV_PIX_FMT_YUV420P, 64, 48, true, false, 0, sdr, PixelFormat::Nv12, 64, 48, 64 * 72},
        {"full-range 4:2:0", AV_PIX_FMT_YUVJ420P, 64, 48, true, false, 0, sdr, PixelFormat::Nv12, 64, 48, 64 * 72},
        {"NV21", AV_PIX_FMT_NV21, 64, 48, true, false, 0, sdr, PixelFormat::Nv12, 64, 48, 64 * 72},
        {"planar off", AV_PIX_FMT_YUV420P, 64, 48, false, true, 0, sdr, PixelFormat::Rgba8, 64, 48, 64 * 48 * 4},
        {"NV12 turned 90", AV_PIX_FMT_NV12, 64, 48, true, true, 90, sdr, PixelFormat::Rgba8, 48, 64, 64 * 48 * 4},
        {"PQ turned 90", AV_PIX_FMT_NV12, 64, 48, true, true, 90, pq, PixelFormat::Rgba16F, 48, 64, 64 * 48 * 8},
        {"P010 without support, PQ", AV_PIX_FMT_P010LE, 64, 48, true, false, 0, pq, PixelFormat::Rgba16F, 64, 48,
         64 * 48 * 8},
        {"10-bit without support, SDR", AV_PIX_FMT_YUV420P10LE, 64, 48, true, false, 0, sdr, PixelFormat::Rgba8, 64, 48,
         64 * 48 * 4},
        {"10-bit with support", AV_PIX_FMT_YUV420P10LE, 64, 48, true, true, 0, pq, PixelFormat::P010, 64, 48,
         64 * 2 * 72},
        {"P010 HLG", AV_PIX_FMT_P010LE, 64, 48, true, true, 360, hlg, PixelFormat::P010, 64, 48, 64 * 2 * 72},
        {"8-bit PQ stays planar", AV_PIX_FMT_YUV420P, 64, 48, true, true, 0, pq, PixelFormat::Nv12, 64, 48, 64 * 72},
        {"odd width", AV_PIX_FMT_YUV420P, 63, 48, true, true, 0, sdr, PixelFormat::Rgba8, 63, 48, 63 * 48 * 4},
        {"odd height, PQ", AV_PIX_FMT_YUV420P10LE, 64, 47, true, true, 0, pq, PixelFormat::Rgba16F, 64, 47,
         64 * 47 * 8},
        {"4:4:4", AV_PIX_FMT_YUV444P, 64, 48, true, true, 0, sdr, PixelFormat::Rgba8, 64, 48, 64 * 48 * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Input and output sizes are equal, so a change of dimensions can only come from the
        // rotation. A turn of 360 counts as upright and keeps its planar format.
        FrameConverter conv(c.w, c.h, c.w, c.h, c.rotation, c.stream, c.planar, c.p010);
        EXPECT_FALSE(conv.output_format());
        auto frame = flat_frame(c.source, c.w, c.h, 100);
        auto out = conv.convert(*frame);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(conv.output_format(), c.expected);
        EXPECT_EQ(out->width, c.out_w);
        EXPECT_EQ(out->height, c.out_h);
        EXPECT_EQ(out->pixels.size(), c.bytes);
    }
}

// A size mismatch is an error for that one frame and leaves the converter usable. The frame that
// follows with the right size converts as if it were the first.
TEST(FrameConverter, RefusesFramesOfAnotherSizeAndCarriesOn) {
    FrameConverter conv(64, 48, 32, 24, 0, sdr, false, false);
    auto other = flat_frame(AV_PIX_FMT_YUV420P, 32, 32, 100);
    EXPECT_FALSE(conv.takes(*other));
    auto refused = conv.convert(*other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "video changed size mid-stream");
    EXPECT_FALSE(conv.output_format()) << "a refused frame decides nothing";

    auto good = flat_frame(AV_PIX_FMT_YUV420P, 64, 48, 100);
    EXPECT_TRUE(conv.takes(*good));
    auto first = conv.convert(*good);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->width, 32u);
    // Handing the buffer back refills it.
    const std::uint8_t* storage = first->pixels.data();
    // The second argument gives up a used buffer. An equal data pointer proves that the pixels
    // were written into that same block, with no new allocation.
    auto second = conv.convert(*good, std::move(first->pixels));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels.data(), storage);

    // A frame in another pixel format gets its own scaler but keeps the chosen format.
    auto nv12 = flat_frame(AV_PIX_FMT_NV12, 64, 48, 100);
    // The format was settled by the earlier planar frame, so this NV12 one must still come out as
    // 8-bit RGBA.
    ASSERT_TRUE(conv.convert(*nv12));
    EXPECT_EQ(conv.output_format(), PixelFormat::Rgba8);
    auto hw = flat_frame(AV_PIX_FMT_YUV420P, 64, 48, 100);
    hw->format = AV_PIX_FMT_VAAPI;  // not a memory format: no scaler can read it
    auto no_scaler = conv.convert(*hw);
    ASSERT_FALSE(no_scaler);
    EXPECT_TRUE(no_scaler.error().starts_with("FFmpeg scaler: ")) << no_scaler.error();
}

TEST(FrameConverter, FlatGreyBecomesGreyRgba) {
    // Both the stream and the frame say full range, so luma 128 must stay at 128. Expanded from
    // limited range it would be (128 - 16) * 255 / 219, about 130, which the tolerance of 1
    // rejects.
    FrameConverter conv(16, 16, 16, 16, 0, {1, 1, 1, 2}, false, false);
    auto frame = flat_frame(AV_PIX_FMT_YUV420P, 16, 16, 128);
    frame->color_range = AVCOL_RANGE_JPEG;
    auto out = conv.convert(*frame);
    ASSERT_TRUE(out);
    for (std::size_t i = 0; i < out->pixels.size(); i += 4) {
        EXPECT_NEAR(out->pixels[i], 128, 1);
        EXPECT_NEAR(out->pixels[i + 1], 128, 1);
        EXPECT_NEAR(out->pixels[i + 2], 128, 1);
        ASSERT_EQ(out->pixels[i + 3], 255);
    }
}

TEST(FrameConverter, RowsNarrowerThanTheScalersBlocksStayInTheirBuffer) {
    // The scaler's vector paths store whole blocks of pixels, so a narrow row runs past its end and the
    // last row past the buffer's: a 32 x 131096 video fitted to 2 x 64 corrupted the heap. Each case
    // converts into a handed-back buffer with no room to spare, twice, and frees it.
    const struct {
        int sw, sh;
        std::uint32_t ow, oh;
        bool hdr;
    } cases[] = {
        {32, 4096, 2, 256, false},
        {32, 4096, 4, 512, false},
        {64, 2048, 6, 300, false},
        {32, 4096, 2, 256, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ow << "x" << c.oh << (c.hdr ? " hdr" : ""));
        FrameConverter conv(static_cast<std::uint32_t>(c.sw), static_cast<std::uint32_t>(c.sh), c.ow, c.oh, 0,
                            c.hdr ? hlg : sdr, false, false);
        auto frame =
            flat_frame(c.hdr ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, c.sw, c.sh, c.hdr ? 500 : 128);
        // Empty in the first round, so the converter has to allocate for itself. In the second
        // round it holds the previous result.
        PixelBuffer reuse;
        for (int round = 0; round < 2; ++round) {
            auto out = conv.convert(*frame, std::move(reuse));
            ASSERT_TRUE(out) << out.error();
            // HDR cases come out as half floats at 8 bytes a pixel, the others as RGBA8 at 4.
            const std::size_t bpp = conv.output_format() == PixelFormat::Rgba16F ? 8 : 4;
            ASSERT_EQ(out->pixels.size(), std::size_t{c.ow} * c.oh * bpp);
            reuse = std::move(out->pixels);
            // Asks for the spare capacity to be dropped, so that a write past the last row would
            // land outside the allocation, where a heap checker can see it.
            reuse.shrink_to_fit();
        }
    }
}

// A video's frames go round: each result's buffer comes back for a later frame. One that comes back
// from the converter is filled where it lies; one of exactly the frame's size (as the recycler hands
// out) gets a block of its own. Either way the pixels are those of a fresh conversion.
TEST(FrameConverter, HandedBackBuffersAreFilledInPlaceOrReplacedNeverGrown) {
    for (const bool planar : {true, false}) {
        SCOPED_TRACE(planar ? "nv12" : "rgba");
        FrameConverter conv(64, 48, 32, 24, 0, sdr, planar, false);
        // A gradient rather than a flat frame, so that rows written to the wrong place change the
        // result.
        const auto frame = flat_frame(AV_PIX_FMT_YUV420P, 64, 48, 60, true);
        auto fresh = conv.convert(*frame);
        ASSERT_TRUE(fresh) << fresh.error();
        // Copied before the buffer is handed back, since the next conversion overwrites that
        // memory.
        const PixelBuffer expected = fresh->pixels;

        const std::uint8_t* block = fresh->pixels.data();
        auto again = conv.convert(*frame, std::move(fresh->pixels));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->pixels.data(), block) << "its own result is refilled in place";
        EXPECT_EQ(again->pixels, expected);

        PixelBuffer exact(expected.size());
        exact.shrink_to_fit();
        auto replaced = conv.convert(*frame, std::move(exact));
        ASSERT_TRUE(replaced) << replaced.error();
        // Only the pixels are compared here; whether the block is the one handed in is left open.
        EXPECT_EQ(replaced->pixels, expected);
    }
}

// Each code is resolved on its own: the frame's value if it is usable, else the stream's, else a
// default by picture size. Code 2 means unspecified. With nothing known, 720 x 576 gets primaries
// and matrix 6, while 1279 x 720 already counts as HD and gets 1.
TEST(FrameConverter, ResolvesColourFromFrameThenStreamThenSize) {
    const struct {
        const char* what;
        std::uint32_t w, h;
        StreamColor stream, frame;
        SourceColor expected;
    } cases[] = {
        {"all unspecified, HD", 1920, 1080, {2, 2, 2, 0}, {2, 2, 2, 0}, {false, HdrKind::None, 1, 1, 1}},
        {"all unspecified, SD", 720, 576, {2, 2, 2, 0}, {2, 2, 2, 0}, {false, HdrKind::None, 6, 1, 6}},
        {"1279 x 720 is HD", 1279, 720, {2, 2, 2, 0}, {2, 2, 2, 0}, {false, HdrKind::None, 1, 1, 1}},
        {"stream fills in", 64, 64, {9, 16, 9, 2}, {2, 2, 2, 0}, {true, HdrKind::Pq, 9, 16, 9}},
        {"frame wins", 64, 64, {9, 16, 9, 2}, {1, 18, 1, 1}, {false, HdrKind::Hlg, 1, 18, 1}},
        {"reserved codes", 1920, 1080, {2, 2, 2, 0}, {13, 0, 2, 3}, {false, HdrKind::None, 1, 1, 1}},
        {"RGB matrix and EBU primaries", 64, 64, {2, 2, 2, 0}, {22, 13, 0, 2}, {true, HdrKind::None, 22, 13, 0}},
        {"out-of-range matrix takes the stream's",
         64,
         64,
         {2, 2, 5, 0},
         {2, 2, 200, 0},
         {false, HdrKind::None, 6, 1, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 2 x 2 output plays no part, because no frame is converted. The size fallback goes by
        // the source's dimensions.
        FrameConverter conv(c.w, c.h, 2, 2, 0, c.stream, false, false);
        EXPECT_EQ(conv.resolve_color(c.frame), c.expected);
    }

    // Until the first frame the stream alone speaks; afterwards the first frame's answer stays.
    FrameConverter conv(64, 48, 64, 48, 0, {9, 16, 9, 1}, false, false);
    // Range 1 in the stream reads as not full range, the first field of the result.
    EXPECT_EQ(conv.source_color(), (SourceColor{false, HdrKind::Pq, 9, 16, 9}));
    auto frame = flat_frame(AV_PIX_FMT_YUV420P10LE, 64, 48, 500);
    // The frame's tags contradict the stream's on purpose. The resolved colour and the gamut
    // matrix then follow the frame, while the output format keeps to the stream's PQ transfer.
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    ASSERT_TRUE(conv.convert(*frame));
    EXPECT_EQ(conv.source_color(), (SourceColor{false, HdrKind::None, 1, 1, 1}));
    EXPECT_EQ(conv.output_format(), PixelFormat::Rgba16F) << "the format follows the stream's transfer";
    // Transfer 8 is linear light. With BT.709 primaries on both sides this matrix is the identity,
    // as the pixels need no change of gamut.
    EXPECT_EQ(conv.gamut_matrix(), ColorTransform::from_cicp(1, 8, 0, true).matrix);
}

// Codes 5 and 6 select the BT.601 coefficients and 9 and 10 those of BT.2020. The rest of the
// table, RGB's 0 included, falls to BT.709.
TEST(FrameConverter, ScalerCoefficientsByMatrix) {
    const struct {
        std::uint8_t matrix;
        int set;
    } cases[] = {{5, SWS_CS_ITU601}, {6, SWS_CS_ITU601},  {7, SWS_CS_ITU709}, {8, SWS_CS_ITU709},
                 {9, SWS_CS_BT2020}, {10, SWS_CS_BT2020}, {1, SWS_CS_ITU709}, {0, SWS_CS_ITU709}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.matrix));
        for (const bool planar : {false, true}) {
            SwsContext* sws =
                sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, planar ? AV_PIX_FMT_NV12 : AV_PIX_FMT_RGBA,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
            ASSERT_NE(sws, nullptr);
            FrameConverter::apply_scaler_colorspace(AV_PIX_FMT_YUV420P, sws, {true, HdrKind::None, 1, 1, c.matrix},
                                                    planar);
            // The ranges start at -1, a value the scaler doesn't report, so a range that was never
            // filled in can't pass for a real one.
            int *inv = nullptr, *table = nullptr, src_range = -1, dst_range = -1, brightness, contrast, saturation;
            ASSERT_GE(sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast,
                                               &saturation),
                      0);
            // A coefficient set is four integers. The contents are compared because the scaler may
            // hand back a copy at another address.
            EXPECT_EQ(std::memcmp(inv, sws_getCoefficients(c.set), 4 * sizeof(int)), 0);
            EXPECT_EQ(src_range, 1);
            EXPECT_EQ(dst_range, 1);
            sws_freeContext(sws);
        }
    }
    FrameConverter::apply_scaler_colorspace(AV_PIX_FMT_YUV420P, nullptr, {}, false);  // nothing to do
}

// A table has one linear light value for each 16-bit code, in units of SDR white at 203 cd/m². PQ
// therefore ends at 10000 / 203 = 49.26 and HLG, for a 1000 cd/m² display, at 1000 / 203 = 4.926.
TEST(FrameConverter, TransferTables) {
    const auto pq_lut = build_hdr_lut(HdrKind::Pq);
    const auto hlg_lut = build_hdr_lut(HdrKind::Hlg);
    ASSERT_EQ(pq_lut.size(), 65536u);
    EXPECT_EQ(pq_lut[0], 0.0f);
    EXPECT_EQ(hlg_lut[0], 0.0f);
    const float pq_top[] = {49.2383957f, 49.2460251f, 49.2535629f, 49.2610855f};
    const float hlg_top[] = {4.92463303f, 4.92512369f, 4.92561626f, 4.92610884f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(pq_lut[65532 + k], pq_top[k], 2e-5) << 65532 + k;
        EXPECT_NEAR(hlg_lut[65532 + k], hlg_top[k], 2e-6) << 65532 + k;
    }
    // Just above half scale HLG is on its exponential branch (the square branch would give 1.018...).
    const float x = 32768.0f / 65535.0f;
    const float e = (std::exp((x - 0.559910715f) / 0.178832769f) + 0.284668922f) / 12.0f;
    EXPECT_NEAR(hlg_lut[32768], 1000.0f * std::pow(e, 1.2f) / 203.0f, 1e-6);
    // Code 32767 is just under half scale and still on the square branch: the scene light is x² /
    // 3, then raised to the system gamma of 1.2. Together with the previous check it pins the
    // branch point between two neighbouring codes.
    EXPECT_NEAR(hlg_lut[32767], 1000.0f * std::pow((32767.0f / 65535.0f) * (32767.0f / 65535.0f) / 3.0f, 1.2f) / 203.0f,
                1e-6);
    // 203 cd/m² is SDR white.
    const auto white = std::lround(0.5806 * 65535);
    EXPECT_NEAR(pq_lut[white], 1.0f, 0.01f);
    // Without an HDR transfer there is no curve to lay out, so even the top entry stays at zero.
    EXPECT_TRUE(build_hdr_lut(HdrKind::None)[65535] == 0.0f);
}

// Each pair is a first row and the row after the last. Two cores are left out and at least one
// worker remains, and the rows per band are rounded up: 8 cores give 6 workers, so 1080 rows make
// bands of 180.
TEST(FrameConverter, BandsSpreadRowsOverAllButTwoCores) {
    using Bands = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(band_split(1080, 8), (Bands{{0, 180}, {180, 360}, {360, 540}, {540, 720}, {720, 900}, {900, 1080}}));
    EXPECT_EQ(band_split(1080, 2), (Bands{{0, 1080}}));
    EXPECT_EQ(band_split(1080, 0), (Bands{{0, 1080}})) << "an unknown core count is one worker";
    EXPECT_EQ(band_split(1, 8), (Bands{{0, 1}}));
    // Six workers for 7 rows means 2 rows each after rounding up, which is used up after four
    // bands, the last with a single row.
    EXPECT_EQ(band_split(7, 8), (Bands{{0, 2}, {2, 4}, {4, 6}, {6, 7}})) << "never more bands than needed";
    EXPECT_TRUE(band_split(0, 8).empty());
}

// Rounds to half precision and returns the raw bits, so results can be compared exactly instead of
// within a tolerance.
std::uint16_t half_bits(float v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); }

// Calls the packing step directly, with no scaler before it. Each pixel must equal three table
// lookups followed by the row-major 3 x 3 matrix, down to the last bit.
TEST(FrameConverter, PacksHalfFloatsThroughTheTableAndMatrix) {
    FrameConverter conv(4, 3, 4, 3, 0, {9, 16, 9, 2}, false, false);
    const auto lut = build_hdr_lut(HdrKind::Pq);
    const auto& m = conv.gamut_matrix();
    ASSERT_NE(m, ColorTransform::from_cicp(1, 8, 0, true).matrix) << "BT.2020 to BT.709 is no identity";
    std::vector<std::uint16_t> codes(4 * 3 * 4);
    // Scattered codes below 30000 stay under a signal of 0.46, well short of SDR white at about
    // 0.58. The peak check further down depends on that.
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint16_t>((i * 2711) % 30000);
    std::vector<std::uint8_t> out(4 * 3 * 8);
    conv.pack_scrgb_f16(codes.data(), out.data(), 4, 3);
    float largest = 0;
    for (std::size_t p = 0; p < 12; ++p) {
        const float r = lut[codes[p * 4]], g = lut[codes[p * 4 + 1]], b = lut[codes[p * 4 + 2]];
        const float want[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                               m[6] * r + m[7] * g + m[8] * b};
        std::uint16_t got[4];
        std::memcpy(got, out.data() + p * 8, 8);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(got[c], half_bits(want[c])) << "pixel " << p << " channel " << c;
            largest = std::max(largest, want[c]);
        }
        // 0x3C00 is 1.0 as a half float. Alpha is opaque whatever the fourth input code holds.
        EXPECT_EQ(got[3], 0x3C00);
    }
    // Guards the next check: with a brighter pixel among the inputs, a peak of 1 would prove
    // nothing.
    ASSERT_LT(largest, 1.0f);
    EXPECT_EQ(conv.peak(), 1.0f) << "the peak starts at SDR white and never falls";

    // Full-scale neutral input lifts the peak to 10000 / 203. The black picture after it must
    // leave the peak there, since it is kept across calls.
    std::fill(codes.begin(), codes.end(), 65535);
    conv.pack_scrgb_f16(codes.data(), out.data(), 4, 3);
    EXPECT_NEAR(conv.peak(), 49.26f, 0.01f);
    std::fill(codes.begin(), codes.end(), 0);
    conv.pack_scrgb_f16(codes.data(), out.data(), 4, 3);
    EXPECT_NEAR(conv.peak(), 49.26f, 0.01f);
}

TEST(FrameConverter, HalfFloatFramesTurn) {
    // Builds a converter for each rotation over the same gradient, so the upright result can serve
    // as the reference for the turned ones.
    const auto convert = [](int rotation) {
        FrameConverter conv(64, 48, 64, 48, rotation, pq, false, false);
        auto frame = flat_frame(AV_PIX_FMT_YUV420P10LE, 64, 48, 64, true);
        auto out = conv.convert(*frame);
        EXPECT_TRUE(out) << out.error();
        return std::move(*out);
    };
    const auto upright = convert(0);
    // Reads the four half floats of a pixel as a single 64-bit value, which makes each comparison
    // exact and covers alpha too.
    const auto pixel = [](const ConvertedFrame& f, std::uint32_t col, std::uint32_t row) {
        std::uint64_t v;
        std::memcpy(&v, f.pixels.data() + (std::size_t{row} * f.width + col) * 8, 8);
        return v;
    };
    const std::uint32_t W = 64, H = 48;
    // -90 has to behave like 270, so both take the last branch below.
    for (const int rotation : {90, 180, 270, -90}) {
        SCOPED_TRACE(rotation);
        const auto turned = convert(rotation);
        const bool quarter = rotation != 180;
        ASSERT_EQ(turned.width, quarter ? H : W);
        ASSERT_EQ(turned.height, quarter ? W : H);
        for (std::uint32_t i = 0; i < turned.height; ++i)
            for (std::uint32_t j = 0; j < turned.width; ++j) {
                std::uint64_t want;
                // Rotations are clockwise. For 90 degrees the turned picture's top left pixel
                // comes from column 0, row 47 of the upright one, its bottom left; for 270 it
                // comes from column 63, row 0.
                if (rotation == 90)
                    want = pixel(upright, i, H - 1 - j);
                else if (rotation == 180)
                    want = pixel(upright, W - 1 - j, H - 1 - i);
                else
                    want = pixel(upright, W - 1 - i, j);
                ASSERT_EQ(pixel(turned, j, i), want) << j << "," << i;
            }
    }
}

TEST(FrameConverter, HalfFloatPathEqualsAPlainScaleThenPack) {
    // The HDR path scales on several threads; its pixels must be those of one plain sws_scale followed by the
    // packing step, with the same colour details (BT.2020 matrix, limited range), scaled or not.
    for (const auto [ow, oh] : {std::pair{256, 128}, std::pair{128, 64}, std::pair{100, 50}}) {
        SCOPED_TRACE(::testing::Message() << ow << "x" << oh);
        FrameConverter conv(256, 128, ow, oh, 0, pq, false, false);
        auto frame = flat_frame(AV_PIX_FMT_YUV420P10LE, 256, 128, 64, true);
        auto out = conv.convert(*frame);
        ASSERT_TRUE(out) << out.error();

        SwsContext* sws = sws_getContext(256, 128, AV_PIX_FMT_YUV420P10LE, ow, oh, AV_PIX_FMT_RGBA64LE, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        // Asks the converter for its colour only after it has converted the frame, so that the
        // reference scaler gets the colour resolved from that frame.
        FrameConverter::apply_scaler_colorspace(AV_PIX_FMT_YUV420P10LE, sws, conv.source_color(), false);
        std::vector<std::uint16_t> wide(std::size_t(ow) * oh * 4);
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(wide.data())};
        // Four 16-bit channels make 8 bytes a pixel, and the rows are packed without padding.
        int strides[4] = {ow * 8};
        ASSERT_GE(sws_scale(sws, frame->data, frame->linesize, 0, 128, planes, strides), 0);
        sws_freeContext(sws);
        FrameConverter reference(256, 128, ow, oh, 0, pq, false, false);
        ASSERT_TRUE(reference.convert(*frame));  // finds the scaler's levels for its table
        // Both tables must be laid over the same black and white codes, or the pixels would differ
        // for a reason unrelated to threading.
        ASSERT_EQ(reference.code_levels(), conv.code_levels());
        std::vector<std::uint8_t> want(std::size_t(ow) * oh * 8);
        reference.pack_scrgb_f16(wide.data(), want.data(), ow, oh);
        EXPECT_TRUE(out->pixels == want);
        EXPECT_EQ(conv.peak(), reference.peak());
    }
}

// SMPTE ST 2084 and BT.2100 HLG (inverse OETF, then a 1000 cd/m² display's system gamma) in double
// precision, relative to 203 cd/m², for a normalised signal.
double pq_reference(double e) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    // At a signal of 0 the numerator would be negative, and the clamp turns it into exact black.
    // At 1 the fraction is 1, which gives the full 10000 cd/m².
    const double p = std::pow(e, 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1) / 203;
}
double hlg_reference(double e) {
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
    // The two branches meet at half signal, where both give 1/12. `b` and `c` are derived from `a`
    // to make them join.
    const double scene = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
    return 1000 * std::pow(scene, 1.2) / 203;
}

TEST(FrameConverter, HdrGreyMatchesTheTransferFormulas) {
    // Neutral grey through the whole HDR path: scaler, table, gamut matrix (rows summing to 1), half floats.
    const struct {
        StreamColor stream;
        AVPixelFormat format;
    } sources[] = {{pq, AV_PIX_FMT_YUV420P10LE}, {pq, AV_PIX_FMT_P010LE}, {hlg, AV_PIX_FMT_YUV420P10LE},
                   {hlg, AV_PIX_FMT_P010LE},     {{9, 16, 9, 2}, AV_PIX_FMT_YUV420P10LE}};
    for (const auto& source : sources) {
        const bool full = source.stream.range == 2;
        const bool is_pq = source.stream.transfer == 16;
        // In limited range 64 is black and 940 is white, and 1023 lies above white. In full range
        // the same codes are plain fractions of 1023.
        for (const int code : {64, 512, 769, 940, 1023}) {
            SCOPED_TRACE(::testing::Message() << (is_pq ? "PQ " : "HLG ") << (full ? "full " : "limited ")
                                              << av_get_pix_fmt_name(source.format) << " code " << code);
            FrameConverter conv(64, 48, 64, 48, 0, source.stream, false, false);
            auto out = conv.convert(*flat_frame(source.format, 64, 48, code));
            ASSERT_TRUE(out) << out.error();
            ASSERT_EQ(conv.output_format(), PixelFormat::Rgba16F);
            // Code 512 is 448 / 876 = 0.511 in limited range but 0.500 in full range. Code 1023
            // would be 1.095 in limited range and is held at 1.
            const double signal = std::clamp(full ? code / 1023.0 : (code - 64) / 876.0, 0.0, 1.0);
            const double want = is_pq ? pq_reference(signal) : hlg_reference(signal);
            for (int c = 0; c < 3; ++c) {
                _Float16 h;
                // Takes column 30, row 20, well inside the flat picture and away from its edges.
                std::memcpy(&h, out->pixels.data() + (20 * 64 + 30) * 8 + c * 2, 2);
                // Half a percent of the expected light, with a fixed floor because a relative
                // tolerance would be zero at black.
                EXPECT_NEAR(static_cast<double>(h), want, std::max(want * 0.005, 1e-4)) << "channel " << c;
            }
        }
    }
}

// The levels are the 16-bit codes that stand for black and white. The curve is stretched between
// them, and codes outside are held at the nearer end.
TEST(FrameConverter, TablesFollowTheLevelsTheyAreLaidOver) {
    const auto lut = build_hdr_lut(HdrKind::Pq, {0, 65283});
    EXPECT_EQ(lut[0], 0.0f);
    EXPECT_NEAR(lut[65283], 49.2610855f, 1e-4) << "white reaches the curve's peak";
    EXPECT_EQ(lut[65535], lut[65283]) << "codes past white are held there";
    const auto raised = build_hdr_lut(HdrKind::Hlg, {4096, 60160});
    EXPECT_EQ(raised[0], 0.0f);
    EXPECT_EQ(raised[4096], 0.0f);
    EXPECT_NEAR(raised[60160], 4.92610884f, 1e-5);
    EXPECT_EQ(build_hdr_lut(HdrKind::Pq), build_hdr_lut(HdrKind::Pq, {0, 65535}));

    // What this FFmpeg's scaler writes, whatever it is, lies near the nominal ends.
    const SourceColor limited{false, HdrKind::Pq, 9, 16, 9};
    for (const int format : {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P, AV_PIX_FMT_GBRP10LE}) {
        SCOPED_TRACE(av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)));
        const CodeLevels levels = FrameConverter::measure_code_levels(format, limited);
        EXPECT_LE(levels.black, 256);
        EXPECT_GE(levels.white, 65000);
    }
    // For a hardware format and a palette format the measurement falls back to the default levels,
    // which span the whole 16-bit scale.
    EXPECT_EQ(FrameConverter::measure_code_levels(AV_PIX_FMT_VAAPI, limited), CodeLevels{});
    EXPECT_EQ(FrameConverter::measure_code_levels(AV_PIX_FMT_PAL8, limited), CodeLevels{});
}

TEST(FrameConverter, TinyOutputsOfTheThreadedHdrPath) {
    // Fewer output rows than scaler threads would want, odd sides and a zero side (taken as 1).
    for (const auto [ow, oh] :
         {std::pair{0u, 0u}, std::pair{2u, 2u}, std::pair{3u, 1u}, std::pair{2u, 3u}, std::pair{64u, 5u}}) {
        SCOPED_TRACE(::testing::Message() << ow << "x" << oh);
        // Both planar permissions are on, so the output format depends on whether the sides are
        // even.
        FrameConverter conv(64, 48, ow, oh, 0, hlg, true, true);
        auto frame = flat_frame(AV_PIX_FMT_YUV420P10LE, 64, 48, 300, true);
        auto out = conv.convert(*frame);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->width, std::max(ow, 1u));
        EXPECT_EQ(out->height, std::max(oh, 1u));
        // P010 averages 3 bytes a pixel, two for luma and one for the shared chroma, so 2 x 2
        // would take 12. Half-float RGBA takes 8.
        EXPECT_EQ(out->pixels.size(),
                  std::size_t{out->width} * out->height * (conv.output_format() == PixelFormat::P010 ? 3 : 8));
    }
}

// The first decoded frame of a clip, with the decoder it came from.
struct Decoded {
    // The deleter takes the pointer by value and passes its address on, because FFmpeg's free
    // function wants a pointer to the pointer.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder{
        nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); }};
    FramePtr frame;
    VideoFacts facts;
};

// Returns an empty result when the clip can't be opened, so callers check `frame` and `decoder`
// before using them.
Decoded first_frame(Clip clip) {
    Decoded d;
    auto input = FfInput::open(VideoInput::from_path(clip_path(clip)));
    EXPECT_TRUE(input) << input.error();
    if (!input) return d;
    d.facts = *probe::video_facts(*input);
    const AVStream* st = input->ctx()->streams[d.facts.stream_index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    d.decoder.reset(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(d.decoder.get(), st->codecpar);
    EXPECT_GE(avcodec_open2(d.decoder.get(), codec, nullptr), 0);
    d.frame.reset(av_frame_alloc());
    AVPacket* p = av_packet_alloc();
    bool got = false;
    // The decoder may need several packets before it releases a picture. A negative result from
    // receiving just means that the loop should read on.
    while (!got && av_read_frame(input->ctx(), p) >= 0) {
        if (p->stream_index == static_cast<int>(d.facts.stream_index)) avcodec_send_packet(d.decoder.get(), p);
        // Packets of other streams are released too, as the same packet object is reused for each
        // read.
        av_packet_unref(p);
        got = avcodec_receive_frame(d.decoder.get(), d.frame.get()) >= 0;
    }
    if (!got) {
        // A null packet tells the decoder that the input has ended, so it gives up pictures it was
        // still holding back for reordering.
        avcodec_send_packet(d.decoder.get(), nullptr);
        got = avcodec_receive_frame(d.decoder.get(), d.frame.get()) >= 0;
    }
    EXPECT_TRUE(got);
    av_packet_free(&p);
    return d;
}

TEST(FrameConverter, RealClips) {
    auto sd = first_frame(Clip::Sd720x576);
    ASSERT_TRUE(sd.frame && sd.decoder);
    // The decoder context supplies the stream's colour codes here, in place of the hand-written
    // ones used above.
    FrameConverter sd_conv(720, 576, 360, 288, 0, *sd.decoder, false, false);
    auto sd_out = sd_conv.convert(*sd.frame);
    ASSERT_TRUE(sd_out) << sd_out.error();
    EXPECT_EQ(sd_conv.output_format(), PixelFormat::Rgba8);
    EXPECT_EQ(sd_out->pixels.size(), 360u * 288 * 4);
    EXPECT_EQ(sd_conv.source_color(), (SourceColor{false, HdrKind::None, 6, 1, 6}));

    for (const Clip clip : {Clip::PqHevc, Clip::HlgHevc}) {
        SCOPED_TRACE(clip_path(clip).filename().string());
        auto hdr = first_frame(clip);
        ASSERT_TRUE(hdr.frame && hdr.decoder);
        // The formats expected below depend on a 10-bit 4:2:0 source, so this is settled first.
        ASSERT_EQ(hdr.frame->format, AV_PIX_FMT_YUV420P10LE);
        FrameConverter planes(64, 64, 64, 64, 0, *hdr.decoder, true, true);
        ASSERT_TRUE(planes.convert(*hdr.frame));
        EXPECT_EQ(planes.output_format(), PixelFormat::P010);
        // Same clip without the P010 permission: it now goes through the half-float path, which is
        // the one that records a peak.
        FrameConverter linear(64, 64, 64, 64, 0, *hdr.decoder, true, false);
        auto out = linear.convert(*hdr.frame);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(linear.output_format(), PixelFormat::Rgba16F);
        EXPECT_EQ(linear.source_color().primaries, 9);
        EXPECT_GT(linear.peak(), 1.0f) << "full-scale test-card white is far above SDR white";
    }
}

}  // namespace
}  // namespace kz::decode::ffmpeg
