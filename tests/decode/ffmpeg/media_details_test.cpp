/*
 * Checks what the details probe reports about a clip: codec, size, tracks, rotation, the colour to
 * show and Dolby Vision. Whole probes run on clips from a path or from memory, while the Dolby
 * Vision cases open the input themselves and alter its stream before asking for the facts again.
 * The rest covers the choice of colour codes and the error texts.
 */
#include "decode/ffmpeg/media_details.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "clip_fixtures.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::Clip;
using kz::testing::clip_path;
using kz::testing::ClipFolder;

TEST(MediaDetails, ProbesTracksFactsAndColour) {
    // The second argument is handed through and comes back as the owner of the track lists.
    const auto probe = details::ff_probe_video_details(VideoInput::from_path(clip_path(Clip::TracksMkv)), 77);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->codec, "H.264");
    EXPECT_EQ(probe->width, 64u);
    EXPECT_EQ(probe->height, 48u);
    EXPECT_TRUE(probe->has_audio);
    EXPECT_DOUBLE_EQ(probe->frame_rate, 10.0);
    EXPECT_EQ(probe->tracks.owner, 77u);
    EXPECT_EQ(probe->tracks.audio.tracks.size(), 2u);
    EXPECT_EQ(probe->tracks.subtitles.tracks.size(), 1u);
    // Unspecified primaries at standard definition are BT.601's; the curve shown is sRGB's.
    EXPECT_EQ(probe->color, ColorTransform::from_cicp(6, 13, 0, true));
    EXPECT_FALSE(probe->dovi);
}

TEST(MediaDetails, RotationAndMemoryInput) {
    const auto probe =
        details::ff_probe_video_details(VideoInput::from_bytes("rot.mp4", ClipFolder::get().bytes(Clip::Rot270Mp4)), 1);
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->rotation, 270u);
    EXPECT_FALSE(probe->has_audio);
}

TEST(MediaDetails, HdrPrimariesAndDolbyVision) {
    auto input = FfInput::open(VideoInput::from_path(clip_path(Clip::PqHevc)));
    ASSERT_TRUE(input);
    auto facts = probe::video_facts(*input);
    ASSERT_TRUE(facts);
    auto info = details::stream_info(*input, *facts);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->color, ColorTransform::from_cicp(9, 13, 0, true));
    EXPECT_FALSE(info->dovi);

    AVStream* s = input->ctx()->streams[facts->stream_index];
    // The stream owns this block, so the test fills it but doesn't free it. The clip carries no
    // such record itself, as the check before shows.
    std::uint8_t* conf = av_stream_new_side_data(s, AV_PKT_DATA_DOVI_CONF, 8);
    ASSERT_NE(conf, nullptr);
    const std::uint8_t record[8] = {1, 0, 8, 0, 0, 0, 0, 4};
    std::copy(std::begin(record), std::end(record), conf);
    info = details::stream_info(*input, *facts);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->dovi);
    EXPECT_EQ(*info->dovi, (DolbyVision{8, 4}));

    // An index past the last stream must give an error instead of a read beyond the stream array.
    facts->stream_index = 9;
    info = details::stream_info(*input, *facts);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "video stream vanished");
}

// Unspecified primaries are chosen by size: 1279 x 719 gets 6 and 1280 x 720 gets 1. Primaries 13
// become 22. Transfers 16, 18, 6 and unspecified are shown as sRGB's 13, while 4 and 8 are kept.
TEST(MediaDetails, ColourCodesShown) {
    const struct {
        std::uint8_t p, t;
        std::uint32_t w, h;
        std::pair<std::uint8_t, std::uint8_t> out;
    } cases[] = {
        {2, 2, 720, 576, {6, 13}},    {2, 2, 1280, 720, {1, 13}}, {0, 0, 1279, 719, {6, 13}},
        {9, 16, 3840, 2160, {9, 13}}, {9, 18, 64, 64, {9, 13}},   {12, 13, 64, 64, {12, 13}},
        {13, 4, 64, 64, {22, 4}},     {3, 8, 64, 64, {3, 8}},     {1, 6, 64, 64, {1, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.p) << "/" << int(c.t) << " at " << c.w << "x" << c.h);
        EXPECT_EQ(details::details_cicp(c.p, c.t, c.w, c.h), c.out);
    }
}

TEST(MediaDetails, FirstErrorEndsTheProbe) {
    // Cover art in an audio file doesn't count as a video stream.
    auto mp3 = details::ff_probe_video_details(VideoInput::from_path(clip_path(Clip::CoverArtMp3)), 1);
    ASSERT_FALSE(mp3);
    EXPECT_EQ(mp3.error(), DecodeError::msg("no video stream"));
    // A failed open reports both the path and the system's reason.
    auto missing = details::ff_probe_video_details(VideoInput::from_path("/no/such.mp4"), 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "couldn't open the video (/no/such.mp4): No such file or directory");
}

}  // namespace
}  // namespace kz::decode::ffmpeg
