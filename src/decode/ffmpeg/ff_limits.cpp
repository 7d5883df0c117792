/*
 * Holds decoders to one picture size cap by two routes: a field set on contexts opened here, and a
 * max_pixels option for those FFmpeg opens itself while probing.
 */
#include "decode/ffmpeg/ff_limits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <vector>

#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {

void limit_decoder(AVCodecContext& decoder) { decoder.max_pixels = kMaxDecodePixels; }

void add_decoder_limits(AVDictionary** options) { av_dict_set_int(options, "max_pixels", kMaxDecodePixels, 0); }

int find_stream_info_limited(AVFormatContext& ctx, std::int64_t max_pixels) {
    std::vector<AVDictionary*> options(ctx.nb_streams, nullptr);
    // One dictionary per stream, in stream order. The smaller cap wins: a request for 200,000,000
    // pixels still gives 16384 x 8192 = 134,217,728.
    for (AVDictionary*& d : options) av_dict_set_int(&d, "max_pixels", std::min(max_pixels, kMaxDecodePixels), 0);
    const int result = avformat_find_stream_info(&ctx, options.empty() ? nullptr : options.data());
    // Entries the probe did not consume remain ours, so they are freed whether it succeeded or
    // failed.
    for (AVDictionary*& d : options) av_dict_free(&d);
    return result;
}

std::expected<CodecContextPtr, std::string> open_decoder(const AVStream& stream,
                                                    const std::function<void(AVCodecContext&)>& configure) {
    const auto failed = [](int code) { return std::unexpected("FFmpeg decoder: " + ff_error_text(code)); };
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return failed(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return failed(AVERROR(ENOMEM));
    // Stream parameters go in before configure runs, so they cannot overwrite its changes. From
    // here on, an early return frees the context through its owner.
    if (const int r = avcodec_parameters_to_context(decoder.get(), stream.codecpar); r < 0) return failed(r);
    if (configure) configure(*decoder);
    limit_decoder(*decoder);  // last, so no configuration lifts it
    if (const int r = avcodec_open2(decoder.get(), codec, nullptr); r < 0) return failed(r);
    return decoder;
}

}  // namespace kz::decode::ffmpeg
