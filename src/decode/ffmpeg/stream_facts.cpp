/*
 * Reads facts about a video from an opened container: timing, size, rotation, codec label and HDR
 * brightness. video_facts() picks the stream and fills VideoFacts from the headers;
 * played_duration() takes those facts and, when the container seems to run longer than the stream,
 * reads the last packets to find the real end. Only that second step moves the read position, and
 * it seeks back to the start of the data before returning. Durations computed in floating point
 * pass through seconds_to_duration(), which refuses values that nanoseconds cannot hold.
 */
#include "decode/ffmpeg/stream_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg {
namespace {

// Cover art is also listed as a video stream, marked as an attached picture, and must not be taken
// for the video.
bool qualifies(const AVStream* s) {
    return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

std::uint32_t non_negative(int v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

// The reading of a stream's last stretch stops after this many bytes or packets, or this long; a read
// that blocks is interrupted after kTailDeadline.
constexpr std::int64_t kMaxTailBytes = std::int64_t{64} << 20;
constexpr int kMaxTailPackets = 1'000'000;
constexpr auto kTailWindow = std::chrono::seconds(5);
constexpr auto kTailDeadline = std::chrono::seconds(20);
// The pictures may end after the other streams, but not by more than the muxer interleaves them.
constexpr double kPastContainerEnd = 1.0;


}  // namespace

std::optional<std::chrono::nanoseconds> seconds_to_duration(double seconds) {
    // The largest whole second count whose nanoseconds still fit a signed 64-bit count.
    constexpr double kMaxSeconds = 9'223'372'036.0;
    // The negated comparison also catches NaN, for which every comparison is false. The limit
    // comes from INT64_MAX nanoseconds being about 9223372036.85 seconds; without it llround could
    // overflow.
    if (!(seconds >= 0.0) || seconds >= kMaxSeconds) return std::nullopt;
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

// At a time base of 1/90000, a pts of 135000 gives 1.5 seconds. Zero stands for a pts below 1, an
// invalid time base and a result out of range alike, and start_time is not subtracted.
std::chrono::nanoseconds VideoFacts::pts_to_duration(std::int64_t pts) const {
    if (pts < 1 || time_base.num < 1 || time_base.den < 1) return std::chrono::nanoseconds{0};
    const double secs = static_cast<double>(pts) * time_base.num / time_base.den;
    return seconds_to_duration(secs).value_or(std::chrono::nanoseconds{0});
}

namespace probe {

// The labels are string literals, so the returned view stays valid for the whole run.
std::string_view codec_label(int codec_id) {
    switch (static_cast<AVCodecID>(codec_id)) {
        case AV_CODEC_ID_MPEG1VIDEO:
            return "MPEG-1";
        case AV_CODEC_ID_MPEG2VIDEO:
            return "MPEG-2";
        case AV_CODEC_ID_MJPEG:
            return "MJPEG";
        case AV_CODEC_ID_MPEG4:
            return "MPEG-4";
        case AV_CODEC_ID_WMV1:
        case AV_CODEC_ID_WMV2:
        case AV_CODEC_ID_WMV3:
            return "WMV";
        case AV_CODEC_ID_DVVIDEO:
            return "DV";
        case AV_CODEC_ID_H264:
            return "H.264";
        case AV_CODEC_ID_THEORA:
            return "Theora";
        case AV_CODEC_ID_FFV1:
            return "FFV1";
        case AV_CODEC_ID_VC1:
            return "VC-1";
        case AV_CODEC_ID_VP8:
            return "VP8";
        case AV_CODEC_ID_PRORES:
            return "ProRes";
        case AV_CODEC_ID_VP9:
            return "VP9";
        case AV_CODEC_ID_HEVC:
            return "HEVC";
        case AV_CODEC_ID_AV1:
            return "AV1";
        default:
            return "Video";
    }
}

std::uint32_t rotation_from_angle(double ccw_degrees) {
    // av_display_rotation_get answers NaN for a singular matrix, which counts as not turned.
    if (std::isnan(ccw_degrees) || std::isinf(ccw_degrees)) return 0;
    // The matrix angle is counter-clockwise; halves round away from zero (std::round does).
    const double r = std::fmod(std::round(-ccw_degrees), 360.0);
    // fmod keeps the sign of its first operand, so the value lies between -359 and 359 and a
    // negative one needs a full turn added. An angle of 90 becomes -90 and then 270; -450 becomes
    // 450 and then 90.
    const int whole = static_cast<int>(r);
    return static_cast<std::uint32_t>(whole < 0 ? whole + 360 : whole);
}

std::expected<VideoFacts, std::string> video_facts(const FfInput& input) {
    const AVFormatContext* ctx = input.ctx();
    const AVStream* stream = nullptr;
    // The cast is there because the FFmpeg call takes a non-const context.
    const int best = av_find_best_stream(const_cast<AVFormatContext*>(ctx), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && static_cast<unsigned>(best) < ctx->nb_streams && qualifies(ctx->streams[best]))
        stream = ctx->streams[best];
    // FFmpeg's choice may be an attached picture or no stream at all; the first stream that
    // qualifies then takes its place.
    for (unsigned i = 0; !stream && i < ctx->nb_streams; ++i)
        if (qualifies(ctx->streams[i])) stream = ctx->streams[i];
    if (!stream) return std::unexpected(std::string("no video stream"));

    const AVCodecParameters* par = stream->codecpar;
    VideoFacts f;
    // Left unset when unknown, in which case played_duration() has no origin to measure from and
    // returns the duration it was given.
    if (stream->start_time != AV_NOPTS_VALUE) f.start_time = stream->start_time;
    f.stream_index = static_cast<std::uint32_t>(stream->index);
    f.time_base = {stream->time_base.num, stream->time_base.den};
    // The stream's own duration comes first, since the container's also covers the other streams.
    // If it is present but out of range, the duration stays empty and the container's is not
    // tried.
    if (stream->duration >= 1 && stream->time_base.num >= 1 && stream->time_base.den > 0) {
        f.duration =
            seconds_to_duration(static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den);
    } else if (ctx->duration > 0) {
        // Container durations are whole microseconds: exact, no floating point.
        const std::int64_t us = ctx->duration;
        // Checked before multiplying, as signed overflow is undefined.
        if (us <= INT64_MAX / 1000) f.duration = std::chrono::nanoseconds(us * 1000);
    }
    // An unknown aspect ratio is stored as 0/1, which fails this test and leaves the default in
    // place.
    if (par->sample_aspect_ratio.num >= 1 && par->sample_aspect_ratio.den > 0)
        f.sample_aspect = static_cast<double>(par->sample_aspect_ratio.num) / par->sample_aspect_ratio.den;
    if (stream->avg_frame_rate.num >= 1 && stream->avg_frame_rate.den >= 1)
        f.frame_rate = static_cast<double>(stream->avg_frame_rate.num) / stream->avg_frame_rate.den;
    f.width = non_negative(par->width);
    f.height = non_negative(par->height);

    // FFmpeg 5.1 keeps the display matrix in the stream's side data.
    std::size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The side data is plain bytes with no promise of alignment or length, so the nine values are
    // checked for size and copied out.
    if (matrix && size >= 9 * sizeof(std::int32_t)) {
        std::int32_t m[9];
        std::memcpy(m, matrix, sizeof m);
        f.rotation = rotation_from_angle(av_display_rotation_get(m));
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) f.has_audio = true;
    f.codec = codec_label(par->codec_id);
    return f;
}

// Returns the given duration whenever a better one cannot be had, so a failure here is never
// reported. The measured end starts at the known one and only grows.
std::optional<std::chrono::nanoseconds> played_duration(FfInput& input, const VideoFacts& facts) {
    AVFormatContext* ctx = input.ctx();
    const TimeBase tb = facts.time_base;
    // Only durations that FFmpeg estimated from timestamps are measured again. The rest of the
    // test asks for what the work below needs: a start time, a usable time base and frame rate,
    // and input that can seek by bytes, which the return to the start depends on.
    if (ctx->duration_estimation_method != AVFMT_DURATION_FROM_PTS || !facts.start_time || tb.num < 1 ||
        tb.den < 1 || !(facts.frame_rate > 0) || ctx->duration <= 0 || ctx->start_time == AV_NOPTS_VALUE ||
        facts.stream_index >= ctx->nb_streams || !ctx->pb || !(ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
        (ctx->iformat->flags & AVFMT_NO_BYTE_SEEK))
        return facts.duration;
    const auto seconds = [tb](std::int64_t ticks) { return static_cast<double>(ticks) * tb.num / tb.den; };
    const double step = 1.0 / facts.frame_rate;
    const double start = seconds(*facts.start_time);
    const double known = facts.duration ? std::chrono::duration<double>(*facts.duration).count() : 0.0;
    const double container_end = static_cast<double>(ctx->start_time) / AV_TIME_BASE +
                                  static_cast<double>(ctx->duration) / AV_TIME_BASE;
    // Two frames of slack keep ordinary rounding from causing a read of the file's tail.
    if (!std::isfinite(start) || !std::isfinite(container_end) || !(container_end > start + known + 2 * step))
        return facts.duration;

    PacketPtr packet(av_packet_alloc());
    if (!packet) return facts.duration;
    const int index = static_cast<int>(facts.stream_index);
    double end = start + known;
    // The deadline covers the seek as well as the reads; the shorter window below is looked at
    // only between packets and could not end a blocked read.
    input.set_op_deadline(kTailDeadline);
    const auto began = std::chrono::steady_clock::now();
    // From a second (or two frames) before the last timestamp FFmpeg found, so that it is read in
    // order: the first packet after a seek into the data is the rest of a picture cut at the landing,
    // carrying the timestamp of the picture after it, and is passed over. Near the start the data is
    // read from its beginning, where no picture is cut.
    const double back = known - std::max(1.0, 2 * step);
    bool landed = false;
    bool cut_first = false;
    if (back <= 0) {
        landed = av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    } else if (const double ticks = back * tb.den / tb.num; ticks < 9e18) {
        // With 10 seconds known at 25 frames a second, back is 10 - 1 = 9 seconds, or 810000 ticks
        // at 1/90000 past the start time. Bounding ticks first keeps the cast to 64 bits defined,
        // and the overflow check covers adding the start time. The target is also the latest
        // position allowed, so the seek lands at or before it.
        std::int64_t target = 0;
        cut_first = true;
        landed = !__builtin_add_overflow(*facts.start_time, static_cast<std::int64_t>(ticks), &target) &&
                 avformat_seek_file(ctx, index, std::numeric_limits<std::int64_t>::min(), target, target, 0) >= 0;
    }
    if (landed) {
        std::optional<double> at;  // the time of the stream's last packet read
        std::int64_t bytes = 0;
        // Packets of other streams count towards the limits too, so a long stretch without
        // pictures cannot keep the loop going.
        for (int n = 0; n < kMaxTailPackets && bytes < kMaxTailBytes && !input.cancelled() &&
                        std::chrono::steady_clock::now() - began < kTailWindow;
             ++n) {
            const int rc = av_read_frame(ctx, packet.get());
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) break;  // the end of the data, a damaged stretch or the deadline
            bytes += packet->size;
            // The exchange runs only for packets of the video stream, so it is the first of those
            // that is passed over, whatever other packets come before it.
            if (packet->stream_index == index && !std::exchange(cut_first, false)) {
                const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                // A packet with neither timestamp is placed one frame after the previous one, or
                // ignored if there was none.
                if (ts != AV_NOPTS_VALUE)
                    at = seconds(ts);
                else if (at)
                    *at += step;
                const double length = packet->duration > 0 ? seconds(packet->duration) : step;
                // Packets arrive in decoding order, so a later one may be shown earlier. With
                // frames of 0.04 seconds, times 10.12 and then 10.04 leave the end at 10.16.
                if (at && std::isfinite(*at + length)) end = std::max(end, *at + length);
            }
            av_packet_unref(packet.get());
        }
    }
    // The deadline belongs to this function alone; left in place it could interrupt later reads.
    input.set_op_deadline(std::nullopt);
    // An interrupted read leaves its error on the I/O context, where later reads would find it.
    if (ctx->pb->error == AVERROR_EXIT) ctx->pb->error = 0;
    // Back to where the data starts, as after opening.
    (void)av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    // A broken timestamp could put the end far away. With a container end of 12 seconds, nothing
    // past 13 is accepted.
    end = std::min(end, container_end + kPastContainerEnd);
    if (!(end - start > known)) return facts.duration;
    return seconds_to_duration(end - start);
}

// Scales a source into a box without enlarging it, with even sides of at least 2. For 853 x 480 in
// 400 x 400 the scale is 400/853, giving 400 x 225, and the height drops to 224. A source without
// a size gets the box itself, where odd sides stay odd.
Dims fit_dims(std::uint32_t sw, std::uint32_t sh, std::uint32_t bw, std::uint32_t bh) {
    if (sw == 0 || sh == 0) return {std::max(bw, 2u), std::max(bh, 2u)};
    double s = 1.0;
    for (const double c : {static_cast<double>(bw) / sw, static_cast<double>(bh) / sh})
        if (!std::isnan(c) && c < s) s = c;
    const auto side = [s](std::uint32_t v) {
        auto out = static_cast<std::uint32_t>(std::round(v * s));
        out = std::max(out, 2u);
        return out & ~1u;
    };
    return {side(sw), side(sh)};
}

}  // namespace probe

namespace color {

// A field stays at its default when its metadata is absent or too short, and the two are read
// independently. Both structures are copied out because side data is a plain byte buffer.
HdrNits hdr_metadata_nits(const FfInput& input, std::uint32_t stream_index) {
    HdrNits out;
    const AVFormatContext* ctx = input.ctx();
    if (stream_index >= ctx->nb_streams) return out;
    const AVStream* stream = ctx->streams[stream_index];
    std::size_t size = 0;
    if (const auto* cll = av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
        cll && size >= sizeof(AVContentLightMetadata)) {
        AVContentLightMetadata light;
        std::memcpy(&light, cll, sizeof light);
        out.max_content_light = light.MaxCLL;
    }
    if (const auto* md = av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
        md && size >= sizeof(AVMasteringDisplayMetadata)) {
        AVMasteringDisplayMetadata mastering;
        std::memcpy(&mastering, md, sizeof mastering);
        // The luminance is a fraction, 10000000/10000 being 1000 nits, and it means something only
        // when has_luminance is set; a zero denominator would not give a usable number.
        if (mastering.has_luminance && mastering.max_luminance.den != 0)
            out.mastering_max_luminance =
                static_cast<double>(mastering.max_luminance.num) / mastering.max_luminance.den;
    }
    return out;
}

}  // namespace color

}  // namespace kz::decode::ffmpeg
