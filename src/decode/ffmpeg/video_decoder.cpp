/*
 * Opens an FFmpeg decoder for one video stream, with its thread count chosen so that the pictures
 * it holds fit a memory budget. open_video_decoder refuses a stated size that is too large, then
 * takes the bytes of one picture and the codec's hold, from which threads_for_pictures picks the
 * threads. context_for builds a context with that count, and a device is attached to it if
 * hardware is wanted. If opening then fails with a device, a second context is opened in software.
 * The reported picture_bytes comes from the same hold, threads and picture size.
 */
#include "decode/ffmpeg/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <limits>

#include "common/cpu_count.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {

std::uint32_t decoder_threads() {
    // An unknown core count is taken as one core; 64 cores give 16 threads.
    const std::size_t cores = kz::available_cores().value_or(1);
    return static_cast<std::uint32_t>(std::clamp<std::size_t>(cores, 1, 16));
}

// The results are in quarters of a picture: {9, 32} for HEVC means 2.25 pictures per thread and 8
// beside them. AV1's {6, 60} gives 16.5 pictures on one thread and 27 on eight, above the measured
// figures.
DecoderHold decoder_hold(int codec_id) {
    // Pictures held (per thread, beside), measured on 1 to 8 threads: H.264 with B-frames 1.7 to 2.5
    // and 5.5; HEVC 1.4 to 2.0 and 7.5; VP9 1.3 to 1.5 and 3.4; AV1 (dav1d, whose frame contexts grow
    // with the square root of its threads) 10 on one thread, 16.5 on two to four, 19 on eight.
    switch (static_cast<AVCodecID>(codec_id)) {
        case AV_CODEC_ID_HEVC: return {9, 32};
        case AV_CODEC_ID_VP9: return {7, 14};
        case AV_CODEC_ID_AV1: return {6, 60};
        // H.264 comes here too: the default members, 9 and 24, are its figures.
        default: return {};
    }
}

std::uint64_t decoder_hold_bytes(DecoderHold hold, std::uint32_t threads, std::uint64_t picture_bytes) {
    const unsigned __int128 quarters =
        static_cast<unsigned __int128>(hold.per_thread) * std::max<std::uint32_t>(threads, 1) + hold.fixed;
    // Adding 3 rounds a part of a byte up. The product is taken in 128 bits because it may pass 64
    // before the cap below applies.
    const unsigned __int128 bytes = (quarters * picture_bytes + 3) / 4;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return bytes > kMax ? kMax : static_cast<std::uint64_t>(bytes);
}

// Solves decoder_hold_bytes for the thread count. With a room of 597,196,800 bytes, HEVC and
// pictures of 24,883,200 bytes, the room holds 96 quarters; less 32 that leaves 64, and 64 / 9
// gives 7 threads.
std::uint32_t threads_for_pictures(std::uint32_t wanted, std::uint64_t picture_bytes, std::uint64_t room,
                                   DecoderHold hold) {
    wanted = std::max<std::uint32_t>(wanted, 1);
    // Without a picture size there is nothing to limit by, and both values are divisors below.
    if (picture_bytes == 0 || hold.per_thread == 0) return wanted;
    // The quarters of a picture the room holds, less those held beside the threads, shared out.
    const unsigned __int128 quarters = static_cast<unsigned __int128>(room) * 4 / picture_bytes;
    // Must come before the subtraction, which is unsigned and would wrap to a huge thread count.
    if (quarters < hold.fixed) return 1;
    const unsigned __int128 fit = (quarters - hold.fixed) / hold.per_thread;
    return static_cast<std::uint32_t>(std::clamp<unsigned __int128>(fit, 1, wanted));
}

std::uint64_t decoder_picture_bytes(const AVCodecParameters& par) {
    if (par.width <= 0 || par.height <= 0) return 0;
    const auto w = static_cast<std::uint64_t>(par.width);
    const auto h = static_cast<std::uint64_t>(par.height);
    if (par.format >= 0) {
        const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(par.format), par.width, par.height, 1);
        if (size > 0) return static_cast<std::uint64_t>(size);
    }
    // Chroma sides round up for odd sizes: 5 x 3 gives 15 + 2 * 3 * 2 = 27 bytes. A known format
    // whose size FFmpeg cannot compute ends here too.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

namespace {

// Returns a context that is set up but not yet opened; the thread settings and limits have to be
// in place before avcodec_open2 reads them.
[[nodiscard]] std::expected<CodecContextPtr, std::string> context_for(const AVStream& stream, std::uint32_t threads) {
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
    // A stream that states no size passes here; max_pixels in the context still limits what it
    // decodes to.
    if (par.width > 0 && par.height > 0)
        if (std::string too_large = too_large_refusal(static_cast<std::uint64_t>(par.width),
                                                      static_cast<std::uint64_t>(par.height));
            !too_large.empty())
            return std::unexpected(std::move(too_large));
    const std::uint64_t picture = decoder_picture_bytes(par);
    const DecoderHold hold = decoder_hold(par.codec_id);
    const std::uint32_t threads =
        threads_for_pictures(options.threads ? options.threads : decoder_threads(), picture,
                             options.picture_room ? options.picture_room : kDecoderPictureBudget, hold);
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (!codec) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR_DECODER_NOT_FOUND));

    auto ctx = context_for(stream, threads);
    if (!ctx) return std::unexpected(std::move(ctx).error());
    OpenedDecoder out;
    // The device has to be attached before avcodec_open2. With no device the context simply opens
    // in software.
    if (options.hardware)
        out.device = hw::try_enable(**ctx, par.codec_id, options.devices ? *options.devices : hw::vaapi());
    int rc = avcodec_open2(ctx->get(), codec, nullptr);
    // Only a failure with a device attached is tried again; a software failure goes straight to
    // the error below.
    if (rc < 0 && out.device) {
        // The hardware would not open: a fresh context in software.
        out.device.reset();
        // The thread count stays the same, so the picture_bytes computed at the end holds for
        // either path.
        ctx = context_for(stream, threads);
        if (!ctx) return std::unexpected(std::move(ctx).error());
        rc = avcodec_open2(ctx->get(), codec, nullptr);
    }
    if (rc < 0) return std::unexpected("FFmpeg decoder: " + ff_error_text(rc));
    out.decoder = std::move(*ctx);
    out.picture_bytes = decoder_hold_bytes(hold, threads, picture);
    return out;
}

}  // namespace kz::decode::ffmpeg
