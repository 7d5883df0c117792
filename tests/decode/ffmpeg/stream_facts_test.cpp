/*
 * Pins down what is read from an opened FFmpeg input, such as the facts of its main video stream
 * and its HDR light levels, and the small conversions for time, rotation, size and codec names.
 * Several tests open a real clip, overwrite fields of its AVFormatContext in place and ask again
 * after each change. An earlier edit therefore still holds in later checks, and the order of the
 * steps matters. Values that cannot be used are expected to come out as an empty result or a zero,
 * not as a wrapped number.
 */
#include "decode/ffmpeg/stream_facts.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "clip_fixtures.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {
namespace {

using namespace std::chrono_literals;
using kz::testing::Clip;
using kz::testing::clip_path;

FfInput open_clip(Clip clip) {
    auto input = FfInput::open(VideoInput::from_path(clip_path(clip)));
    EXPECT_TRUE(input) << input.error();
    return std::move(*input);
}

TEST(VideoFacts, DescribeTheMainPictureStream) {
    const struct {
        Clip clip;
        std::uint32_t rotation;
        bool has_audio;
    } cases[] = {
        {Clip::Rot90Mp4, 90, false},
        {Clip::Rot270Mp4, 270, false},
        {Clip::PlainMkv, 0, false},
        {Clip::TracksMkv, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(clip_path(c.clip).filename().string());
        auto input = open_clip(c.clip);
        const auto facts = probe::video_facts(input);
        ASSERT_TRUE(facts) << facts.error();
        EXPECT_EQ(facts->codec, "H.264");
        EXPECT_EQ(facts->stream_index, 0u);
        // The clips turned by 90 and 270 degrees report 64 x 48 as well: the sides are not
        // swapped, and the rotation is given beside them.
        EXPECT_EQ(facts->width, 64u);
        EXPECT_EQ(facts->height, 48u);
        EXPECT_EQ(facts->rotation, c.rotation);
        EXPECT_EQ(facts->has_audio, c.has_audio);
        EXPECT_DOUBLE_EQ(facts->frame_rate, 10.0);
        EXPECT_DOUBLE_EQ(facts->sample_aspect, 1.0);
        ASSERT_TRUE(facts->duration);
        EXPECT_NEAR(std::chrono::duration<double>(*facts->duration).count(), c.has_audio ? 1.0 : 0.5, 0.1);
        ASSERT_TRUE(facts->start_time);
        EXPECT_GE(*facts->start_time, 0);  // the AAC track's priming delay moves the Matroska clip's start
        EXPECT_GT(facts->time_base.den, 0);
    }
}

TEST(VideoFacts, CoverArtIsNeverTheVideo) {
    auto mp3 = open_clip(Clip::CoverArtMp3);
    const auto none = probe::video_facts(mp3);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no video stream");

    // A cover first and the movie second: the movie, even where FFmpeg's own pick would be the cover.
    auto input = open_clip(Clip::CoverFirstMkv);
    ASSERT_EQ(input.ctx()->nb_streams, 2u);
    input.ctx()->streams[0]->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    input.ctx()->streams[1]->disposition |= AV_DISPOSITION_VISUAL_IMPAIRED;  // FFmpeg's pick then skips it
    const auto facts = probe::video_facts(input);
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->stream_index, 1u);
    EXPECT_EQ(facts->codec, "H.264");
}

TEST(VideoFacts, DurationFallsBackToTheContainerInWholeMicroseconds) {
    auto input = open_clip(Clip::PlainMkv);
    AVStream* s = input.ctx()->streams[0];
    // A stream duration of 0 counts as unknown, so the container's is used. That one is in
    // microseconds: 12345678 is 12.345678 s, or 12 s and 345678000 ns.
    s->duration = 0;
    input.ctx()->duration = 12'345'678;
    auto facts = probe::video_facts(input);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->duration, 12s + 345'678'000ns);

    // The stream still says 0, so now neither source has a duration and the result is empty.
    input.ctx()->duration = AV_NOPTS_VALUE;
    facts = probe::video_facts(input);
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->duration);

    // An absurd time base gives no duration instead of a wrapped one.
    s->duration = INT64_MAX;
    s->time_base = {INT32_MAX, 1};
    facts = probe::video_facts(input);
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->duration);
    s->start_time = AV_NOPTS_VALUE;
    EXPECT_FALSE(probe::video_facts(input)->start_time);
}

TEST(VideoFacts, TimestampsToDurations) {
    VideoFacts f;
    f.time_base = {1, 90'000};
    EXPECT_EQ(f.pts_to_duration(90'000), 1s);
    EXPECT_EQ(f.pts_to_duration(45'000), 500ms);
    EXPECT_EQ(f.pts_to_duration(0), 0ns);
    EXPECT_EQ(f.pts_to_duration(-90'000), 0ns);
    f.time_base = {0, 90'000};
    EXPECT_EQ(f.pts_to_duration(90'000), 0ns);
    // A product past the range of nanoseconds gives zero here, while video_facts leaves its
    // duration empty in the same case.
    f.time_base = {INT32_MAX, 1};
    EXPECT_EQ(f.pts_to_duration(INT64_MAX), 0ns) << "too large to hold";
}

TEST(StreamFacts, RotationFromTheDisplayMatrixAngle) {
    // The result is the angle negated, rounded and brought into 0 to 359. The order shows at 0.5:
    // it becomes -0.5, rounds away from zero to -1 and wraps to 359, while wrapping first would
    // give 359.5 and round up to a full turn. Angles that are not finite count as no rotation.
    const struct {
        double angle;
        std::uint32_t rotation;
    } cases[] = {{90, 270},  {-90, 90},     {180, 180}, {-180, 180}, {0, 0},       {-0.5, 1},
                 {0.5, 359}, {-269.6, 270}, {720, 0},   {NAN, 0},    {INFINITY, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(probe::rotation_from_angle(c.angle), c.rotation);
    }
}

TEST(StreamFacts, FitDims) {
    // The picture keeps its shape and is never enlarged: 1920 x 1080 into 1280 x 1280 scales by
    // 2/3 to 1280 x 720, and 641 x 481 in a larger box just rounds down to even sides. No side
    // goes below 2, so 3 x 4000 scaled by 1/4 is 2 wide, not 0. An empty source or box also gives
    // a usable size.
    const struct {
        std::uint32_t sw, sh, bw, bh;
        Dims out;
    } cases[] = {
        {1920, 1080, 1280, 1280, {1280, 720}},
        {1919, 1079, 1000, 1000, {1000, 562}},
        {0, 0, 1, 1, {2, 2}},
        {0, 10, 101, 0, {101, 2}},
        {641, 481, 4000, 4000, {640, 480}},
        {1, 1, 1000, 1000, {2, 2}},
        {3, 4000, 1000, 1000, {2, 1000}},
        {1920, 1080, 0, 0, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " into " << c.bw << "x" << c.bh);
        EXPECT_EQ(probe::fit_dims(c.sw, c.sh, c.bw, c.bh), c.out);
    }
}

TEST(StreamFacts, CodecLabels) {
    EXPECT_EQ(probe::codec_label(AV_CODEC_ID_HEVC), "HEVC");
    EXPECT_EQ(probe::codec_label(AV_CODEC_ID_WMV3), "WMV");
    EXPECT_EQ(probe::codec_label(AV_CODEC_ID_MPEG2VIDEO), "MPEG-2");
    EXPECT_EQ(probe::codec_label(AV_CODEC_ID_PNG), "Video");
}

TEST(StreamFacts, HdrMetadataFromTheStreamSideData) {
    auto input = open_clip(Clip::PqHevc);
    auto facts = probe::video_facts(input);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->codec, "HEVC");
    auto none = color::hdr_metadata_nits(input, facts->stream_index);
    EXPECT_FALSE(none.max_content_light);
    EXPECT_FALSE(none.mastering_max_luminance);
    // An index past the last stream gives empty values instead of a read out of bounds.
    EXPECT_FALSE(color::hdr_metadata_nits(input, 99).max_content_light);

    // FFmpeg 5.1's MP4 muxer keeps the encoder's light levels only in the bitstream, so the stream side data
    // is attached here as a demuxer would.
    AVStream* s = input.ctx()->streams[facts->stream_index];
    // The stream owns the new block, so the test does not free it. Edits through the pointer show
    // in the next call.
    auto* cll = reinterpret_cast<AVContentLightMetadata*>(
        av_stream_new_side_data(s, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
    ASSERT_NE(cll, nullptr);
    cll->MaxCLL = 1000;
    cll->MaxFALL = 400;
    auto* md = reinterpret_cast<AVMasteringDisplayMetadata*>(
        av_stream_new_side_data(s, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
    ASSERT_NE(md, nullptr);
    std::memset(md, 0, sizeof *md);
    md->max_luminance = {10'000'000, 10'000};
    // The luminance counts once its flag is set: 10000000/10000 is then 1000 nits.
    md->has_luminance = 0;
    EXPECT_FALSE(color::hdr_metadata_nits(input, facts->stream_index).mastering_max_luminance);
    md->has_luminance = 1;
    const auto nits = color::hdr_metadata_nits(input, facts->stream_index);
    EXPECT_EQ(nits.max_content_light, 1000u);
    EXPECT_EQ(nits.mastering_max_luminance, 1000.0);
    // A zero denominator must give no value, since the division has no result.
    md->max_luminance.den = 0;
    EXPECT_FALSE(color::hdr_metadata_nits(input, facts->stream_index).mastering_max_luminance);
}

}  // namespace
}  // namespace kz::decode::ffmpeg
