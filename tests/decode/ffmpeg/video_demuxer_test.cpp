/*
 * Checks the demuxer's arithmetic and header parsing on tables of values, then the demuxer itself
 * on real clips. The `demux` functions take plain values and need no file, so their extremes
 * (saturation, unusable time bases, short records) are tried there. The `VideoDemuxer` tests go
 * through open, read, end and seek. A read has three outcomes: an error, a packet, or an empty
 * optional at the end. The cancel flag is shared with the caller, who can raise it while the
 * demuxer is in use.
 */
#include "decode/ffmpeg/video_demuxer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clip_fixtures.h"

namespace kz::decode::ffmpeg {
namespace {

using namespace std::chrono_literals;
using kz::testing::Clip;
using kz::testing::clip_path;
using kz::testing::ClipFolder;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Makes a new flag per call that nobody raises, so no test can cancel another.
std::shared_ptr<const std::atomic<bool>> no_cancel() { return std::make_shared<std::atomic<bool>>(false); }

// The duration is den / (rate × num), to a whole number of units and held between 1 and kMax. At
// 10 fps in 1/90000 that is 90000 / 10 = 9000. The floor of 1 also covers rates and time bases
// that cannot be divided by.
TEST(DemuxRules, FrameDurationInTimeBaseUnits) {
    const struct {
        double rate;
        TimeBase tb;
        std::int64_t want;
    } cases[] = {
        {24000.0 / 1001, {1, 24000}, 1001},
        {25.0, {1, 1000}, 40},
        {10.0, {1, 90000}, 9000},
        {0.0, {1, 1000}, 1},                                  // unknown rate
        {30.0, {0, 1000}, 1},                                 // unusable time base
        {30.0, {1, 0}, 1},
        {std::nan(""), {1, 1000}, 1},
        {1e9, {1, 1000}, 1},                                  // under one unit still counts one
        {1e-300, {1, std::numeric_limits<std::int32_t>::max()}, kMax},  // absurdly slow: saturates
        {60.0, {std::numeric_limits<std::int32_t>::max(), 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " fps at " << c.tb.num << "/" << c.tb.den);
        EXPECT_EQ(demux::frame_duration_units(c.rate, c.tb), c.want);
    }
}

// The result pairs "length-prefixed" with the size of that length in bytes. The size is the low
// two bits of one byte plus one: byte 4 in avcC, so 0xFD gives 1 + 1 = 2, and byte 21 in hvcC. A
// record too short to hold its byte counts as not prefixed.
TEST(DemuxRules, NalLayoutFromConfigurationBytes) {
    using K = VideoCodecKind;
    // The shortest record that still has a byte 21. It begins with zeros but no 1 follows them, so
    // it must not be taken for an Annex B start code.
    std::vector<std::uint8_t> hvcc22(22, 0);
    hvcc22[21] = 0x0F;  // lengthSizeMinusOne 3 under reserved bits
    const struct {
        const char* what;
        K codec;
        std::vector<std::uint8_t> bytes;
        demux::NalLayout want;
    } cases[] = {
        {"annex b, 3-byte start", K::H264, {0, 0, 1, 0x67, 0x42}, {false, 0}},
        {"annex b, 4-byte start", K::Hevc, {0, 0, 0, 1, 0x40, 1}, {false, 0}},
        {"avcC, byte 4 0xFF", K::H264, {1, 0x64, 0, 0x1F, 0xFF, 0xE1}, {true, 4}},
        {"avcC, byte 4 0xFD", K::H264, {1, 0x64, 0, 0x1F, 0xFD}, {true, 2}},
        {"avcC too short", K::H264, {1, 0x64, 0, 0x1F}, {false, 0}},
        {"hvcC of 21 bytes", K::Hevc, std::vector<std::uint8_t>(21, 1), {false, 0}},
        {"hvcC of 22 bytes", K::Hevc, hvcc22, {true, 4}},
        {"other codec", K::Other, {1, 2, 3, 4, 5, 6}, {false, 0}},
        {"empty", K::H264, {}, {false, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(demux::nal_layout(c.codec, c.bytes), c.want);
    }
}

// The input holds one field per byte; the payload keeps the two version bytes and packs the rest
// into a big-endian 32-bit word. Fields are cut to their width before shifting, or stray high bits
// would spill into their neighbours: level 0xFF becomes 63. Profile 5 gives a "dvcC" box, profile
// 8 "dvvC".
TEST(DemuxRules, DolbyVisionBox) {
    // version 1.0, profile 5, level 6, rpu, no el, bl, compat 0
    const std::vector<std::uint8_t> p5 = {1, 0, 5, 6, 1, 0, 1, 0};
    const auto c5 = demux::dovi_config(p5);
    ASSERT_TRUE(c5);
    EXPECT_EQ(std::string(c5->box_type.data(), 4), "dvcC");
    EXPECT_EQ(c5->profile, 5);
    // 5 << 25 | 6 << 19 | 1 << 18 | 1 << 16 = 0x0A350000
    const std::array<std::uint8_t, 24> want5 = {1, 0, 0x0A, 0x35, 0x00, 0x00};
    EXPECT_EQ(c5->box_payload, want5);

    // profile 8, level 63 plus stray high bits, el, compat 0x1F masked to 4 bits
    const std::vector<std::uint8_t> p8 = {2, 1, 8, 0xFF, 0, 7, 0, 0x1F};
    const auto c8 = demux::dovi_config(p8);
    ASSERT_TRUE(c8);
    EXPECT_EQ(std::string(c8->box_type.data(), 4), "dvvC");
    // The input byte is 7: a nonzero value counts as present, and just one bit reaches the word.
    EXPECT_TRUE(c8->el_present);
    // 8 << 25 | 63 << 19 | 1 << 17 | 15 << 12 = 0x11FAF000
    const std::array<std::uint8_t, 24> want8 = {2, 1, 0x11, 0xFA, 0xF0, 0x00};
    EXPECT_EQ(c8->box_payload, want8);

    // Seven bytes are one short of the record, so there is no configuration rather than one with a
    // guessed last field.
    EXPECT_FALSE(demux::dovi_config(std::vector<std::uint8_t>{1, 0, 5, 6, 1, 0, 1}));
    EXPECT_FALSE(demux::dovi_config({}));
}

TEST(DemuxRules, SynthesizedDecodeTimestamps) {
    // No dts anywhere: the first is pts less the reordering delay, each next one frame on.
    std::optional<std::int64_t> last;
    std::vector<std::int64_t> got;
    const std::optional<std::int64_t> pts[] = {2000, 6000, 4000, 10000};
    for (auto p : pts) {
        // Each result is fed back as `last`. The first is 2000 - 2 × 2000 = -2000; later ones
        // ignore pts and add 2000, which keeps them below the reordered pts here.
        last = demux::synthesize_dts(last, p, 2000, 2);
        got.push_back(*last);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{-2000, 0, 2000, 4000}));

    const struct {
        std::optional<std::int64_t> last, pts;
        std::int64_t frame;
        std::uint8_t delay;
        std::int64_t want;
    } cases[] = {
        {std::nullopt, std::nullopt, 40, 2, -80},  // no pts either: from 0
        {std::nullopt, 100, 0, 1, 99},             // a zero interval counts one unit
        {kMax - 1, 5, 40, 0, kMax},                 // saturates forward
        {std::nullopt, kMin + 3, kMax, 255, kMin},  // and backward
    };
    // In the last row 255 × kMax overflows before the subtraction, so the product must saturate as
    // well as the sum.
    for (const auto& c : cases) EXPECT_EQ(demux::synthesize_dts(c.last, c.pts, c.frame, c.delay), c.want);
}

// The target is the stream's start, or 0 without one, plus the position in time base units: 1500
// ms in 1/1000 after a start of 500 is 2000. In the last row the conversion alone exceeds 64 bits;
// in the one before, only adding the start does.
TEST(DemuxRules, SeekTargetSaturates) {
    const struct {
        std::optional<std::int64_t> start;
        std::chrono::nanoseconds pos;
        TimeBase tb;
        std::int64_t want;
    } cases[] = {
        {std::nullopt, 12s, {1, 1000}, 12000},
        {500, 1500ms, {1, 1000}, 2000},
        {0, 1ns, {1, 1'000'000'000}, 1},
        {0, 10s, {1001, 24000}, 240},  // 239.76 to nearest
        {77, 5s, {0, 1}, 77},          // unusable time base: the start alone
        {kMax - 10, 1s, {1, 1000}, kMax},
        {0, std::chrono::nanoseconds(kMax), {1, std::numeric_limits<std::int32_t>::max()}, kMax},
    };
    for (const auto& c : cases) EXPECT_EQ(demux::seek_target_units(c.start, c.pos, c.tb), c.want);
}

TEST(VideoDemuxer, ReadsSeeksAndEndsOnARealClip) {
    auto d = VideoDemuxer::open(VideoInput::from_path(clip_path(Clip::PlainMkv)), no_cancel());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->codec(), VideoCodecKind::H264);
    EXPECT_TRUE(d->length_prefixed());
    EXPECT_EQ(d->nal_length_size(), 4);
    EXPECT_EQ(d->extradata().front(), 1);  // an avcC record
    EXPECT_FALSE(d->dovi());
    EXPECT_EQ(d->facts().width, 64u);
    EXPECT_EQ(d->frame_duration_units(), 100);  // 10 fps in 1/1000

    // Reads until the end or an error. The guard stops a demuxer that never reports its end from
    // hanging the test.
    auto read_all = [&] {
        std::vector<DemuxPacket> got;
        for (int guard = 0; guard < 100; ++guard) {
            auto p = d->read_packet();
            // The streamed text is evaluated only when the check fails, so `error()` is not called
            // on a good result.
            EXPECT_TRUE(p) << p.error();
            if (!p || !*p) break;
            got.push_back(std::move(**p));
        }
        return got;
    };
    const auto first = read_all();
    ASSERT_EQ(first.size(), 5u);
    EXPECT_TRUE(first.front().key);
    EXPECT_FALSE(first.front().data.empty());
    // Decode times must rise strictly, with no two packets sharing one.
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_GT(first[i].dts, first[i - 1].dts);
    EXPECT_TRUE(d->at_end());
    auto again = d->read_packet();  // at the end: none again
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    ASSERT_TRUE(d->seek(0s));
    EXPECT_FALSE(d->at_end());
    // A seek forgets the last decode time; otherwise a synthesized one would carry on from the old
    // position.
    EXPECT_FALSE(d->last_dts());
    EXPECT_EQ(read_all().size(), 5u);

    // Past the end the unbounded second try still lands somewhere; reads then end or resume.
    ASSERT_TRUE(d->seek(3600s));
    auto after = d->read_packet();
    // Checks only for the absence of an error: a packet and the end are both accepted.
    EXPECT_TRUE(after);
}

// The clip also has two audio streams and a subtitle stream; the exact count shows that their
// packets are not handed out.
TEST(VideoDemuxer, OpensFromMemoryAndSkipsOtherStreams) {
    auto bytes = ClipFolder::get().bytes(Clip::TracksMkv);
    auto d = VideoDemuxer::open(VideoInput::from_bytes("tracks.mkv", bytes), no_cancel());
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->facts().has_audio);
    int packets = 0;
    for (;;) {
        auto p = d->read_packet();
        ASSERT_TRUE(p) << p.error();
        if (!*p) break;
        ++packets;
    }
    EXPECT_EQ(packets, 10);  // only the 10 video frames of the 1 s clip
}

TEST(VideoDemuxer, RejectsWhatItCannotOpen) {
    auto& folder = ClipFolder::get();
    // A valid container with sound alone, so the refusal comes from the missing picture, not from
    // a failed open.
    const auto sound = folder.made("sound_only.mka", {"-f lavfi -i sine=duration=0.2 -c:a flac sound_only.mka"});
    const auto mkv = folder.bytes(Clip::PlainMkv);
    const auto truncated = std::make_shared<const std::vector<std::uint8_t>>(mkv->begin(), mkv->begin() + 40);
    const struct {
        const char* what;
        VideoInput input;
        const char* error;
    } cases[] = {
        {"no picture", VideoInput::from_path(sound), "no video stream"},
        {"truncated header", VideoInput::from_bytes("cut.mkv", truncated), ""},
        {"missing file", VideoInput::from_path(folder.root() / "absent.mkv"), "couldn't open the video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = VideoDemuxer::open(c.input, no_cancel());
        // Must be fatal, since `error()` below may be read only on a failed result.
        ASSERT_FALSE(d);
        EXPECT_NE(d.error().find(c.error), std::string::npos) << d.error();
    }
}

TEST(VideoDemuxer, RaisedCancelFlagStopsReads) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto d = VideoDemuxer::open(VideoInput::from_path(clip_path(Clip::LosslessMkv)), flag);
    ASSERT_TRUE(d) << d.error();
    // Raised after the open has succeeded, so it is the reads that have to notice it.
    flag->store(true);
    bool failed = false;
    // Reaching a clean end leaves `failed` false, so a clip read to its end despite the flag fails
    // the test.
    for (int i = 0; i < 100 && !failed; ++i) {
        auto p = d->read_packet();
        if (!p) failed = true;
        else if (!*p) break;
    }
    EXPECT_TRUE(failed);  // FFmpeg's buffered packets may come first, but the file is larger than its buffer
}

}  // namespace
}  // namespace kz::decode::ffmpeg
