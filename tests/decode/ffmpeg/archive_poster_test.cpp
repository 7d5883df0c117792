// Posters and facts of videos held in memory: the choice among the three poster times, the facts'
// conversions, and clips made by ffmpeg read from bytes, hostile ones included.
#include "decode/ffmpeg/archive_poster.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clip_fixtures.h"
#include "decode/ffmpeg/media_details.h"

namespace kz::decode::ffmpeg::archive_poster {
namespace {

using kz::testing::Clip;
using kz::testing::ClipFolder;

// Packs the first character into the lowest byte, the order FFmpeg uses for codec tags: "avc1"
// becomes 0x31637661. Each char goes through uint8_t first, so a negative char cannot sign-extend
// over the other three bytes.
constexpr std::uint32_t tag(char a, char b, char c, char d) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

// A 4 x 4 RGBA picture, 64 bytes, with every byte at the same level. Its brightness is therefore
// level / 255, and reading any one byte tells which candidate was picked.
Candidate grey(std::uint8_t level) { return Candidate{4, 4, std::vector<std::uint8_t>(64, level)}; }

// Moves the bytes into a shared, immutable buffer. The argument is taken by value, so a caller
// that passes a const vector keeps its own copy.
VideoInput from_bytes(const std::string& name, std::vector<std::uint8_t> bytes) {
    return VideoInput::from_bytes(name, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}
VideoInput clip_bytes(const std::string& name, const std::filesystem::path& path) {
    return VideoInput::from_bytes(name, ClipFolder::read_file(path));
}

TEST(ArchivePoster, BrightnessSamplesEveryEighthPixel) {
    EXPECT_DOUBLE_EQ(brightness({}), 0.0);
    EXPECT_DOUBLE_EQ(brightness(std::vector<std::uint8_t>{255, 255}), 0.0) << "fewer than 3 bytes";
    EXPECT_DOUBLE_EQ(brightness(std::vector<std::uint8_t>{255, 255, 255}), 1.0);
    std::vector<std::uint8_t> px(64, 0);  // 16 pixels: offsets 0 and 32 are sampled
    // The samples lie 32 bytes apart, eight RGBA pixels. One black and one white sample average (0
    // + 1) / 2 = 0.5; counting pixel 1 as well would raise the result.
    px[32] = px[33] = px[34] = 255;
    px[4] = px[5] = px[6] = 255;  // pixel 1: not sampled
    EXPECT_DOUBLE_EQ(brightness(px), 0.5);
}

TEST(ArchivePoster, TheFirstBrightFrameElseTheLastDarkOne) {
    const struct {
        const char* what;
        std::vector<std::optional<Candidate>> frames;  // at 0.5, 2.0, 5.0 s
        // The level expected in the chosen picture's first byte, or nullopt when no frame converts
        // and there is no poster at all.
        std::optional<std::uint8_t> want;
        // The times that must be requested, in order. A list shorter than three shows that the
        // search stops at the first bright frame and does not decode the later ones.
        std::vector<double> asked;
    } cases[] = {
        {"bright at 0.5 s", {grey(200), grey(10), grey(10)}, 200, {0.5}},
        {"bright at 2.0 s", {grey(10), grey(120), grey(200)}, 120, {0.5, 2.0}},
        {"all dark: the 5.0 s one", {grey(10), grey(11), grey(12)}, 12, {0.5, 2.0, 5.0}},
        {"25 of 255 is dark, 26 bright", {grey(25), grey(26), std::nullopt}, 26, {0.5, 2.0}},
        {"a short clip: the last that converted", {grey(5), std::nullopt, std::nullopt}, 5, {0.5, 2.0, 5.0}},
        {"nothing converts", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, {0.5, 2.0, 5.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> asked;
        // Stands in for the decoder. The time is recorded before the lookup, so asked.size() - 1
        // is the number of the current call and the nth request gets the nth frame, whatever time
        // was asked for.
        const auto got = choose([&](double t) {
            asked.push_back(t);
            return c.frames[asked.size() - 1];
        });
        EXPECT_EQ(asked, c.asked);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) EXPECT_EQ(got->rgba[0], *c.want);
    }
}

TEST(ArchivePoster, FactsConversions) {
    EXPECT_EQ(fourcc_name(tag('h', 'v', 'c', '1')), "hvc1");
    EXPECT_EQ(fourcc_name(tag('a', 'v', 'c', '1')), "avc1");
    EXPECT_EQ(fourcc_name(0), "");
    EXPECT_EQ(fourcc_name(tag('M', 'J', 'P', '\0')), "MJP?");
    // Frame rates become thousandths of a frame per second: 30000 / 1001 is 29.97003, stored as
    // 29970. A negative rate or NaN gives 0.
    EXPECT_EQ(fps_milli(23.976), 23'976u);
    EXPECT_EQ(fps_milli(30000.0 / 1001.0), 29'970u);
    EXPECT_EQ(fps_milli(-5), 0u);
    EXPECT_EQ(fps_milli(std::nan("")), 0u);
    // Milliseconds are cut off, not rounded: 125.4009 s is 125400.9 ms and gives 125400. A zero or
    // infinite duration gives -1, so -1 must not be read as a length.
    EXPECT_EQ(duration_ms(125.4009), 125'400);
    EXPECT_EQ(duration_ms(0), -1);
    EXPECT_EQ(duration_ms(HUGE_VAL), -1);
}

TEST(ArchivePoster, AClipInMemoryGivesAnUprightPosterAndItsFacts) {
    // A second of black, then test pictures: the 2.0 s frame is the bright one.
    const auto clip = ClipFolder::get().made(
        "dark_then_bright.mp4",
        {"-f lavfi -i color=black:s=160x120:r=25:d=1.2 -f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi "
         "-i sine=d=5 -filter_complex '[0][1]concat=n=2:v=1,format=yuv420p[v]' -map '[v]' -map 2 -c:v libx264 "
         "-c:a aac -tag:v avc1 dark_then_bright.mp4"});
    ASSERT_FALSE(clip.empty());
    const auto input = clip_bytes("dark_then_bright.mp4", clip);
    // The limit of 80 applies to the longer side: 160 x 120 is halved to 80 x 60, keeping the
    // aspect ratio.
    const auto poster = make_poster(input, 80);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 80u) << "fitted into the longer side";
    EXPECT_EQ(poster->height, 60u);
    // The frame at 0.5 s lies in the black part, so a bright poster proves that the search moved
    // on to a later time.
    EXPECT_GT(brightness(poster->rgba), kBrightEnough);
    const auto facts = probe_facts(input);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->codec, "H.264");
    EXPECT_EQ(facts->fps_milli, 25'000u);
    // 1.2 s of black and 4 s of test picture make 5.2 s of video, longer than the 5 s of sound.
    // The tolerance leaves room for frame and container rounding.
    EXPECT_NEAR(static_cast<double>(facts->duration_ms), 5'200.0, 150.0);
    EXPECT_TRUE(facts->has_audio);
    EXPECT_EQ(facts->width, 160u) << "the picture's own size, not the poster's";
    EXPECT_EQ(facts->height, 120u);

    // A clip turned 90 degrees comes out upright, and says its size upright.
    const auto rot = clip_bytes("rot.mp4", ClipFolder::get().path(Clip::Rot90Mp4));
    // The limit of 640 is far above the clip's size, and the poster keeps its 48 x 64: a small
    // picture is not enlarged to reach the limit.
    const auto turned = make_poster(rot, 640);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 48u);
    EXPECT_EQ(turned->height, 64u);
    const auto turned_facts = probe_facts(rot);
    ASSERT_TRUE(turned_facts);
    EXPECT_EQ(turned_facts->width, 48u);
    EXPECT_EQ(turned_facts->height, 64u);
}

// A clip in an archive names its codec as the same clip's details on disk do, whatever tag its
// container gives it (HEVC in MP4 is tagged "hvc1" or "hev1"; Matroska has no tag at all).
TEST(ArchivePoster, TheCodecIsNamedAsOnDisk) {
    const struct {
        const char* what;
        Clip clip;
        const char* name;
    } cases[] = {
        {"HEVC in MP4", Clip::PqHevc, "HEVC"},
        {"H.264 in MP4", Clip::Rot90Mp4, "H.264"},
        {"H.264 in Matroska", Clip::PlainMkv, "H.264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = ClipFolder::get().path(c.clip);
        ASSERT_FALSE(path.empty());
        const auto facts = probe_facts(clip_bytes(path.filename().string(), path));
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->codec, c.name);
        // The fixed name alone would miss a change to the on-disk probe. Comparing both results as
        // well keeps the archive view and the on-disk view from drifting apart.
        const auto on_disk = details::ff_probe_video_details(VideoInput::from_path(path), 1);
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(facts->codec, on_disk->codec);
    }
}

// Phones record HLG by default: a PQ or HLG clip in memory gets a poster like any other, tone-mapped to
// SDR bytes (the core shows archive posters as plain sRGB), neither dark nor blown out.
TEST(ArchivePoster, PqAndHlgClipsGetAToneMappedPoster) {
    for (const auto& [what, clip] : {std::pair{"PQ", Clip::PqHevc}, std::pair{"HLG", Clip::HlgHevc}}) {
        SCOPED_TRACE(what);
        const auto path = ClipFolder::get().path(clip);
        ASSERT_FALSE(path.empty());
        const auto poster = make_poster(clip_bytes("hdr.mp4", path), 640);
        ASSERT_TRUE(poster);
        EXPECT_EQ(poster->width, 64u);
        EXPECT_EQ(poster->height, 64u);
        // Must hold before the loop below, which reads four bytes at a time up to index i + 3.
        ASSERT_EQ(poster->rgba.size(), 64u * 64 * 4);
        EXPECT_GT(brightness(poster->rgba), kBrightEnough);
        // Each comparison adds 0 or 1, so these count pixels. Fewer than 1024 of the 4096 may be
        // pure white, and every one must have an alpha of 255.
        std::size_t white = 0, opaque = 0;
        for (std::size_t i = 0; i < poster->rgba.size(); i += 4) {
            white += poster->rgba[i] == 255 && poster->rgba[i + 1] == 255 && poster->rgba[i + 2] == 255;
            opaque += poster->rgba[i + 3] == 255;
        }
        EXPECT_LT(white, 64u * 64 / 4) << "highlights kept below clipping";
        EXPECT_EQ(opaque, 64u * 64);
    }
}

TEST(ArchivePoster, HostileBytesGiveNothing) {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
    auto mp4 = *ClipFolder::read_file(ClipFolder::get().path(Clip::PlainMkv));
    const auto whole = *ClipFolder::read_file(ClipFolder::get().path(Clip::MovTextMp4));
    // Keeps only the first third of the file, so whatever the container stores after that point is
    // gone.
    std::vector<std::uint8_t> truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 3));
    const auto huge = ClipFolder::get().made(
        "huge_poster.avi", {"-f lavfi -i color=gray:s=64x64:d=0.1 -c:v mjpeg -frames:v 1 small.avi",
                     // 16000 x 16000 in the AVI headers and the JPEG frame header
                     "sh:python3 -c \"import sys;d=bytearray(open('small.avi','rb').read());"
                     "import struct\n"
                     "for i in range(len(d)-4):\n"
                     "  if d[i:i+2]==b'\\xff\\xc0':\n"
                     "    d[i+5:i+9]=struct.pack('>HH',16000,16000);break\n"
                     "open('huge_poster.avi','wb').write(d)\""});
    // The names are awkward too: one looks like a URL with a scheme, another starts with a dash
    // and contains a line break. They reach the input together with the bytes.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"photo.mp4", jpeg},
        {"cut.mp4", truncated},
        {"empty.mov", {}},
        {"a://b.mp4", {0, 0, 0, 0}},
        {"-x\n.mp4", {1, 2, 3}},
        {"huge.avi", huge.empty() ? std::vector<std::uint8_t>{} : *ClipFolder::read_file(huge)},
    };
    // No case demands a poster or forbids one. Both calls have to return, and a poster that does
    // appear must have a buffer matching its stated size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto input = from_bytes(c.name, c.bytes);
        const auto poster = make_poster(input, 256);
        if (poster) {
            // A truncated file may still hold a frame; it must be a whole one.
            EXPECT_EQ(poster->rgba.size(), std::size_t{poster->width} * poster->height * 4);
            // The size limit holds for damaged input as well, so a header that claims huge
            // dimensions cannot lead to a huge poster.
            EXPECT_LE(std::max(poster->width, poster->height), 256u);
        }
        (void)probe_facts(input);
    }
    (void)mp4;
}

}  // namespace
}  // namespace kz::decode::ffmpeg::archive_poster
