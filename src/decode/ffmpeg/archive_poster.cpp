/*
 * Turns a video input into one still RGBA picture, or into a short set of stream facts. For the
 * picture, make_poster opens the input, a software decoder and a converter once, then gives choose
 * a callback that seeks, decodes, converts and, for HDR output, tone-maps one frame per poster
 * time. Input and decoder carry state from one time to the next, so frame_near flushes the decoder
 * before it reads. A failure at one time only moves the search to the next, and a failure to open
 * yields an empty result.
 */
#include "decode/ffmpeg/archive_poster.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/frame_converter.h"
#include "decode/ffmpeg/hw.h"
#include "decode/ffmpeg/poster.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/ffmpeg/video_producer.h"
#include "decode/thumb/derive_thumbnail.h"

namespace kz::decode::ffmpeg::archive_poster {
namespace {

using namespace std::chrono_literals;

// The frame may lie this far before the time asked for, as an image generator's tolerance allows.
constexpr double kToleranceBefore = 1.0;
// Packets read for one time at most: a stream whose timestamps never reach the time ends the search.
constexpr int kPacketsPerTime = 2000;
// Armed once in make_poster, before the facts are read, and not armed again for each poster time.
constexpr auto kBudget = 15s;


// Decodes from the keyframe before `seconds` to the first frame at or after seconds - tolerance (or the
// stream's last frame); none on errors.
FramePtr frame_near(FfInput& input, const VideoFacts& facts, AVCodecContext& decoder, double seconds) {
    const int index = static_cast<int>(facts.stream_index);
    // Zero marks an unusable time base: the seek below is then skipped and the first decoded frame
    // is accepted.
    const double tb = facts.time_base.num > 0 && facts.time_base.den > 0
                          ? static_cast<double>(facts.time_base.num) / facts.time_base.den
                          : 0.0;
    const std::int64_t start = facts.start_time.value_or(0);
    if (tb > 0) {
        // The clamp keeps the value inside the 64-bit range before the cast. At a time base of
        // 1/90000, 2.0 s becomes 180000 ticks.
        const double ticks = std::clamp(std::round(seconds / tb), 0.0, 9.0e18);
        std::int64_t target = 0;
        if (__builtin_add_overflow(start, static_cast<std::int64_t>(ticks), &target)) target = start;
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
        // The first try only accepts a position at or before the target. If the container has
        // none, the second also accepts a later one.
        if (avformat_seek_file(input.ctx(), index, kMin, target, target, 0) < 0 &&
            avformat_seek_file(input.ctx(), index, kMin, target, std::numeric_limits<std::int64_t>::max(), 0) < 0)
            return nullptr;
    }
    // Drops frames buffered for the previous poster time and ends the drain that a null packet
    // started; without it the decoder would go on reporting the end of the stream.
    avcodec_flush_buffers(&decoder);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr last;
    if (!packet || !frame) return nullptr;
    bool eof = false;
    // Only packet reads count towards the limit. Frames already in the decoder are taken first,
    // before another packet is read.
    for (int reads = 0; reads < kPacketsPerTime && !input.cancelled();) {
        const int got = avcodec_receive_frame(&decoder, frame.get());
        if (got == 0) {
            const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            // A frame without a timestamp counts as lying at the requested time, so it is accepted
            // at once.
            const double at = pts == AV_NOPTS_VALUE || tb <= 0 ? seconds : static_cast<double>(pts - start) * tb;
            // For 2.0 s a frame at 1.2 s is returned, while one at 0.9 s is only kept as the
            // fallback.
            if (at >= seconds - kToleranceBefore) return frame;
            last = std::move(frame);
            frame.reset(av_frame_alloc());
            if (!frame) return nullptr;
            continue;
        }
        if (got == AVERROR_EOF || eof) return last;  // the stream ended before the time: its last frame
        if (got != AVERROR(EAGAIN)) return last;
        av_packet_unref(packet.get());
        const int rc = av_read_frame(input.ctx(), packet.get());
        ++reads;
        if (rc == AVERROR_EOF) {
            // A null packet starts the drain, so frames the decoder held back for reordering still
            // come out of the next receive calls.
            avcodec_send_packet(&decoder, nullptr);
            eof = true;
            continue;
        }
        // The read was already counted, so a source that keeps answering EAGAIN still reaches the
        // packet limit.
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) return last;
        // A packet the decoder rejects is dropped and reading goes on; one damaged packet does not
        // end the search.
        if (packet->stream_index == index) (void)avcodec_send_packet(&decoder, packet.get());
    }
    return last;
}

}  // namespace

double brightness(std::span<const std::uint8_t> rgba) {
    if (rgba.size() < 3) return 0.0;
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgba.size(); i += 32) {
        // Alpha is not read. A grey of 30 gives 30 / 255 = 0.118 and passes kBrightEnough; a grey
        // of 25 gives 0.098 and does not.
        sum += (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3.0 / 255.0;
        ++n;
    }
    return n ? sum / static_cast<double>(n) : 0.0;
}

std::optional<Candidate> choose(const std::function<std::optional<Candidate>(double seconds)>& frame_at) {
    std::optional<Candidate> best;
    // Later times are not asked for once a bright frame is found, which saves their seek and
    // decoding.
    for (const double t : kPosterTimes) {
        auto candidate = frame_at(t);
        if (!candidate || candidate->rgba.empty()) continue;
        if (brightness(candidate->rgba) > kBrightEnough) return candidate;
        best = std::move(candidate);
    }
    return best;
}

std::string fourcc_name(std::uint32_t tag) {
    if (tag == 0) return {};
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first: 0x31637668 gives 'h', 'v', 'c', '1'. Bytes outside
        // printable ASCII become '?', so the result is plain text of four characters.
        const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        out += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out;
}

std::uint32_t fps_milli(double fps) {
    // 30000/1001 frames per second gives 29970. The finite check comes after the multiplication,
    // so a product that overflows to infinity also gives 0.
    const double milli = std::round(fps * 1000.0);
    if (!std::isfinite(milli) || milli <= 0) return 0;
    return milli >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(milli);
}

std::int64_t duration_ms(double seconds) {
    // The upper bound keeps the product at or below 9.0e18, which fits a signed 64-bit integer. A
    // positive duration under one millisecond gives 0, not -1.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 9.0e15) return -1;
    return static_cast<std::int64_t>(seconds * 1000.0);
}

std::optional<Candidate> make_poster(const VideoInput& input, std::uint32_t max_edge) {
    static const std::atomic<bool> never{false};
    auto opened = FfInput::open(input, &never);
    if (!opened) return std::nullopt;
    opened->set_op_deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kBudget));
    auto facts = probe::video_facts(*opened);
    if (!facts || facts->width == 0 || facts->height == 0) return std::nullopt;
    auto decoder = open_video_decoder(*opened, facts->stream_index, {.hardware = false, .devices = nullptr, .threads = 1});
    if (!decoder) return std::nullopt;
    const std::uint32_t edge = std::max<std::uint32_t>(max_edge, 2);
    const auto sizes = poster::poster_sizes(facts->width, facts->height, facts->sample_aspect, facts->rotation,
                                            FitBox{edge, edge});
    // On a quarter turn the converter is given the output size with its sides swapped, along with
    // the rotation: 180x320 is passed as 320x180.
    const bool turned = facts->rotation % 180 == 90;
    const std::uint32_t out_w = turned ? sizes.output.height : sizes.output.width;
    const std::uint32_t out_h = turned ? sizes.output.width : sizes.output.height;
    FrameConverter converter(facts->width, facts->height, out_w, out_h, static_cast<std::int32_t>(facts->rotation),
                             *decoder->decoder, false, false);
    // An HDR frame is tone-mapped against the stream's peak, as its playing frames are, not against its
    // own brightest pixel: the picture must not change when the video starts.
    const float white = stream_peak(color::hdr_metadata_nits(*opened, facts->stream_index));
    // Capturing by reference is sound because choose runs the callback before it returns and does
    // not keep it.
    return choose([&](double t) -> std::optional<Candidate> {
        FramePtr frame = frame_near(*opened, *facts, *decoder->decoder, t);
        if (!frame) return std::nullopt;
        auto converted = converter.convert(*frame);
        if (!converted) return std::nullopt;
        Candidate c;
        c.width = converted->width;
        c.height = converted->height;
        if (converter.output_format() == PixelFormat::Rgba16F) {
            // PQ and HLG frames come out scene-linear, and the poster reaches the core as plain sRGB bytes:
            // tone-map it here.
            DecodedImage linear;
            linear.width = linear.source_width = converted->width;
            linear.height = linear.source_height = converted->height;
            linear.pixels = std::move(converted->pixels);
            linear.pixel_format = PixelFormat::Rgba16F;
            linear.peak = white;
            // The edge passed is the frame's own longer side, so the picture should keep its size;
            // the check after it refuses a result of other dimensions.
            auto sdr = thumb::derive_thumbnail(std::move(linear), std::max(c.width, c.height));
            if (!sdr || sdr->width != c.width || sdr->height != c.height) return std::nullopt;
            c.rgba.assign(sdr->pixels.begin(), sdr->pixels.end());
        } else {
            c.rgba.assign(converted->pixels.begin(), converted->pixels.end());
        }
        // Holds the Candidate rule of tightly packed rows: 320x180 must be exactly 230400 bytes.
        // The product is formed in size_t, not in 32 bits.
        if (c.rgba.size() != std::size_t{c.width} * c.height * 4) return std::nullopt;
        return c;
    });
}

std::optional<Facts> probe_facts(const VideoInput& input) {
    static const std::atomic<bool> never{false};
    auto opened = FfInput::open(input, &never);
    if (!opened) return std::nullopt;
    auto facts = probe::video_facts(*opened);
    if (!facts) return std::nullopt;
    Facts out;
    // Named by its codec, as the details of a clip on disk name it ("HEVC", not its "hvc1" tag).
    out.codec = std::string(facts->codec);
    out.fps_milli = fps_milli(facts->frame_rate);
    // A missing duration becomes 0.0, which duration_ms reports as -1, unknown.
    const double seconds = facts->duration ? std::chrono::duration<double>(*facts->duration).count() : 0.0;
    out.duration_ms = duration_ms(seconds);
    out.has_audio = facts->has_audio;
    // A stream without a picture size still yields its other facts; width and height then stay 0.
    if (facts->width > 0 && facts->height > 0) {
        const auto sizes = poster::poster_sizes(facts->width, facts->height, facts->sample_aspect, facts->rotation, std::nullopt);
        out.width = sizes.display.width;
        out.height = sizes.display.height;
    }
    return out;
}

}  // namespace kz::decode::ffmpeg::archive_poster
