/*
 * Turns H.264 and HEVC packets into frames with timestamps, and works out beforehand how much
 * memory that will take. decode() sends one packet to libavcodec and collects finished frames
 * through receive_all(); drain() collects the remaining ones the same way, and convert() turns a
 * single frame into pixels only when asked. The calls share the codec context, the recent (pts,
 * dts) pairs, the drained flag and the barren-packet count, all of which flush() resets. The two
 * planning functions hold no state: the frame size from the first is an input of the second.
 */
#include "decode/ffmpeg/sample_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/saturating.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {
namespace {

constexpr std::size_t kRecentPackets = 64;  // more than any decoder holds back
// Packets in a row that may give no picture: more than any real stream delays its first frame, so a
// stream that goes on without one is not what its configuration record says (or is not video at all).
constexpr int kMaxBarrenPackets = 96;

// Builds a configured but unopened context, so open() can call it a second time for a fresh one.
// Any codec other than H.264 becomes HEVC here, which holds only because open() has already turned
// the others away.
[[nodiscard]] std::expected<CodecContextPtr, std::string> context_for(const SampleDecoderConfig& c,
                                                                      std::uint32_t threads) {
    CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
    if (!ctx) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR(ENOMEM)));
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = c.codec == VideoCodecKind::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    ctx->width = static_cast<int>(c.width);
    ctx->height = static_cast<int>(c.height);
    if (!c.extradata.empty()) {
        // Half the int range leaves room for the padding added below and keeps the cast to
        // extradata_size exact.
        if (c.extradata.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
            return std::unexpected(std::string("FFmpeg decoder: configuration record too large"));
        // The context frees its extradata itself, so the block must come from FFmpeg's allocator.
        // FFmpeg's bit readers may read past the end of the record, hence the extra bytes, which
        // must be zero.
        ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(c.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx->extradata) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR(ENOMEM)));
        std::memcpy(ctx->extradata, c.extradata.data(), c.extradata.size());
        ctx->extradata_size = static_cast<int>(c.extradata.size());
    }
    ctx->thread_count = static_cast<int>(threads);
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The stream's own parameter sets may give another size than the config, so the check in
    // open() is not enough: this makes the decoder apply the limit to the size it finds.
    ctx->max_pixels = static_cast<std::int64_t>(kMaxVideoPixels);
    ctx->pkt_timebase = AVRational{c.time_base.num, c.time_base.den};
    return ctx;
}

}  // namespace

// For 1920 x 1080 the 8-bit size is 2073600 + 2 * 960 * 540 = 3110400 bytes. A deep picture
// doubles that to 6220800 as P010; turned pictures take 8294400 bytes at 4 per pixel, or 16588800
// at 8 when deep.
std::uint64_t sample_frame_bytes(std::uint32_t width, std::uint32_t height, std::uint64_t picture_bytes,
                                 std::uint32_t rotation, bool p010) {
    const std::uint64_t w = width, h = height;
    // Chroma sides round up, so odd sizes count in full: 5 x 3 gives 15 + 2 * 3 * 2 = 27 bytes.
    const std::uint64_t nv12 = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    const bool deep = picture_bytes > nv12;
    if (rotation % 360 != 0 || (deep && !p010)) return w * h * (deep ? 8 : 4);
    return deep ? 2 * nv12 : nv12;
}

// First tests the least that can work, then gives threads their share, then fills the rest with
// queued frames. With room 100, frames of 3 and a decoder that takes 40, 57 is left beside the
// frame on screen, enough for 19; a most_queued of 8 cuts that to 8, and need is 40 + 3 * 9 = 67.
SampleMemoryPlan plan_sample_memory(VideoCodecKind codec, std::uint64_t picture_bytes, std::uint64_t frame_bytes,
                                    std::uint32_t wanted, std::uint32_t most_queued, std::uint64_t room) {
    SampleMemoryPlan plan;
    const DecoderHold hold =
        decoder_hold(codec == VideoCodecKind::H264 ? AV_CODEC_ID_H264 : codec == VideoCodecKind::Hevc ? AV_CODEC_ID_HEVC
                                                                                                     : AV_CODEC_ID_NONE);
    wanted = wanted ? wanted : decoder_threads();
    // Saturating sums keep absurd sizes huge, so they fail the test against room instead of
    // wrapping to a small number that passes.
    const std::uint64_t two_frames = saturating_mul(frame_bytes, 2);
    const std::uint64_t least = saturating_add(decoder_hold_bytes(hold, 1, picture_bytes), two_frames);
    if (least > room) {
        plan.need = least;
        plan.refusal = memory_refusal(least, room);
        return plan;
    }
    // The subtraction cannot wrap, because least includes two_frames and was found to fit in room.
    // The later subtraction of the decoder's share relies on the thread count chosen here staying
    // within this reduced room.
    plan.threads = threads_for_pictures(wanted, picture_bytes, room - two_frames, hold);
    const std::uint64_t decoder = decoder_hold_bytes(hold, plan.threads, picture_bytes);
    // Beside the decoder and the frame on screen, as many queued frames as fit (least will: one).
    const std::uint64_t queue_room = room - decoder - frame_bytes;
    // A frame size of zero would divide by zero, so the queue then takes its upper limit.
    const std::uint64_t fit = frame_bytes ? queue_room / frame_bytes : most_queued;
    // The upper bound is raised to at least 1, since std::clamp needs its low bound not to exceed
    // its high one.
    plan.queued = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fit, 1, std::max(most_queued, 1u)));
    plan.need = decoder + frame_bytes * (plan.queued + 1);
    return plan;
}

std::expected<SampleDecoder, std::string> SampleDecoder::open(const SampleDecoderConfig& config) {
    if (config.codec != VideoCodecKind::H264 && config.codec != VideoCodecKind::Hevc)
        return std::unexpected(std::string("unsupported codec"));
    // The product is taken in 64 bits: 65536 x 65536 would be 0 in 32 bits and pass.
    if (std::uint64_t{config.width} * config.height > kMaxVideoPixels)
        return std::unexpected("video is too large (" + std::to_string(config.width) + " × " +
                               std::to_string(config.height) + ")");
    const AVCodecID id = config.codec == VideoCodecKind::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR_DECODER_NOT_FOUND));
    const std::uint32_t threads = config.threads ? config.threads : decoder_threads();
    auto ctx = context_for(config, threads);
    if (!ctx) return std::unexpected(std::move(ctx).error());
    SampleDecoder d;
    // The device has to be attached before avcodec_open2, which sets the decoder up from what the
    // context holds at that moment.
    if (config.hardware) d.opened_.device = hw::try_enable(**ctx, id);
    int rc = avcodec_open2(ctx->get(), codec, nullptr);
    // The failed context was set up for hardware, so the software attempt starts from a new one.
    // Dropping the device also makes hardware() answer false.
    if (rc < 0 && d.opened_.device) {
        d.opened_.device.reset();
        ctx = context_for(config, threads);
        if (!ctx) return std::unexpected(std::move(ctx).error());
        rc = avcodec_open2(ctx->get(), codec, nullptr);
    }
    if (rc < 0) return std::unexpected("FFmpeg decoder: " + ff_error_text(rc));
    d.opened_.decoder = std::move(*ctx);
    d.packet_.reset(av_packet_alloc());
    if (!d.packet_) return std::unexpected("FFmpeg decoder: " + ff_error_text(AVERROR(ENOMEM)));
    d.config_ = config;
    return d;
}

// The moved-from object no longer has a codec context or packet, so it may only be assigned to or
// destroyed.
SampleDecoder::SampleDecoder(SampleDecoder&& o) noexcept
    : config_(std::move(o.config_)),
      opened_(std::move(o.opened_)),
      converter_(std::move(o.converter_)),
      colour_cache_(std::move(o.colour_cache_)),
      recent_(std::move(o.recent_)),
      packet_(std::move(o.packet_)),
      drained_(o.drained_),
      barren_packets_(o.barren_packets_) {}

SampleDecoder& SampleDecoder::operator=(SampleDecoder&& o) noexcept {
    if (this == &o) return *this;
    config_ = std::move(o.config_);
    // The old converter was built from the old codec context, so it goes before the next line
    // replaces that context.
    converter_.reset();
    opened_ = std::move(o.opened_);
    converter_ = std::move(o.converter_);
    colour_cache_ = std::move(o.colour_cache_);
    recent_ = std::move(o.recent_);
    packet_ = std::move(o.packet_);
    drained_ = o.drained_;
    barren_packets_ = o.barren_packets_;
    return *this;
}

SampleDecoder::~SampleDecoder() { converter_.reset(); }

// Copies the data into a packet of its own, sends it and returns every frame that is ready, which
// need not belong to this packet: with reordering and frame threads the first calls often return
// none.
std::expected<std::vector<DecodedSample>, std::string> SampleDecoder::decode(std::span<const std::uint8_t> data,
                                                                             std::optional<std::int64_t> pts,
                                                                             std::int64_t dts,
                                                                             std::int64_t duration,
                                                                             bool droppable) {
    // An empty packet would tell libavcodec that the stream has ended, so it is passed over. An
    // oversized one is passed over too, as the length must fit an int with padding to spare;
    // neither is an error or counts as barren.
    if (data.empty() || data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 64))
        return std::vector<DecodedSample>();
    // A drained decoder answers end-of-file to any new packet until its buffers are flushed.
    if (drained_) flush();
    // A call that failed while receiving frames returns with its packet still filled; this
    // releases it.
    av_packet_unref(packet_.get());
    if (const int rc = av_new_packet(packet_.get(), static_cast<int>(data.size())); rc < 0)
        return std::unexpected("FFmpeg decode: " + ff_error_text(rc));
    std::memcpy(packet_->data, data.data(), data.size());
    packet_->pts = pts ? *pts : AV_NOPTS_VALUE;
    packet_->dts = dts;
    packet_->duration = duration;
    if (pts) {
        recent_.emplace_back(*pts, dts);
        if (recent_.size() > kRecentPackets) recent_.pop_front();
    }
    // The skip applies to the packets decoded while it is set: the frame threads take it with each packet,
    // and a packet held back by send is decoded by the receive calls below, before it is put back.
    struct SkipFor {
        AVCodecContext* ctx;
        AVDiscard was;
        ~SkipFor() { ctx->skip_frame = was; }
    } skip{opened_.decoder.get(), opened_.decoder->skip_frame};
    if (droppable) opened_.decoder->skip_frame = AVDISCARD_NONREF;
    std::vector<DecodedSample> out;
    for (;;) {
        const int rc = avcodec_send_packet(opened_.decoder.get(), packet_.get());
        if (rc == 0) break;
        if (rc != AVERROR(EAGAIN)) {
            av_packet_unref(packet_.get());
            return std::unexpected("FFmpeg decode: " + ff_error_text(rc));
        }
        // The decoder wants its finished frames taken first.
        auto ready = receive_all();
        if (!ready) return std::unexpected(std::move(ready).error());
        // With input refused and no frame to take, nothing would change on another turn and the
        // loop would never end.
        if (ready->empty()) return std::unexpected(std::string("FFmpeg decode: the decoder takes no more input"));
        for (auto& s : *ready) out.push_back(std::move(s));
    }
    // The decoder holds its own reference to the data by now.
    av_packet_unref(packet_.get());
    auto ready = receive_all();
    if (!ready) return std::unexpected(std::move(ready).error());
    for (auto& s : *ready) out.push_back(std::move(s));
    // A packet left out gives no picture by design: only the others count towards a barren stream.
    if (!out.empty()) barren_packets_ = 0;
    else if (!droppable) ++barren_packets_;
    // With a limit of 96 the 97th barren packet fails. The count stays up after the error, so
    // later calls fail as well until a picture comes out or flush() is called.
    if (barren_packets_ > kMaxBarrenPackets)
        return std::unexpected(std::string("FFmpeg decode: the stream gives no pictures (corrupt input?)"));
    return out;
}

std::expected<std::vector<DecodedSample>, std::string> SampleDecoder::drain() {
    if (drained_) return std::vector<DecodedSample>();
    // Set before sending, so that even after a failed drain the next decode() flushes first.
    drained_ = true;
    if (const int rc = avcodec_send_packet(opened_.decoder.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
        return std::unexpected("FFmpeg decode: " + ff_error_text(rc));
    return receive_all();
}

// Old pairs must go too: after a seek a timestamp can come round again and would match a stale
// dts. The converter and colour cache stay, as they don't depend on the position.
void SampleDecoder::flush() {
    avcodec_flush_buffers(opened_.decoder.get());
    recent_.clear();
    drained_ = false;
    barren_packets_ = 0;
}

// Runs until the decoder wants more input or has ended; both are normal ends. An error discards
// the frames already collected in this call.
std::expected<std::vector<DecodedSample>, std::string> SampleDecoder::receive_all() {
    std::vector<DecodedSample> out;
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected("FFmpeg decode: " + ff_error_text(AVERROR(ENOMEM)));
        const int rc = avcodec_receive_frame(opened_.decoder.get(), frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return out;
        if (rc < 0) return std::unexpected("FFmpeg decode: " + ff_error_text(rc));
        DecodedSample s;
        const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                : frame->pts;
        if (ts != AV_NOPTS_VALUE) s.pts = ts;
        s.dts = frame->pkt_dts != AV_NOPTS_VALUE ? frame->pkt_dts : ts == AV_NOPTS_VALUE ? 0 : ts;
        // The frame's own pkt_dts can belong to a later packet than the one holding its picture,
        // so the dts is looked up by pts. After packets (0, -2), (3, -1) and (1, 0), the frame
        // with pts 3 gets dts -1. The search goes on past a match, so the newest of several equal
        // pts wins.
        if (s.pts)
            for (const auto& [p, d] : recent_)
                if (p == *s.pts) s.dts = d;
        s.frame = std::move(frame);
        out.push_back(std::move(s));
    }
}

std::expected<VideoFrame, std::string> SampleDecoder::convert(const AVFrame& frame) {
    auto copy = hw::transfer_if_hw(frame);
    if (!copy) return std::unexpected(std::move(copy).error());
    // A hardware frame is read from its copy in main memory, which must live until the conversion
    // is done; a software frame is used in place.
    const AVFrame& memory = *copy ? **copy : frame;
    if (memory.width <= 0 || memory.height <= 0) return std::unexpected(std::string("FFmpeg decode: empty frame"));
    const auto w = static_cast<std::uint32_t>(memory.width);
    const auto h = static_cast<std::uint32_t>(memory.height);
    if (!converter_) converter_.emplace(w, h, w, h, static_cast<std::int32_t>(config_.rotation), *opened_.decoder,
                                        true, config_.p010);
    auto converted = converter_->convert(memory);
    if (!converted) return std::unexpected(std::move(converted).error());
    VideoFrame f;
    // The format is asked for after the conversion, and RGBA stands in when the converter names
    // none.
    const PixelFormat format = converter_->output_format().value_or(PixelFormat::Rgba8);
    describe_frame_colour(f, converter_->source_color(), format, config_.hdr_peak, &colour_cache_);
    f.width = converted->width;
    f.height = converted->height;
    f.pixel_format = format;
    f.pixels = std::move(converted->pixels);
    return f;
}

}  // namespace kz::decode::ffmpeg
