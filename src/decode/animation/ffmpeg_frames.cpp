// Image sequences through FFmpeg: HEIC sequences (libheif has no sequence interface) and anything else
// in an ISO-BMFF sequence that libavif does not take. The input is read from memory; an interrupt
// callback ends blocking calls once the cancel flag rises.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/try.h"
#include "decode/animation/frame_readers.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_limits.h"

namespace kz::decode::animation {
namespace {

// The input behind the I/O callbacks. `pos` never exceeds the size: reads advance by no more than
// what is left and seeks outside the data are refused, so read_packet can subtract without
// wrapping. It must outlive the I/O context that points to it.
struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

int read_packet(void* opaque, std::uint8_t* out, int size) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const std::size_t n = std::min<std::size_t>(size < 0 ? 0 : size, in->bytes.size() - in->pos);
    // FFmpeg expects the end of the data as AVERROR_EOF, not as a read of 0 bytes. A negative or
    // zero `size` ends up here too.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(out, in->bytes.data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

std::int64_t seek_input(void* opaque, std::int64_t offset, int whence) {
    auto* in = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<std::int64_t>(in->bytes.size());
    std::int64_t base = 0;
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off first.
    // AVSEEK_SIZE only asks for the total size and must not move the position.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(in->pos);
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return -1;
    }
    // Compared without adding first, as base + offset could overflow. With 100 bytes and the
    // position at 40, a relative seek accepts -40 to 60; landing exactly on the end is allowed.
    if (offset < -base || offset > size - base) return -1;
    in->pos = static_cast<std::size_t>(base + offset);
    return base + offset;
}

// Only cancellation makes want_more() an error, so only that interrupts FFmpeg. A sink stopped by
// a limit still returns a value (false) and gives 0 here.
int interrupted(void* opaque) { return static_cast<const FrameSink*>(opaque)->want_more().has_value() ? 0 : 1; }

}  // namespace

// Failures of FFmpeg itself return `info` as it stands and leave the frames already in the sink;
// with none there, finish() reports the error. Only errors from the sink are passed up.
DecodeResult<ContainerInfo> read_ffmpeg_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    ContainerInfo info;
    MemoryInput input{bytes};
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer) return info;
    ffmpeg::IoContextPtr io(avio_alloc_context(buffer, kBufferSize, 0, &input, read_packet, nullptr, seek_input));
    if (!io) {
        // No context was made to take the buffer over, so it is freed by hand.
        av_free(buffer);
        return info;
    }
    AVFormatContext* raw_format = avformat_alloc_context();
    if (!raw_format) return info;
    raw_format->pb = io.get();
    // Tells FFmpeg that `pb` belongs to the caller, so closing the format context leaves it alone.
    raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw_format->interrupt_callback = {interrupted, &sink};
    const AVInputFormat* mov = av_find_input_format("mov");
    if (avformat_open_input(&raw_format, nullptr, mov, nullptr) < 0) return info;  // frees the context
    // Ownership starts only after a successful open, as a failed one would otherwise be freed
    // twice. Being declared after `io`, the format context is also destroyed before the I/O it
    // reads through.
    ffmpeg::FormatContextPtr format(raw_format);
    if (ffmpeg::find_stream_info_limited(*format) < 0) return info;
    const AVCodec* codec = nullptr;
    const int stream_index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_index < 0 || !codec) return info;
    const AVStream* stream = format->streams[stream_index];
    ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return info;
    decoder->thread_count = 1;
    ffmpeg::limit_decoder(*decoder);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return info;
    // Only the primaries and the transfer come from the stream; swscale has already turned the
    // pixels into RGBA when the sink gets them.
    info.color = ColorTransform::from_cicp(static_cast<std::uint8_t>(stream->codecpar->color_primaries),
                                           static_cast<std::uint8_t>(stream->codecpar->color_trc), 0, true);

    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return info;
    ffmpeg::ScalerPtr scaler;
    const double time_base = av_q2d(stream->time_base);

    // Sends one packet (or the flush when null), then hands every frame it yields to the sink.
    // Returns false once no more frames are wanted or the stream is done.
    const auto drain = [&](const AVPacket* p) -> DecodeResult<bool> {
        if (avcodec_send_packet(decoder.get(), p) < 0 && p) return true;  // a bad packet: try the next one
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            // The decoder needs another packet before it can give a frame. Any other negative
            // result, the end after a flush included, finishes the stream.
            if (got == AVERROR(EAGAIN)) return true;
            if (got < 0) return false;
            const int w = frame->width, h = frame->height;
            // Tested on the decoded frame, whose size may differ from the declared one, and before
            // its pixels are allocated.
            if (w <= 0 || h <= 0 || !canvas_fits(w, h)) return false;
            // Source and target sizes are equal, so this only converts the pixel format.
            // sws_getCachedContext may free the context it is given and return a new one, hence
            // release() before the call.
            scaler.reset(sws_getCachedContext(scaler.release(), w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                              AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!scaler) return false;
            PixelBuffer pixels(std::size_t(w) * h * 4);
            std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
            int strides[4] = {w * 4, 0, 0, 0};
            // The scaler writes every row; a frame it could not convert shows transparent black.
            if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, planes, strides) != h)
                std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            // The duration is in time base units: 60 at 1/600 is 0.1 s. A delay of 0 makes the
            // sink use its fallback.
            const double delay = frame->pkt_duration > 0 ? frame->pkt_duration * time_base : 0.0;
#pragma GCC diagnostic pop
            // Everything needed from the frame has been read or converted by now, so its buffers
            // go back before the sink starts its own work.
            av_frame_unref(frame.get());
            if (!KZ_TRY(sink.add(std::move(pixels), w, h, delay))) return false;
            if (!KZ_TRY(sink.want_more())) return false;
        }
    };

    // Each packet of the stream is one frame to decode, at the size the stream declares.
    const std::uint64_t area = std::uint64_t(std::max(stream->codecpar->width, 0)) *
                               std::uint64_t(std::max(stream->codecpar->height, 0));
    bool more = true;
    while (more && KZ_TRY(sink.want_more())) {
        if (av_read_frame(format.get(), packet.get()) < 0) break;
        if (packet->stream_index == stream_index) {
            // The area is charged for every packet of the stream, whether or not it yields a
            // frame. At 1920 x 1080 the sink needs room for 2 * 2073600 + 2073600 = 6220800
            // pixels; a refusal also rules out the flush below.
            more = KZ_TRY(sink.start_decode(area, area));
            if (more) more = KZ_TRY(drain(packet.get()));
        }
        // Done for packets of other streams too, since av_read_frame hands over a new reference
        // each time.
        av_packet_unref(packet.get());
    }
    // A null packet brings out frames the decoder was still holding back. When `more` is false the
    // sink or the decoder is already finished.
    if (more) KZ_TRY(drain(nullptr));
    return info;
}

}  // namespace kz::decode::animation
