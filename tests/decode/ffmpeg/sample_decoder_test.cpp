#include "decode/ffmpeg/sample_decoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <vector>

#include "clip_fixtures.h"

namespace kz::decode::ffmpeg {
namespace {

using kz::testing::Clip;
using kz::testing::clip_path;

SampleDecoderConfig config_of(const VideoDemuxer& d) {
    SampleDecoderConfig c;
    c.codec = d.codec();
    c.extradata = d.extradata();
    c.width = d.facts().width;
    c.height = d.facts().height;
    c.time_base = d.facts().time_base;
    c.hardware = false;
    c.threads = 2;
    return c;
}

VideoDemuxer open_demuxer(Clip clip) {
    auto d = VideoDemuxer::open(VideoInput::from_path(clip_path(clip)), std::make_shared<std::atomic<bool>>(false));
    EXPECT_TRUE(d) << d.error();
    return std::move(*d);
}

TEST(SampleDecoderTest, DecodesDemuxedPacketsInPresentationOrderWithTheirDecodeTimes) {
    auto d = open_demuxer(Clip::LosslessMkv);
    auto dec = SampleDecoder::open(config_of(d));
    ASSERT_TRUE(dec) << dec.error();
    std::vector<std::int64_t> pts, dts_of_packets;
    std::vector<DecodedSample> all;
    for (;;) {
        auto p = d.read_packet();
        ASSERT_TRUE(p) << p.error();
        auto out = *p ? dec->decode((*p)->data, (*p)->pts, (*p)->dts, (*p)->duration) : dec->drain();
        ASSERT_TRUE(out) << out.error();
        if (*p) dts_of_packets.push_back((*p)->dts);
        for (auto& s : *out) all.push_back(std::move(s));
        if (!*p) break;
    }
    ASSERT_EQ(all.size(), 50u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(all[i].pts);
        if (i) EXPECT_GT(*all[i].pts, *all[i - 1].pts);
        EXPECT_NE(std::find(dts_of_packets.begin(), dts_of_packets.end(), all[i].dts), dts_of_packets.end());
    }
    auto frame = dec->convert(*all.front().frame);
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(frame->is_well_formed());
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 240u);
    EXPECT_TRUE(frame->pixel_format == PixelFormat::Nv12 || frame->pixel_format == PixelFormat::P010);

    // After a flush the decoder starts again at the next key frame.
    dec->flush();
    ASSERT_TRUE(d.seek(std::chrono::seconds(0)));
    auto p = d.read_packet();
    ASSERT_TRUE(p && *p);
    EXPECT_TRUE(dec->decode((*p)->data, (*p)->pts, (*p)->dts, (*p)->duration));
}

TEST(SampleDecoderTest, RefusesWhatItCannotDecode) {
    auto d = open_demuxer(Clip::PlainMkv);
    SampleDecoderConfig vp9 = config_of(d);
    vp9.codec = VideoCodecKind::Other;
    SampleDecoderConfig huge = config_of(d);
    huge.width = huge.height = 16000;
    const struct {
        const char* what;
        SampleDecoderConfig config;
        const char* error;
    } cases[] = {
        {"another codec", vp9, "unsupported codec"},
        {"16000 x 16000", huge, "video is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto dec = SampleDecoder::open(c.config);
        ASSERT_FALSE(dec);
        EXPECT_NE(dec.error().find(c.error), std::string::npos) << dec.error();
    }
}

TEST(SampleDecoderTest, HostilePacketsGiveErrorsOrNothingNeverACrash) {
    auto d = open_demuxer(Clip::PlainMkv);
    auto dec = SampleDecoder::open(config_of(d));
    ASSERT_TRUE(dec) << dec.error();
    const std::vector<std::vector<std::uint8_t>> packets = {
        {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e, 0, 0, 0, 1, 0x65, 0x88},  // Annex B under an avcC record
        {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},                          // a length past the packet
        {0, 0, 0, 0},                                               // an empty NAL unit
        std::vector<std::uint8_t>(4096, 0xA5),
        {},  // zero-size: skipped
    };
    int frames = 0;
    bool failed = false;
    for (int round = 0; round < 40 && !failed; ++round)
        for (const auto& p : packets) {
            auto out = dec->decode(p, round, round, 0);
            if (!out) {
                failed = true;
                break;
            }
            frames += static_cast<int>(out->size());
        }
    EXPECT_EQ(frames, 0);
    EXPECT_TRUE(failed);  // a stream of junk ends in an error the presenter reports, not silence
}

}  // namespace
}  // namespace kz::decode::ffmpeg
