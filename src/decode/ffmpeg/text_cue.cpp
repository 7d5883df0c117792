/*
 * Reads one subtitle stream of an open container and turns its decoded subtitles into timed text
 * cues. read_text_stream drives the work: it drops other streams' packets, lets windows1252_packet
 * supply a re-encoded copy where one is needed, decodes, and hands the list from collect_cues to
 * the caller's callback. collect_cues derives the times and sends ASS rectangles through
 * ass_event_text. The only state carried from packet to packet is the decoder and the input, whose
 * read position advances.
 */
#include "decode/ffmpeg/text_cue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <memory>

#include "common/utf8.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/ff_limits.h"

namespace kz::decode::ffmpeg {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// a + b, held at the largest duration rather than wrapping.
nanoseconds saturating_add(nanoseconds a, nanoseconds b) {
    // Meant for operands of zero or more, as ts_to_duration and from_ms give: the sum can then
    // only overflow upwards, where the largest duration is the nearest answer.
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) return nanoseconds::max();
    return nanoseconds(sum);
}

nanoseconds from_ms(std::uint32_t ms) { return std::chrono::duration_cast<nanoseconds>(milliseconds(ms)); }

// An empty string counts as blank. A hard space (U+00A0) does not, so a cue made only of \h
// escapes is kept.
bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }


// Codecs whose packets are nothing but the cue's text.
bool is_plain_text_codec(AVCodecID id) {
    // A codec listed here has its whole packet re-encoded, so one that mixes binary fields with
    // the text must stay out; MOV_TEXT is handled apart for that reason.
    switch (id) {
        case AV_CODEC_ID_TEXT: case AV_CODEC_ID_SUBRIP: case AV_CODEC_ID_SRT: case AV_CODEC_ID_SSA:
        case AV_CODEC_ID_ASS: case AV_CODEC_ID_WEBVTT: case AV_CODEC_ID_MICRODVD: case AV_CODEC_ID_SAMI:
        case AV_CODEC_ID_REALTEXT: case AV_CODEC_ID_STL: case AV_CODEC_ID_SUBVIEWER: case AV_CODEC_ID_SUBVIEWER1:
        case AV_CODEC_ID_VPLAYER: case AV_CODEC_ID_PJS: case AV_CODEC_ID_MPL2: case AV_CODEC_ID_JACOSUB:
            return true;
        default:
            return false;
    }
}

// The view borrows the packet's bytes and must not outlive them.
std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A copy of a text packet that is not UTF-8, its text read as windows-1252, or null when the packet needs
// none (or cannot be copied). FFmpeg drops a decoded subtitle whose text is not UTF-8 whole.
PacketPtr windows1252_packet(AVCodecID codec, const AVPacket& packet) {
    if (!packet.data || packet.size <= 0) return nullptr;
    const auto size = static_cast<std::size_t>(packet.size);
    std::string payload;
    if (is_plain_text_codec(codec)) {
        if (is_utf8(as_text(packet.data, size))) return nullptr;
        payload = windows1252_to_utf8(as_text(packet.data, size));
    } else if (codec == AV_CODEC_ID_MOV_TEXT) {
        // A 16-bit big-endian text length, the text, then style boxes whose offsets count characters,
        // which a one-byte-per-character reading keeps.
        if (size < 2) return nullptr;
        // The declared length is capped at the bytes present: a prefix of 0x01 0x02 declares 258
        // bytes, but a 12-byte packet yields 10.
        const std::size_t length = std::min<std::size_t>((std::size_t{packet.data[0]} << 8) | packet.data[1], size - 2);
        const std::string_view text = as_text(packet.data + 2, length);
        // FE FF is the UTF-16 big-endian byte order mark; reading such text as windows-1252 would
        // garble it.
        if (is_utf8(text) || text.starts_with("\xFE\xFF")) return nullptr;
        const std::string converted = windows1252_to_utf8(text);
        // Non-ASCII characters grow to two or three bytes, so the new text may no longer fit the
        // 16-bit length written before it.
        if (converted.size() > 0xFFFF) return nullptr;
        payload.push_back(static_cast<char>(converted.size() >> 8));
        payload.push_back(static_cast<char>(converted.size() & 0xFF));
        payload += converted;
        payload += as_text(packet.data + 2 + length, size - 2 - length);
    } else {
        return nullptr;
    }
    if (payload.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return nullptr;
    PacketPtr out(av_packet_alloc());
    if (!out || av_new_packet(out.get(), static_cast<int>(payload.size())) < 0) return nullptr;
    // Brings over timestamps, duration and side data but leaves the new buffer alone, so the
    // payload can be copied in afterwards.
    if (av_packet_copy_props(out.get(), &packet) < 0) return nullptr;
    std::copy(payload.begin(), payload.end(), reinterpret_cast<char*>(out->data));
    return out;
}

}  // namespace

namespace cues {

// Multiplying in floating point keeps a large timestamp from overflowing an integer. With a time
// base of 1/90000, ts 180000 gives 2 s.
nanoseconds ts_to_duration(std::int64_t ts, TimeBase tb) {
    if (ts <= 0 || tb.den == 0) return nanoseconds{0};
    const double secs = static_cast<double>(ts) * tb.num / tb.den;
    return seconds_to_duration(secs).value_or(nanoseconds{0});
}

std::vector<TextCue> collect_cues(const AVSubtitle& sub, const AVPacket& packet, TimeBase tb) {
    const std::int64_t base_ts = packet.pts != AV_NOPTS_VALUE   ? packet.pts
                                 : packet.dts != AV_NOPTS_VALUE ? packet.dts
                                                                : 0;
    const nanoseconds base = ts_to_duration(base_ts, tb);
    const nanoseconds start = saturating_add(base, from_ms(sub.start_display_time));
    // Both display times are milliseconds counted from the packet's time, so the end is added to
    // base, not to start: a packet at 5 s with offsets 200 and 2000 runs from 5.2 s to 7 s. With
    // neither an end offset nor a packet duration the cue has zero length.
    nanoseconds end = start;
    if (sub.end_display_time != 0)
        end = saturating_add(base, from_ms(sub.end_display_time));
    else if (packet.duration > 0)
        end = saturating_add(base, ts_to_duration(packet.duration, tb));

    std::vector<TextCue> out;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* rect = sub.rects ? sub.rects[i] : nullptr;
        if (!rect) continue;
        std::string text;
        if (rect->type == SUBTITLE_TEXT) {
            if (!rect->text) continue;
            text = utf8_lossy(rect->text);
        } else if (rect->type == SUBTITLE_ASS) {
            if (!rect->ass) continue;
            text = text_cue::ass_event_text(utf8_lossy(rect->ass));
        } else {
            continue;  // none or bitmap
        }
        // Tested after the ASS fields are gone, so an event with an empty text field leaves no
        // cue.
        if (is_blank(text)) continue;
        out.push_back({std::move(text), start, end});
    }
    return out;
}

}  // namespace cues

namespace text_cue {

std::string ass_event_text(std::string_view line) {
    if (line.size() > 8 && line.starts_with("Dialogue:")) {
        line.remove_prefix(9);
        const auto first = line.find_first_not_of(" \t\n\v\f\r");
        line.remove_prefix(first == std::string_view::npos ? line.size() : first);
    }
    // FFmpeg's event lines carry read order, layer, style, name, three margins and effect before the text.
    std::size_t at = 0;
    // Counting stops at the eighth comma, so commas in the dialogue survive:
    // "0,0,Default,,0,0,0,,Yes, sir" gives "Yes, sir". A line with fewer than eight is kept whole.
    int commas = 0;
    for (; at < line.size() && commas < 8; ++at)
        if (line[at] == ',') ++commas;
    if (commas == 8) line.remove_prefix(at);

    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[i + 1];
        if (next == 'N' || next == 'n') {
            out += '\n';
        } else if (next == 'h') {
            out += "\u00A0";
        } else {
            // Any other pair is copied and consumed as a unit, so after two backslashes a
            // following N is plain text, not a line break.
            out += '\\';
            out += next;
        }
        ++i;
    }
    return out;
}

}  // namespace text_cue

namespace cues {

std::optional<std::uint64_t> first_subtitle_stream(const FfInput& input) {
    const AVFormatContext* ctx = input.ctx();
    if (!ctx) return std::nullopt;
    // Goes by media type alone: a bitmap stream counts too, and whether a decoder exists is not
    // checked.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        if (s && s->codecpar && s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) return i;
    }
    return std::nullopt;
}

// Reads on from the input's current position without seeking. `take` may receive an empty list,
// for example for a bitmap subtitle.
bool read_text_stream(FfInput& input, std::uint64_t index, std::chrono::nanoseconds read_deadline,
                      const std::function<bool(std::vector<TextCue>)>& take) {
    AVFormatContext* ctx = input.ctx();
    if (!ctx || index >= ctx->nb_streams) return false;
    const AVStream* stream = ctx->streams[index];
    if (!stream || !stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
    auto decoder = open_decoder(*stream, [&](AVCodecContext& c) { c.pkt_timebase = stream->time_base; });
    if (!decoder) return false;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    const TimeBase time_base{stream->time_base.num, stream->time_base.den};
    while (true) {
        input.set_op_deadline(read_deadline);
        const int rc = av_read_frame(ctx, packet.get());
        // Cleared at once, so that the deadline covers this read and not whatever the input does
        // next.
        input.set_op_deadline(std::nullopt);
        if (rc == AVERROR_EOF) return true;
        if (rc == AVERROR(EAGAIN)) {
            if (input.cancelled()) return false;
            continue;
        }
        if (rc < 0) return false;  // a read error, or stopped by the cancel flag or the deadline
        // Packets the demuxer buffered while probing come without I/O, so the interrupt never sees them.
        if (input.cancelled()) return false;
        // The one packet is reused for every read, so each path back to the top of the loop has to
        // unreference it first.
        if (static_cast<std::uint64_t>(packet->stream_index) != index) {
            av_packet_unref(packet.get());
            continue;
        }
        AVSubtitle subtitle{};
        int got = 0;
        const PacketPtr converted = windows1252_packet(stream->codecpar->codec_id, *packet);
        const int used = avcodec_decode_subtitle2(decoder->get(), &subtitle, &got, converted ? converted.get() : packet.get());
        if (used < 0 || !got) {
            av_packet_unref(packet.get());
            continue;
        }
        // The cues own copies of their text, which is why the subtitle and the packet can be
        // released before `take` runs.
        std::vector<TextCue> found = collect_cues(subtitle, *packet, time_base);
        avsubtitle_free(&subtitle);
        av_packet_unref(packet.get());
        if (!take(std::move(found))) return false;
    }
}

}  // namespace cues

}  // namespace kz::decode::ffmpeg
