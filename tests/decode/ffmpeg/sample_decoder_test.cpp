#include "decode/ffmpeg/sample_decoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <limits>
#include <vector>

#include "child_peak.h"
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

// The path's pictures are planned before its decoder opens: threads beside two frames, the queue from
// what is left (one to four frames), and the whole within the room; a video whose decoder on one thread
// and two frames do not fit is refused with the core session's words.
TEST(SampleDecoderTest, PlansThreadsAndQueuedFramesWithinTheRoom) {
    constexpr std::uint64_t kRoom = kShellPlayerBytes;
    const std::uint64_t hd = 1920ull * 1080 * 3 / 2, six = 5760ull * 3240 * 3 / 2;
    const std::uint64_t uhd10 = 3840ull * 2160 * 3, eight = 7680ull * 4320 * 3 / 2;
    const struct {
        const char* what;
        VideoCodecKind codec;
        std::uint64_t picture;
        std::uint32_t threads;  // 0: refused
        std::uint32_t queued;
    } cases[] = {
        {"1080p keeps every thread and frame", VideoCodecKind::H264, hd, 8, 4},
        {"5760 x 3240", VideoCodecKind::H264, six, 2, 2},
        {"10-bit HEVC 3840 x 2160", VideoCodecKind::Hevc, uhd10, 2, 2},
        {"7680 x 4320 cannot fit", VideoCodecKind::H264, eight, 0, 0},
        {"a picture past counting", VideoCodecKind::Hevc, std::numeric_limits<std::uint64_t>::max(), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SampleMemoryPlan plan = plan_sample_memory(c.codec, c.picture, c.picture, 8, 4, kRoom);
        const DecoderHold hold = decoder_hold(c.codec == VideoCodecKind::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        if (!c.threads) {
            EXPECT_TRUE(plan.refusal.starts_with("video needs more memory than the viewer allows (")) << plan.refusal;
            EXPECT_TRUE(plan.refusal.ends_with(" MB for its pictures, 398 MB allowed)")) << plan.refusal;
            EXPECT_GT(plan.need, kRoom);
            continue;
        }
        EXPECT_EQ(plan.refusal, "");
        EXPECT_EQ(plan.threads, c.threads);
        EXPECT_EQ(plan.queued, c.queued);
        EXPECT_EQ(plan.need, decoder_hold_bytes(hold, plan.threads, c.picture) + (plan.queued + 1) * c.picture);
        EXPECT_LE(plan.need, kRoom);
        // Nothing more would fit: another thread beside two frames, or another frame beside the decoder.
        if (plan.threads < 8) {
            EXPECT_GT(decoder_hold_bytes(hold, plan.threads + 1, c.picture) + 2 * c.picture, kRoom);
        }
        if (plan.queued < 4) {
            EXPECT_GT(plan.need + c.picture, kRoom);
        }
    }
    EXPECT_EQ(plan_sample_memory(VideoCodecKind::H264, eight, eight, 8, 4, kRoom).refusal,
              "video needs more memory than the viewer allows (511 MB for its pictures, 398 MB allowed)");

    // The frames: NV12, P010 for deeper samples, RGBA (half floats when deep) turned or without P010.
    const std::uint64_t nv12 = 63 * 47 + 2 * 32 * 24;
    EXPECT_EQ(sample_frame_bytes(63, 47, nv12, 0, true), nv12);
    EXPECT_EQ(sample_frame_bytes(63, 47, 2 * nv12, 0, true), 2 * nv12);
    EXPECT_EQ(sample_frame_bytes(63, 47, 2 * nv12, 0, false), 63u * 47 * 8);
    EXPECT_EQ(sample_frame_bytes(63, 47, nv12, 90, true), 63u * 47 * 4);
    EXPECT_EQ(sample_frame_bytes(63, 47, nv12, 180, true), 63u * 47 * 4);
    EXPECT_EQ(sample_frame_bytes(63, 47, 2 * nv12, 270, true), 63u * 47 * 8);
}

// What the plan says the path holds is what it holds: a 5760 x 3240 H.264 clip with B-frames, demuxed
// and decoded on the plan's threads in a shell player's room, its frames converted and kept as the
// presenter's queue keeps them (the plan's count and the one on screen), grows the process by no more
// than the plan's figure and FFmpeg's own state (contexts, packets, the demuxer).
TEST(SampleDecoderTest, ALargeVideoHoldsNoMoreThanItsPlan) {
    constexpr long kFfmpegStateKib = 40 * 1024;
    const auto clip = kz::testing::ClipFolder::get().made(
        "six_h264.mkv", {"sh:SVT_LOG=1 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                         "testsrc2=s=5760x3240:r=30:d=0.5 -pix_fmt yuv420p -c:v libx264 -preset veryfast six_h264.mkv"});
    ASSERT_FALSE(clip.empty());
    const auto peak = kz::testing::child_peak([&]() -> std::string {
        auto d = VideoDemuxer::open(VideoInput::from_path(clip), std::make_shared<std::atomic<bool>>(false));
        if (!d) return "demuxer: " + d.error();
        const std::uint32_t w = d->facts().width, h = d->facts().height;
        const SampleMemoryPlan plan = plan_sample_memory(d->codec(), d->picture_bytes(),
                                                         sample_frame_bytes(w, h, d->picture_bytes(), 0, true), 16,
                                                         4, kShellPlayerBytes);
        if (!plan.refusal.empty()) return plan.refusal;
        SampleDecoderConfig config = config_of(*d);
        config.threads = plan.threads;
        auto dec = SampleDecoder::open(config);
        if (!dec) return "decoder: " + dec.error();
        std::deque<VideoFrame> kept;  // the queue and the frame on screen
        int frames = 0;
        for (bool more = true; more;) {
            auto p = d->read_packet();
            if (!p) return "read: " + p.error();
            more = p->has_value();
            auto out = more ? dec->decode((**p).data, (**p).pts, (**p).dts, (**p).duration) : dec->drain();
            if (!out) return "decode: " + out.error();
            for (auto& sample : *out) {
                auto frame = dec->convert(*sample.frame);
                if (!frame) return "convert: " + frame.error();
                sample.frame.reset();
                if (kept.size() == plan.queued + 1) kept.pop_front();
                kept.push_back(std::move(*frame));
                ++frames;
            }
        }
        if (frames < 12) return "frames: " + std::to_string(frames);
        return std::to_string(plan.need) + " " + std::to_string(plan.threads);
    });
    ASSERT_TRUE(peak);
    std::uint64_t need = 0;
    unsigned threads = 0;
    ASSERT_EQ(std::sscanf(peak->second.c_str(), "%lu %u", &need, &threads), 2) << peak->second;
    std::printf("grew %ld KiB on %u threads; the plan holds %lu KiB\n", peak->first, threads, need / 1024);
    EXPECT_LE(peak->first, static_cast<long>(need / 1024) + kFfmpegStateKib);
    EXPECT_GT(peak->first, static_cast<long>(need / 1024 / 2));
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
