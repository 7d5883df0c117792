#include "decode/ffmpeg/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>

#include "common/cpu_count.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {

void CodecContextFree::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }

std::uint32_t decoder_threads() {
    const std::size_t cores = kz::available_cores().value_or(1);
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(cores, 1, 16));
}

std::uint32_t threads_for_pictures(std::uint32_t wanted, std::uint64_t picture_bytes, std::uint64_t room) {
    const std::uint64_t fit = picture_bytes == 0 ? wanted : room / picture_bytes;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fit, 1, std::max<std::uint32_t>(wanted, 1)));
}

std::uint64_t decoder_picture_bytes(const AVCodecParameters& par) {
    if (par.width <= 0 || par.height <= 0) return 0;
    const auto w = static_cast<std::uint64_t>(par.width);
    const auto h = static_cast<std::uint64_t>(par.height);
    if (par.format >= 0) {
        const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(par.format), par.width, par.height, 1);
        if (size > 0) return static_cast<std::uint64_t>(size);
    }
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

namespace {

std::expected<CodecContextPtr, std::string> context_for(const AVStream& stream, std::uint32_t threads) {
    CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    if (!ctx) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR(ENOMEM)));
    if (const int rc = avcodec_parameters_to_context(ctx.get(), stream.codecpar); rc < 0)
        return std::unexpected("FFmpeg decoder: " + ff_error_text(rc));
    ctx->thread_count = static_cast<int>(threads);
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The decoder refuses larger pictures itself, before allocating them: a header may claim one size
    // and the bitstream another.
    ctx->max_pixels = static_cast<std::int64_t>(kMaxVideoPixels);
    ctx->pkt_timebase = stream.time_base;
    return ctx;
}

}  // namespace

std::expected<OpenedDecoder, std::string> open_video_decoder(const FfInput& input, std::uint32_t stream_index,
                                                             const VideoDecoderOptions& options) {
    const AVFormatContext* fmt = input.ctx();
    if (stream_index >= fmt->nb_streams) return std::unexpected(std::string("video stream vanished"));
    const AVStream& stream = *fmt->streams[stream_index];
    const AVCodecParameters& par = *stream.codecpar;
    if (par.width > 0 && par.height > 0 &&
        static_cast<std::uint64_t>(par.width) * static_cast<std::uint64_t>(par.height) > kMaxVideoPixels)
        return std::unexpected("video is too large (" + std::to_string(par.width) + " × " +
                               std::to_string(par.height) + ")");
    const std::uint64_t picture = decoder_picture_bytes(par);
    const std::uint32_t threads =
        threads_for_pictures(options.threads ? options.threads : decoder_threads(), picture,
                             options.picture_room ? options.picture_room : kDecoderPictureBudget);
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (!codec) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR_DECODER_NOT_FOUND));

    auto ctx = context_for(stream, threads);
    if (!ctx) return std::unexpected(std::move(ctx).error());
    OpenedDecoder out;
    if (options.hardware)
        out.device = hw::try_enable(**ctx, par.codec_id, options.devices ? *options.devices : hw::vaapi());
    int rc = avcodec_open2(ctx->get(), codec, nullptr);
    if (rc < 0 && out.device) {
        // The hardware would not open: a fresh context in software.
        out.device.reset();
        ctx = context_for(stream, threads);
        if (!ctx) return std::unexpected(std::move(ctx).error());
        rc = avcodec_open2(ctx->get(), codec, nullptr);
    }
    if (rc < 0) return std::unexpected("FFmpeg decoder: " + ff_error_text(rc));
    out.decoder = std::move(*ctx);
    out.picture_bytes = picture * threads;
    return out;
}

}  // namespace kz::decode::ffmpeg
