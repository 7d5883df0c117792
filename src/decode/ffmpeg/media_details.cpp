/*
 * Answers a details probe from one opened input. ff_probe_video_details reads the stream facts
 * first, because the colour step and the played duration both need them, then fills a single
 * result. stream_info opens the decoder just to learn its colour codes, and details_cicp turns
 * those into the pair the colour transform is built from.
 */
#include "decode/ffmpeg/media_details.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

#include "common/try.h"
#include "decode/ffmpeg/ff_limits.h"
#include "decode/ffmpeg/frame_converter.h"

namespace kz::decode::ffmpeg::details {

std::pair<std::uint8_t, std::uint8_t> details_cicp(std::uint8_t p, std::uint8_t t, std::uint32_t width,
                                                   std::uint32_t height) {
    // Codes 0 and 2 name no primaries, so the size decides: 720 x 480 gives 6 and 1280 x 720 gives
    // 1. Both sides must be under the limit, so 1280 x 600 also gives 1.
    if (p == 0 || p == 2)
        p = width <= 1279 && height <= 719 ? 6 : 1;
    else if (p >= 13 && p != 22)
        p = 22;
    // A missing transfer becomes 1 first so that the test below turns it into 13: an untagged 720
    // x 480 stream ends as {6, 13}. A code in neither list, such as 8, passes through.
    if (t == 0 || t == 2) t = 1;
    // The BT.709 family, PQ and HLG are shown with the sRGB curve; the details only describe primaries.
    if (t == 1 || t == 6 || t == 14 || t == 15 || t == 16 || t == 18) t = 13;
    return {p, t};
}

std::expected<StreamInfo, std::string> stream_info(const FfInput& input, const VideoFacts& facts) {
    const AVFormatContext* ctx = input.ctx();
    if (facts.stream_index >= ctx->nb_streams) return std::unexpected(std::string("video stream vanished"));
    const AVStream* stream = ctx->streams[facts.stream_index];

    // Only the colour fields are read: no frame threads needed.
    auto decoder = open_decoder(*stream, [](AVCodecContext& c) { c.thread_count = 1; });
    if (!decoder) return std::unexpected(std::move(decoder.error()));

    const FrameConverter converter(facts.width, facts.height, 1, 1, 0, **decoder, false, false);
    const auto [p, t] =
        details_cicp(converter.stream_primaries(), converter.stream_transfer(), facts.width, facts.height);
    StreamInfo info;
    info.color = ColorTransform::from_cicp(p, t, 0, true);
    std::size_t size = 0;
    // Byte 7 is the last one read, hence the minimum of 8 bytes; a shorter record leaves dovi
    // empty.
    if (const std::uint8_t* conf = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &size); conf && size >= 8)
        info.dovi = DolbyVision{conf[2], conf[7]};
    info.rotation = facts.rotation % 360;
    return info;
}

DecodeResult<VideoDetailsProbe> ff_probe_video_details(const VideoInput& input, std::uint64_t owner) {
    const auto as_decode_error = [](std::string text) { return std::unexpected(DecodeError::msg(std::move(text))); };
    auto opened = FfInput::open(input);
    if (!opened) return as_decode_error(std::move(opened.error()));
    auto facts = probe::video_facts(*opened);
    if (!facts) return as_decode_error(std::move(facts.error()));
    VideoDetailsProbe out;
    out.tracks = tracks::catalog_from_input(*opened, owner);
    auto info = stream_info(*opened, *facts);
    if (!info) return as_decode_error(std::move(info.error()));
    out.duration = probe::played_duration(*opened, *facts);
    out.codec = facts->codec;
    out.frame_rate = facts->frame_rate;
    out.width = facts->width;
    out.height = facts->height;
    out.rotation = info->rotation;
    out.has_audio = facts->has_audio;
    out.color = info->color;
    out.dovi = info->dovi;
    return out;
}

}  // namespace kz::decode::ffmpeg::details
