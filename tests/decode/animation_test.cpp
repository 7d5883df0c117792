#include "decode/animation/animation.h"

#include <gtest/gtest.h>

#include "anim_fixtures.h"
#include "decode/animation/container_bytes.h"
#include "decode/animation/frame_readers.h"
#include "decode/animation/frame_sink.h"

namespace kz::decode::animation {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::GifFrame;

PixelBuffer as_pixels(const Bytes& bytes) { return PixelBuffer(bytes.begin(), bytes.end()); }

Bytes solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Bytes out;
    for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), {r, g, b, a});
    return out;
}

std::vector<std::uint8_t> pixel(const AnimFrame& f, std::uint32_t x, std::uint32_t y) {
    const auto* p = f.pixels.data() + (std::size_t{y} * f.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

DecodeResult<Animation> decode(const Bytes& bytes, std::optional<FitBox> fit = std::nullopt) {
    std::atomic<bool> cancel{false};
    return decode_animation_cancellable(bytes, fit, cancel);
}

GifFrame gif_frame(std::uint8_t index, int delay_cs = 10) { return {0, 0, 1, 1, {index}, delay_cs}; }

TEST(DetectAnimation, JudgesFromLeadingBytes) {
    const Bytes ftyp_heic = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                             0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
    const Bytes ftyp_compat = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'v', 'c',
                               0, 0, 0, 0,  'm', 'i', 'f', '1', 'm', 's', 'f', '1'};
    Bytes webp_still = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0};
    Bytes webp_anim = webp_still;
    webp_anim[20] = 2;
    const Bytes apng = testing::make_apng(1, 1, {{0, 0, 1, 1, solid(1, 1, 1, 2, 3)}});
    Bytes apng_late = apng;  // acTL moved behind the IDAT: an ordinary PNG that happens to carry acTL
    {
        const Bytes png = testing::make_apng(1, 1, {{0, 0, 1, 1, solid(1, 1, 1, 2, 3)}});
        // Signature and IHDR (33 bytes), acTL (20), fcTL (38), then IDAT: swap acTL to after the IDAT.
        Bytes actl(png.begin() + 33, png.begin() + 53);
        apng_late.assign(png.begin(), png.begin() + 33);
        apng_late.insert(apng_late.end(), png.begin() + 53, png.end() - 12);
        apng_late.insert(apng_late.end(), actl.begin(), actl.end());
        apng_late.insert(apng_late.end(), png.end() - 12, png.end());
    }
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<AnimKind> kind;
    } cases[] = {
        {"one-frame GIF", testing::make_gif(1, 1, {gif_frame(1)}), std::nullopt},
        {"two-frame GIF, zero delay", testing::make_gif(1, 1, {gif_frame(1, 0), gif_frame(2, 0)}), AnimKind::Gif},
        {"APNG", apng, AnimKind::Apng},
        {"acTL after the first IDAT", apng_late, std::nullopt},
        {"WebP without the animation bit", webp_still, std::nullopt},
        {"WebP with it", webp_anim, AnimKind::WebP},
        {"HEIC still", ftyp_heic, std::nullopt},
        {"msf1 among compatible brands", ftyp_compat, AnimKind::IsobmffSequence},
        {"short", {'G', 'I', 'F'}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect_animation(c.bytes), c.kind);
    }
}

TEST(GifAnimation, CompositesWithDisposalTransparencyAndLoop) {
    // 2 x 1 screen. Frame 1: red at (0,0), kept. Frame 2: green at (1,0), disposed to background after.
    // Frame 3: blue over (0,0) with index 0 transparent at (1,0), restored to what was before after.
    // Frame 4: one transparent pixel at (0,0) that shows whatever frame 3's disposal left.
    const std::vector<GifFrame> frames = {
        {0, 0, 1, 1, {1}, 1, 1},
        {1, 0, 1, 1, {2}, 2, 2},
        {0, 0, 2, 1, {3, 0}, 0, 3, 0},
        {0, 0, 1, 1, {0}, 50, 1, 0},
    };
    auto anim = decode(testing::make_gif(2, 1, frames, 3));
    ASSERT_TRUE(anim) << anim.error().message;
    ASSERT_EQ(anim->frames.size(), 4u);
    EXPECT_EQ(anim->format, "GIF");
    EXPECT_EQ(anim->kind, AnimKind::Gif);
    EXPECT_EQ(anim->loop_count, 3u);
    EXPECT_FALSE(anim->truncated);
    const std::vector<std::uint8_t> red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
                                    clear = {0, 0, 0, 0};
    EXPECT_EQ(pixel(anim->frames[0], 0, 0), red);
    EXPECT_EQ(pixel(anim->frames[0], 1, 0), clear);
    EXPECT_EQ(pixel(anim->frames[1], 1, 0), green);
    EXPECT_EQ(pixel(anim->frames[2], 0, 0), blue);
    EXPECT_EQ(pixel(anim->frames[2], 1, 0), clear);  // green was disposed to background
    EXPECT_EQ(pixel(anim->frames[3], 0, 0), red);    // frame 3 restored the previous canvas
    // 0.01 s and 0 are "as fast as possible": 100 ms. 0.02 s stays; 0.5 s stays.
    EXPECT_EQ(anim->frames[0].delay, 100ms);
    EXPECT_EQ(anim->frames[1].delay, 20ms);
    EXPECT_EQ(anim->frames[2].delay, 100ms);
    EXPECT_EQ(anim->frames[3].delay, 500ms);

    // Without the looping extension a GIF plays once; with it, 0 is for ever.
    auto no_loop = decode(testing::make_gif(1, 1, {gif_frame(1), gif_frame(2)}, -1));
    ASSERT_TRUE(no_loop);
    EXPECT_EQ(no_loop->loop_count, 1u);
    auto forever = decode(testing::make_gif(1, 1, {gif_frame(1), gif_frame(2)}, 0));
    ASSERT_TRUE(forever);
    EXPECT_EQ(forever->loop_count, 0u);
}

TEST(GifAnimation, ClipsFramesToTheScreenAndKeepsWhatABrokenFrameGave) {
    // A 4 x 2 red frame at (1, 0) on a 2 x 1 screen: only (1, 0) is drawn.
    const std::vector<GifFrame> frames = {
        {1, 0, 4, 2, std::vector<std::uint8_t>(8, 1), 10},
        {0, 0, 2, 1, {2, 2}, 10},
    };
    Bytes gif = testing::make_gif(2, 1, frames);
    auto anim = decode(gif);
    ASSERT_TRUE(anim);
    ASSERT_EQ(anim->frames.size(), 2u);
    EXPECT_EQ(anim->width, 2u);
    EXPECT_EQ(pixel(anim->frames[0], 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(anim->frames[0], 1, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // A frame wholly right of the screen and disposed to previous has nothing to save or put back; the
    // frames around it are drawn as usual.
    const std::vector<GifFrame> off_screen = {
        {0, 0, 2, 1, {1, 1}, 10},
        {2, 0, 1, 1, {2}, 10, 3},
        {0, 0, 1, 1, {3}, 10},
    };
    auto off = decode(testing::make_gif(2, 1, off_screen));
    ASSERT_TRUE(off) << off.error().message;
    ASSERT_EQ(off->frames.size(), 3u);
    EXPECT_EQ(pixel(off->frames[1], 1, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(off->frames[2], 0, 0), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(off->frames[2], 1, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // Cut inside the second frame's image data: the first frame survives.
    gif.resize(gif.size() - 4);
    auto cut = decode(gif);
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_GE(cut->frames.size(), 1u);
    EXPECT_EQ(pixel(cut->frames[0], 1, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

TEST(GifAnimation, StopsAtTheFrameCapAsItGoes) {
    std::vector<GifFrame> frames(3000, gif_frame(1));
    auto anim = decode(testing::make_gif(1, 1, frames));
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->frames.size(), kMaxFrames);
    EXPECT_TRUE(anim->truncated);
}

TEST(GifAnimation, FitsEachFrameAndCancels) {
    std::vector<GifFrame> frames(2, GifFrame{0, 0, 64, 32, std::vector<std::uint8_t>(64 * 32, 1), 10});
    auto anim = decode(testing::make_gif(64, 32, frames), FitBox{16, 16});
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->width, 16u);
    EXPECT_EQ(anim->height, 8u);
    EXPECT_EQ(anim->frames[1].pixels.size(), 16u * 8 * 4);

    std::atomic<bool> cancel{true};
    auto cancelled = decode_animation_cancellable(testing::make_gif(64, 32, frames), std::nullopt, cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is_cancelled());

    EXPECT_EQ(decode(Bytes{1, 2, 3}).error(), DecodeError::unsupported());
}

// Every frame costs work in proportion to its canvas, however little of it changed: a tiny file of
// many one-pixel frames on a huge canvas once took minutes. The total is bounded and truncates as the
// frame limit does; a canvas fitted from a view is the same as one fitted from a copy.
TEST(FrameSink, BoundsTheTotalWorkOfAnAnimation) {
    std::atomic<bool> cancel{false};
    FrameSink sink(AnimKind::Gif, FitBox{10, 10}, 1, cancel, {kMaxFrames, kMaxFrameBytes, 10 * 400 * 400});
    const Bytes canvas = solid(400, 400, 200, 100, 50);
    std::size_t offered = 0;
    while (*sink.want_more() && offered < 2048) {
        ++offered;
        if (!*sink.add_view(canvas, 400, 400, 0.05)) break;
    }
    auto anim = sink.finish("GIF", {}, 0);
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->frames.size(), 10u);
    EXPECT_TRUE(anim->truncated);
    FrameSink copied(AnimKind::Gif, FitBox{10, 10}, 1, cancel);
    ASSERT_TRUE(*copied.add(as_pixels(canvas), 400, 400, 0.05));
    EXPECT_EQ(copied.finish("GIF", {}, 0)->frames[0].pixels, anim->frames[0].pixels);
}

// Decoding a frame counts as well as composing it, and a frame that fails to decode counts too: 2,047
// damaged 4096 x 4096 APNG frames once ran for twelve minutes without touching the budget. With room
// for ten 64 x 64 frames, twenty are cut to ten in every format, and twenty damaged frames use the
// budget up before the good one after them is reached.
TEST(FrameSink, CountsTheDecodeOfEveryFrameFailedOrNot) {
    constexpr std::uint32_t kSide = 64;
    constexpr std::uint64_t kFrameWork = kSide * kSide * (kDecodeWeight + 1);
    std::vector<Bytes> rgba;
    std::vector<testing::ApngFrame> apng;
    std::vector<GifFrame> gif;
    for (int i = 0; i < 20; ++i) {
        rgba.push_back(solid(kSide, kSide, std::uint8_t(i * 12), std::uint8_t(255 - i * 12), 7));
        apng.push_back({0, 0, kSide, kSide, rgba.back(), 1, 10, 0, 0});
        gif.push_back({0, 0, kSide, kSide, std::vector<std::uint8_t>(kSide * kSide, std::uint8_t(i % 4)), 10});
    }
    // The last frame is good; the zlib data of every other is overwritten after its header.
    apng.push_back({0, 0, kSide, kSide, solid(kSide, kSide, 1, 2, 3), 1, 10, 0, 0});
    Bytes damaged = testing::make_apng(kSide, kSide, apng);
    int data_chunks = 0;
    for (std::size_t pos = 8; pos + 12 <= damaged.size();) {
        const std::uint32_t length = be32(damaged.data() + pos);
        const std::string type(damaged.begin() + pos + 4, damaged.begin() + pos + 8);
        const std::size_t skip = type == "fdAT" ? 4 + 2 : type == "IDAT" ? 2 : length;  // sequence, zlib header
        if ((type == "IDAT" || type == "fdAT") && ++data_chunks <= 20)
            std::fill(damaged.begin() + pos + 8 + skip, damaged.begin() + pos + 8 + length, std::uint8_t{0xFF});
        pos += 12 + length;
    }
    ASSERT_EQ(data_chunks, 21);
    apng.pop_back();

    using Reader = DecodeResult<ContainerInfo> (*)(std::span<const std::uint8_t>, FrameSink&);
    const struct {
        const char* what;
        AnimKind kind;
        Bytes file;
        Reader read;
        std::size_t kept;  // none: "the animation could not be decoded"
    } cases[] = {
        {"GIF", AnimKind::Gif, testing::make_gif(kSide, kSide, gif), read_gif_frames, 10},
        {"APNG", AnimKind::Apng, testing::make_apng(kSide, kSide, apng), read_apng_frames, 10},
        {"WebP", AnimKind::WebP, testing::make_webp(kSide, kSide, rgba, std::vector<int>(20, 100)), read_webp_frames,
         10},
        {"APNG of damaged frames", AnimKind::Apng, damaged, read_apng_frames, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> cancel{false};
        FrameSink sink(c.kind, std::nullopt, 1, cancel, {kMaxFrames, kMaxFrameBytes, 10 * kFrameWork});
        ASSERT_TRUE(c.read(c.file, sink));
        auto anim = sink.finish(c.what, {}, 0);
        if (c.kept == 0) {
            ASSERT_FALSE(anim);
            EXPECT_EQ(anim.error().message, kCannotDecode);
            continue;
        }
        ASSERT_TRUE(anim) << anim.error().message;
        EXPECT_EQ(anim->frames.size(), c.kept);
        EXPECT_TRUE(anim->truncated);
    }
    // Without the limit the good frame behind the damaged ones is shown.
    auto whole = decode(damaged);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_EQ(whole->frames.size(), 1u);
    EXPECT_EQ(pixel(whole->frames[0], 0, 0), (std::vector<std::uint8_t>{1, 2, 3, 255}));
}

// Every frame costs its whole canvas, and a few hundred bytes can declare a canvas of tens of megapixels
// under one-pixel frames (such an APNG once took 47 s in the sanitised build, all of it fitting the
// canvas). The work allowed grows with the file: a tiny file whose first frame would pass it is refused
// before its canvas is made, one that can afford a frame or two is cut there, and the same frames
// padded out to a file that pays for them play whole. The streamed pass stops where the decode does.
TEST(FrameSink, WorkAllowedGrowsWithTheFile) {
    const testing::ApngFrame dot{0, 0, 1, 1, solid(1, 1, 9, 8, 7), 1, 10, 0, 0};
    const GifFrame gif_dot = gif_frame(2);
    // An unknown ancillary chunk the reader walks past, before IEND.
    const auto padded = [](Bytes png, std::size_t size) {
        Bytes pad = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size),
                     'p', 'a', 'd', 'x'};
        pad.resize(pad.size() + size + 4, 0);
        png.insert(png.end() - 12, pad.begin(), pad.end());
        return png;
    };
    const struct {
        const char* what;
        Bytes file;
        std::size_t kept;  // 0: refused
        bool truncated;
    } cases[] = {
        {"APNG canvas of 8192 x 4096", testing::make_apng(8192, 4096, {dot, dot}), 0, true},
        {"GIF screen of 8192 x 4096", testing::make_gif(8192, 4096, {gif_dot, gif_dot}), 0, true},
        {"APNG canvas of 4096 x 4096", testing::make_apng(4096, 4096, {dot, dot, dot}), 1, true},
        {"GIF screen of 4096 x 4096", testing::make_gif(4096, 4096, {gif_dot, gif_dot, gif_dot}), 1, true},
        {"APNG of 4096 x 4096, 16 KiB", padded(testing::make_apng(4096, 4096, {dot, dot, dot}), 16 << 10), 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto anim = decode(c.file, FitBox{64, 64});
        std::atomic<bool> cancel{false};
        std::size_t given = 0;
        auto pass = stream_animation(c.file, FitBox{64, 64}, cancel, 0, [&](AnimFrame) { return ++given > 0; });
        if (c.kept == 0) {
            ASSERT_FALSE(anim);
            EXPECT_EQ(anim.error().message, kCannotDecode);
            ASSERT_FALSE(pass);
            EXPECT_EQ(pass.error().message, kCannotDecode);
            continue;
        }
        ASSERT_TRUE(anim) << anim.error().message;
        EXPECT_EQ(anim->frames.size(), c.kept);
        EXPECT_EQ(anim->truncated, c.truncated);
        ASSERT_TRUE(pass) << pass.error().message;
        EXPECT_EQ(given, c.kept);
        EXPECT_EQ(pass->truncated, c.truncated);
    }
}

TEST(FrameSink, AccountsFittedBytesAndTruncates) {
    // 30 frames of 400 x 400 fitted into 100 x 100 (40,000 bytes each) against a limit of 25 fitted
    // frames: 25 kept, truncated. Every frame is fitted before it counts, and dropped frames are never
    // held.
    std::atomic<bool> cancel{false};
    FrameSink sink(AnimKind::Apng, FitBox{100, 100}, 1, cancel, {kMaxFrames, 25 * 40'000});
    std::size_t offered = 0;
    while (*sink.want_more() && offered < 30) {
        ++offered;
        if (!*sink.add(as_pixels(solid(400, 400, 9, 9, 9)), 400, 400, 0.05)) break;
    }
    auto anim = sink.finish("APNG", {}, 0);
    ASSERT_TRUE(anim);
    EXPECT_EQ(anim->frames.size(), 25u);
    EXPECT_EQ(offered, 26u);
    EXPECT_TRUE(anim->truncated);
    EXPECT_EQ(anim->frames[0].delay, 50ms);

    FrameSink tiny(AnimKind::Gif, std::nullopt, 1, cancel, {kMaxFrames, 10});
    (void)tiny.add(as_pixels(solid(4, 4, 0, 0, 0)), 4, 4, 0);
    EXPECT_EQ(tiny.finish("GIF", {}, 0).error().message, "no frames decoded");
    FrameSink none(AnimKind::Gif, std::nullopt, 1, cancel);
    EXPECT_EQ(none.finish("GIF", {}, 0).error().message, kCannotDecode);

    // Orientation 6 turns every frame; the animation reports the turned size.
    FrameSink turned(AnimKind::WebP, std::nullopt, 6, cancel);
    (void)turned.add(as_pixels(solid(4, 2, 0, 0, 0)), 4, 2, 0);
    auto t = turned.finish("WebP", {}, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 2u);
    EXPECT_EQ(t->height, 4u);
}

TEST(ApngAnimation, BlendsDisposesAndTimes) {
    // 2 x 1 canvas. Frame 1: opaque red everywhere, 0/0 delay, disposed to background. Frame 2: half-
    // transparent blue over (1,0), 1/100 s, kept. Frame 3: source-replaces (0,0) with semi-transparent red.
    const std::vector<testing::ApngFrame> frames = {
        {0, 0, 2, 1, solid(2, 1, 255, 0, 0), 0, 0, 1, 0},
        {1, 0, 1, 1, solid(1, 1, 0, 0, 255, 128), 1, 100, 0, 1},
        {0, 0, 1, 1, solid(1, 1, 128, 0, 0, 128), 3, 0, 0, 0},
    };
    auto anim = decode(testing::make_apng(2, 1, frames, 7));
    ASSERT_TRUE(anim) << anim.error().message;
    ASSERT_EQ(anim->frames.size(), 3u);
    EXPECT_EQ(anim->format, "APNG");
    EXPECT_EQ(anim->loop_count, 7u);
    EXPECT_EQ(pixel(anim->frames[0], 1, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // Over a cleared pixel the blue keeps its own alpha.
    EXPECT_EQ(pixel(anim->frames[1], 1, 0), (std::vector<std::uint8_t>{0, 0, 255, 128}));
    EXPECT_EQ(pixel(anim->frames[1], 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // Straight alpha comes back as stored: R 128 at alpha 128.
    EXPECT_EQ(pixel(anim->frames[2], 0, 0), (std::vector<std::uint8_t>{128, 0, 0, 128}));
    EXPECT_EQ(anim->frames[0].delay, 100ms);  // 0 → 100 ms
    EXPECT_EQ(anim->frames[1].delay, 10ms);   // 0.01 s stays for APNG
    EXPECT_EQ(anim->frames[2].delay, 30ms);   // a zero denominator means hundredths

    // A default image that is not part of the animation is skipped.
    auto separate = decode(testing::make_apng(1, 1, {{0, 0, 1, 1, solid(1, 1, 0, 255, 0), 1, 10}}, 0, false));
    ASSERT_TRUE(separate);
    ASSERT_EQ(separate->frames.size(), 1u);
    EXPECT_EQ(pixel(separate->frames[0], 0, 0), (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

TEST(WebPAnimation, DecodesTimestampsAsDelays) {
    auto bytes = testing::make_webp(2, 2, {solid(2, 2, 255, 0, 0), solid(2, 2, 0, 255, 0)}, {40, 0}, 2);
    ASSERT_EQ(detect_animation(bytes), AnimKind::WebP);
    auto anim = decode(bytes);
    ASSERT_TRUE(anim) << anim.error().message;
    ASSERT_EQ(anim->frames.size(), 2u);
    EXPECT_EQ(anim->format, "WebP");
    EXPECT_EQ(anim->loop_count, 2u);
    EXPECT_EQ(anim->frames[0].delay, 40ms);
    EXPECT_EQ(anim->frames[1].delay, 100ms);
    EXPECT_EQ(pixel(anim->frames[1], 1, 1), (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

// Read for playback, frame by frame: the frames from `skip` on are those the whole decode gives, with
// their delays; the pass reports every frame it went through and the loop count; a caller that stops
// taking frames ends the pass; a cancelled one fails.
TEST(StreamedAnimation, GivesTheDecodedFramesFromSkipOnAndStopsWhenAsked) {
    std::vector<GifFrame> gif_frames;
    for (std::uint8_t i = 0; i < 6; ++i) gif_frames.push_back({0, 0, 2, 1, {std::uint8_t(i % 4), std::uint8_t(3 - i % 4)}, 5 + i});
    std::vector<testing::ApngFrame> apng_frames;
    std::vector<Bytes> webp_frames;
    for (std::uint8_t i = 0; i < 6; ++i) {
        apng_frames.push_back({0, 0, 2, 1, solid(2, 1, std::uint8_t(40 * i), 0, 0), std::uint16_t(i + 1), 100, 0, 0});
        webp_frames.push_back(solid(2, 1, 0, std::uint8_t(40 * i), 0));
    }
    const struct {
        const char* what;
        Bytes bytes;
        std::uint32_t loops;
    } files[] = {
        {"GIF", testing::make_gif(2, 1, gif_frames, 4), 4},
        {"APNG", testing::make_apng(2, 1, apng_frames, 2), 2},
        {"WebP", testing::make_webp(2, 1, webp_frames, {30, 40, 50, 60, 70, 80}, 3), 3},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        auto whole = decode(f.bytes);
        ASSERT_TRUE(whole) << whole.error().message;
        ASSERT_EQ(whole->frames.size(), 6u);
        for (const std::size_t skip : {0u, 2u, 5u, 9u}) {
            SCOPED_TRACE(skip);
            std::vector<AnimFrame> got;
            std::atomic<bool> cancel{false};
            auto pass = stream_animation(f.bytes, std::nullopt, cancel, skip, [&](AnimFrame frame) {
                got.push_back(std::move(frame));
                return true;
            });
            ASSERT_TRUE(pass) << pass.error().message;
            EXPECT_EQ(pass->frames, 6u);
            EXPECT_EQ(pass->loop_count, f.loops);
            EXPECT_FALSE(pass->truncated);
            ASSERT_EQ(got.size(), skip < 6 ? 6 - skip : 0);
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].pixels, whole->frames[skip + i].pixels) << i;
                EXPECT_EQ(got[i].delay, whole->frames[skip + i].delay) << i;
            }
        }
        std::atomic<bool> cancel{false};
        std::size_t taken = 0;
        auto stopped = stream_animation(f.bytes, std::nullopt, cancel, 0, [&](AnimFrame) { return ++taken < 2; });
        ASSERT_TRUE(stopped);
        EXPECT_EQ(taken, 2u);
        EXPECT_EQ(stopped->frames, 2u);
        EXPECT_FALSE(stopped->truncated);
        cancel = true;
        auto cancelled = stream_animation(f.bytes, std::nullopt, cancel, 0, [](AnimFrame) { return true; });
        ASSERT_FALSE(cancelled);
        EXPECT_TRUE(cancelled.error().is_cancelled());
    }
    std::atomic<bool> cancel{false};
    const auto still = testing::make_gif(1, 1, {gif_frame(1)});
    EXPECT_FALSE(stream_animation(still, std::nullopt, cancel, 0, [](AnimFrame) { return true; }));
}

// Longer than libavif's image-count limit once was: the first 2,048 frames, marked truncated, as the
// other formats do. Made by avifenc -s 10 from 2,100 red 8 x 8 frames.
TEST(SequenceAnimation, LongAvifSequencesAreTruncated) {
    auto avif = decode(testing::read_file(KZ_TEST_DATA "/decode/red_2100_frames_8x8.avif"));
    ASSERT_TRUE(avif) << avif.error().message;
    EXPECT_EQ(avif->frames.size(), kMaxFrames);
    EXPECT_TRUE(avif->truncated);
    EXPECT_GT(pixel(avif->frames.back(), 4, 4)[0], 200);
}

TEST(SequenceAnimation, TimesFromTheSampleTable) {
    // Made by avifenc --timescale 30000 --duration 1000 (red, blue, red 16 x 16).
    auto avif = decode(testing::read_file(KZ_TEST_DATA "/decode/three_frames_30000_1000.avif"));
    ASSERT_TRUE(avif) << avif.error().message;
    EXPECT_EQ(avif->kind, AnimKind::IsobmffSequence);
    EXPECT_EQ(avif->format, "AVIF");
    ASSERT_EQ(avif->frames.size(), 3u);
    EXPECT_EQ(avif->frames[0].delay, 33'333'333ns);
    EXPECT_GT(pixel(avif->frames[1], 8, 8)[2], 200);  // blue

    // Made by ffmpeg with libx265 and brand msf1, 3 frames at 10 per second: FFmpeg's decoder path.
    auto heif = decode(testing::read_file(KZ_TEST_DATA "/decode/three_frames_msf1.heic"));
    ASSERT_TRUE(heif) << heif.error().message;
    EXPECT_EQ(heif->format, "HEIF");
    ASSERT_EQ(heif->frames.size(), 3u);
    EXPECT_EQ(heif->width, 64u);
    EXPECT_EQ(heif->frames[0].delay, 100ms);
}

TEST(SequenceAnimation, FallbackDelayFromMdhdAndStts) {
    // mdhd version 0: timescale at type + 16. stts: entry count 1, first entry (count 5, delta 1000).
    Bytes b(8, 0);
    const auto put = [&](std::initializer_list<std::uint8_t> v) { b.insert(b.end(), v); };
    put({'m', 'd', 'h', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x75, 0x30});
    put({'s', 't', 't', 's', 0, 0, 0, 0, 0, 0, 0, 0});  // an empty table is passed over
    put({'s', 't', 't', 's', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0x03, 0xE8});
    EXPECT_DOUBLE_EQ(first_sample_delta_seconds(b), 1000.0 / 30000.0);
    b.resize(b.size() - 2);  // the delta runs past the end
    EXPECT_EQ(first_sample_delta_seconds(b), 0.0);
}

}  // namespace
}  // namespace kz::decode::animation
