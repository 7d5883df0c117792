/*
 * Decodes a movie into a stream of RGBA8 frames and, separately, reports its facts and tracks as
 * the file player sees them. The streaming functions all end in Streamer::run, which opens the
 * input, passes each frame through one FrameConverter and pushes chunks into the caller's sink.
 * MotionCollector is such a sink: it checks the chunk order and builds an Animation. The path
 * probes refuse some containers by extension before opening anything, then read the opened
 * streams' parameters through probe_input and catalog_from_asset. Cancellation is polled through
 * borrowed flags and ends a stream without a terminal chunk.
 */
#include "decode/ffmpeg/motion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/ascii_text.h"
#include "common/utf8.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/frame_converter.h"
#include "decode/ffmpeg/hw.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/pixel_repack.h"

namespace kz::decode::ffmpeg::motion {
namespace {

using namespace std::chrono_literals;

// Motion runs beside the decode pool's jobs: two decoder threads at most.
constexpr std::uint32_t kDecoderThreads = 2;


// A colour field as its CICP byte (decoders store whatever the bitstream says in these enums).
template <class Enum>
std::uint8_t code_of(const Enum& field) {
    // The bytes are copied into an int because a bitstream value may lie outside the enum's range,
    // where using it as an enum is undefined. The clamp keeps the cast from wrapping: 300 becomes
    // 255 rather than 44, and -1 becomes 0.
    static_assert(sizeof(Enum) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &field, sizeof v);
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// In CICP, 0 is reserved and 2 means unspecified, so neither describes a colour.
bool specified(std::uint8_t code) { return code != 0 && code != 2; }

// The colour a frame's own tags describe (the stream's where the frame has none), decoded as RGBA8: the
// curve and primaries only. Untagged video is the identity.
ColorTransform frame_color(const AVFrame& frame, const AVCodecContext& decoder) {
    // Primaries and transfer fall back to the decoder's values separately, so a frame that tags
    // just one of them keeps it. Both must be known in the end, or the result is the identity.
    std::uint8_t p = code_of(frame.color_primaries);
    std::uint8_t t = code_of(frame.color_trc);
    if (!specified(p)) p = code_of(decoder.color_primaries);
    if (!specified(t)) t = code_of(decoder.color_trc);
    if (!specified(p) || !specified(t)) return ColorTransform::identity();
    return ColorTransform::from_cicp(p, t, 0, true);
}

// to_chars writes the shortest text that reads back as the same double, at most 24 characters, so
// the buffer always suffices and the error code needs no check.
std::string number_text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The 2 x 2 part of a stream's display matrix (16.16 fixed point), when it has one.
std::optional<std::array<double, 4>> display_transform(const AVStream& stream) {
    std::size_t size = 0;
    const std::uint8_t* side = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, row by row. The four taken here are the first two
    // entries of the first two rows; 65536 stands for 1.0, so the entries 0, 65536, -65536, 0
    // become {0, 1, -1, 0}.
    if (!side || size < 9 * sizeof(std::int32_t)) return std::nullopt;
    std::int32_t m[9];
    std::memcpy(m, side, sizeof m);
    return std::array<double, 4>{m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0, m[4] / 65536.0};
}

// The stream's clockwise rotation when its matrix is a quarter turn (or absent), else none.
std::optional<std::uint32_t> quarter_rotation(const AVStream& stream, const VideoFacts& facts) {
    const auto m = display_transform(stream);
    // No matrix counts as no rotation. An empty result therefore proves that a matrix exists,
    // which Streamer::run relies on when it dereferences display_transform.
    if (!m) return 0;
    if (!common::transform_to_quadrant((*m)[0], (*m)[1], (*m)[2], (*m)[3])) return std::nullopt;
    return facts.rotation % 360;
}

// The four characters of a codec tag, most significant byte first as the container writes them.
std::string subtype_text(std::uint32_t tag) {
    // A container without sample types leaves the tag 0, and the empty text lets callers fall back
    // to the codec id. Otherwise the lowest byte comes first: 0x31637661 gives 0x61, 0x76, 0x63,
    // 0x31, which is "avc1".
    if (tag == 0) return {};
    std::string raw;
    for (int i = 0; i < 4; ++i) raw += static_cast<char>((tag >> (8 * i)) & 0xFF);  // FFmpeg's tags are MKTAG order
    std::string text = utf8_lossy(raw);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (!text.empty() && blank(text.front())) text.erase(text.begin());
    while (!text.empty() && blank(text.back())) text.pop_back();
    return ascii_lower(text);
}

// One streaming job. The flags and the sink are held by reference or pointer, so they must outlive
// run(), which does all its work on the calling thread. Apart from the two silent exits on
// cancellation and on a raised flag in failed(), a run ends with a Done or a Failed chunk.
class Streamer {
public:
    Streamer(std::uint32_t max_edge, const std::atomic<bool>& cancel, const std::atomic<bool>* also,
             const MotionSink& sink, bool motion_photo = true)
        : max_edge_(max_edge), cancel_(cancel), also_(also), sink_(sink), motion_photo_(motion_photo) {}

    void run(const VideoInput& input) {
        if (cancelled()) return;
        auto opened = FfInput::open(input, &cancel_);
        if (!opened) return failed(said(opened.error()));
        // The second flag interrupts FFmpeg too; it is borrowed, so the pointer owns nothing.
        if (also_) opened->set_cancel(std::shared_ptr<const std::atomic<bool>>(std::shared_ptr<void>(), also_));
        auto facts = probe::video_facts(*opened);
        if (!facts) return failed(motion_photo_ ? "motion photo has no video track" : "the file has no video track");
        if (facts->width == 0 || facts->height == 0) return failed(said("the video has no picture size"));
        const AVStream& stream = *opened->ctx()->streams[facts->stream_index];

        // The delay for frames without a usable duration. A rate of 25 gives 40,000,000 ns; a rate
        // of 0.1 or less is treated as unknown and gives a 30th of a second, which also avoids a
        // division by zero.
        const std::chrono::nanoseconds fallback =
            facts->frame_rate > 0.1 ? std::chrono::nanoseconds(std::llround(1e9 / facts->frame_rate))
                                    : std::chrono::nanoseconds(1'000'000'000 / 30);
        std::uint32_t rotation = 0;
        if (auto r = quarter_rotation(stream, *facts)) {
            rotation = *r;
        } else {
            // There is a matrix here, since quarter_rotation gives an empty result for no other
            // reason. Rotation stays 0 and decoding goes on.
            const auto m = *display_transform(stream);
            std::fprintf(stderr, "Vorla Viewer: motion photo transform [%s %s %s %s] isn't a rotation — playing "
                                 "untransformed\n",
                         number_text(m[0]).c_str(), number_text(m[1]).c_str(), number_text(m[2]).c_str(),
                         number_text(m[3]).c_str());
        }

        // The size the frames are scaled to, in the stream's own orientation.
        std::uint32_t out_w = facts->width;
        std::uint32_t out_h = facts->height;
        const std::uint32_t longer = std::max(out_w, out_h);
        // Both sides shrink by one factor, and smaller pictures are never enlarged. With a limit
        // of 1920, 4000 x 3000 has the scale 0.48 and becomes 1920 x 1440. The lower bound of 1
        // matters for extreme shapes: 4000 x 1 would otherwise round to a height of 0. A quarter
        // turn swaps the sides, so the limit holds after it too.
        if (max_edge_ != 0 && longer > max_edge_) {
            const double scale = static_cast<double>(max_edge_) / longer;
            const auto side = [scale](std::uint32_t v) {
                return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(scale * v)), 1u);
            };
            out_w = side(out_w);
            out_h = side(out_h);
        }

        auto decoder = open_video_decoder(*opened, facts->stream_index, {.hardware = false, .threads = kDecoderThreads});
        if (!decoder) return failed(said(decoder.error()));
        AVCodecContext& dec = *decoder->decoder;
        // RGBA8 always: an HDR stream keeps its curve in the pixels and says so in the header's colour.
        StreamColor sc{code_of(dec.color_primaries), code_of(dec.color_trc), code_of(dec.colorspace),
                       code_of(dec.color_range)};
        // The converter is told 1 in place of an HDR transfer, so it handles the samples as
        // ordinary video. Only this copy changes: frame_color reads the frame's and decoder's own
        // fields, so the header still names the real curve.
        if (hdr_kind(sc.transfer) != HdrKind::None) sc.transfer = 1;
        FrameConverter converter(facts->width, facts->height, out_w, out_h, static_cast<std::int32_t>(rotation), sc,
                                 false, false);

        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame) return failed(said("out of memory"));
        const TimeBase time_base = facts->time_base;
        // Set once the decoder has been told that no more packets follow; from then on the loop
        // only collects the frames it still holds.
        bool eof = false;
        std::size_t sent = 0;
        std::uint64_t total = 0;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size;
        // The decoder is asked for a frame first and fed only when it answers EAGAIN. One packet
        // may yield several frames or none, and a decoder that has just reported EAGAIN on output
        // is ready to take input.
        for (;;) {
            if (cancelled()) return;
            const int got = avcodec_receive_frame(&dec, frame.get());
            if (got == AVERROR_EOF) break;
            if (got == AVERROR(EAGAIN)) {
                // After the end of input there is nothing left to feed, so leaving here keeps the
                // loop from spinning.
                if (eof) break;
                // The previous packet's data must be released first, because av_read_frame
                // overwrites the packet without freeing it.
                av_packet_unref(packet.get());
                const int rc = av_read_frame(opened->ctx(), packet.get());
                if (rc == AVERROR_EOF) {
                    // A null packet starts draining: frames the decoder kept back for reordering
                    // still come out before it reports AVERROR_EOF. Without it the last frames of
                    // many movies would be lost.
                    avcodec_send_packet(&dec, nullptr);
                    eof = true;
                } else if (rc == AVERROR(EAGAIN)) {
                    // The demuxer has nothing yet, so the read is tried again; the flag test at
                    // the top of the loop lets a cancel end the wait.
                    continue;
                } else if (rc < 0) {
                    if (cancelled()) return;
                    return failed(decode_failed(ff_error_text(rc)));
                } else if (packet->stream_index == static_cast<int>(facts->stream_index)) {
                    (void)avcodec_send_packet(&dec, packet.get());
                }
                continue;
            }
            // A packet refused on sending is skipped, since that result is dropped above, but an
            // error reported on output ends the whole stream.
            if (got < 0) return failed(decode_failed(ff_error_text(got)));

            // The converter was built for one source size, so a frame it does not take ends the
            // stream before any conversion.
            if (!converter.takes(*frame)) return failed(said("frame size changed mid-stream"));
            auto converted = converter.convert(*frame);
            if (!converted) return failed(decode_failed(converted.error()));
            // The header waits for the first converted frame, because that frame supplies the
            // final size and its colour tags. A failure before this point therefore reaches the
            // sink without a Header.
            if (!header_size) {
                header_size = {converted->width, converted->height};
                sink_({MotionChunk::Header{kMotionLabel, converted->width, converted->height, frame_color(*frame, dec)}});
            }
            if (header_size->first != converted->width || header_size->second != converted->height)
                return failed(said("frame size changed mid-stream"));
            // The running sum saturates at the maximum instead of wrapping, so an overflow still
            // counts as over the limit below.
            const std::uint64_t bytes = converted->pixels.size();
            total = total > std::numeric_limits<std::uint64_t>::max() - bytes ? std::numeric_limits<std::uint64_t>::max()
                                                                              : total + bytes;
            // The frame that breaks a limit is dropped, not sent. A movie of exactly 600 frames
            // ends normally; only a 601st marks it truncated. At 1920 x 1080 a frame takes
            // 8,294,400 bytes, so 194 fit in the byte limit and the 195th stops the stream.
            if (sent >= kMaxMotionFrames || total > kMaxMotionBytes) {
                sink_({MotionChunk::Done{1, true}});
                return;
            }
            // The duration has to be read before the unref, which resets the frame's fields.
            // Unreferencing before the sink call also gives the decoder's buffer back while the
            // sink works.
            const auto delay = frame_delay(frame->pkt_duration, time_base, fallback);
            av_frame_unref(frame.get());
            sink_({MotionChunk::Frame{std::move(converted->pixels), delay, converted->width, converted->height}});
            ++sent;
        }
        // A cancel raised during the last frame still ends the stream silently, without the Done
        // or Failed below.
        if (cancelled()) return;
        if (sent == 0) return failed(motion_photo_ ? "motion photo decoded no frames" : "video decoded no frames");
        sink_({MotionChunk::Done{1, false}});
    }

private:
    bool cancelled() const {
        // Relaxed loads are enough because the flags only say stop and no other data is read on
        // the strength of them.
        return cancel_.load(std::memory_order_relaxed) || (also_ && also_->load(std::memory_order_relaxed));
    }

    // A failure as the user reads it: a motion photo's is named so (the picture itself is fine); a video's
    // is about the file the user opened.
    std::string said(std::string_view text) const {
        return motion_photo_ ? "motion photo: " + std::string(text) : std::string(text);
    }
    std::string decode_failed(std::string_view text) const {
        return std::string(motion_photo_ ? "motion photo" : "video") + " decode failed: " + std::string(text);
    }

    // Cancellation is silent, so a failure caused by the flag (an interrupted read) sends nothing.
    void failed(std::string message) {
        if (cancelled()) return;
        sink_({MotionChunk::Failed{std::move(message)}});
    }

    std::uint32_t max_edge_;
    const std::atomic<bool>& cancel_;
    const std::atomic<bool>* also_;
    const MotionSink& sink_;
    bool motion_photo_;
};

// The file player's facts of an opened movie.
[[nodiscard]] std::expected<PlatformFacts, std::string> probe_input(const FfInput& input) {
    // Needs just the opened input: size, codec tag and transfer come from the stream's parameters,
    // and no decoder is opened here.
    auto facts = probe::video_facts(input);
    if (!facts) return std::unexpected(std::string("the container has no video track"));
    const AVStream& stream = *input.ctx()->streams[facts->stream_index];
    PlatformFacts out;
    out.width = facts->width;
    out.height = facts->height;
    // A matrix that is not a quarter turn is reported as 0, in line with the streamer, which plays
    // such a movie untransformed.
    out.rotation = quarter_rotation(stream, *facts).value_or(0);
    // Rates of 0.05 or less are reported as 0.0, the field's default.
    out.frame_rate = facts->frame_rate > 0.05 ? facts->frame_rate : 0.0;
    const std::string subtype = subtype_text(stream.codecpar->codec_tag);
    // The sample type is tried first: "hvc1" gives "HEVC". The label "Video" doubles as the sign
    // that the table had no match, and the codec id then supplies the name.
    out.codec = video_codec_from_subtype(subtype);
    // Containers without sample types (AVI's own tags) still name their codec.
    if (out.codec == "Video") out.codec = probe::codec_label(stream.codecpar->codec_id);
    if (facts->duration && facts->duration->count() > 0) out.duration = facts->duration;
    out.has_audio = facts->has_audio;
    out.hdr = hdr_kind(code_of(stream.codecpar->color_trc)) != HdrKind::None;
    out.color = ColorTransform::identity();
    return out;
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::chrono::nanoseconds frame_delay(std::int64_t duration, TimeBase tb, std::chrono::nanoseconds fallback) {
    // A duration or time base below 1 cannot give a time, so the fallback is returned as it is,
    // without the clamp.
    if (duration < 1 || tb.num < 1 || tb.den < 1) return fallback;
    // The cast comes first so that the product is computed in floating point and cannot overflow
    // an integer. A duration of 1001 in a time base of 1/30000 gives 33,366,667 ns; one of 5
    // seconds is cut to 2.
    const double seconds = static_cast<double>(duration) * tb.num / tb.den;
    const double clamped = std::clamp(seconds, 0.001, 2.0);
    return std::chrono::nanoseconds(std::llround(clamped * 1e9));
}

void stream_motion(const VideoInput& input, std::uint32_t max_edge, const std::atomic<bool>& cancel,
                   const MotionSink& sink, const std::atomic<bool>* also_cancel) {
    Streamer(max_edge, cancel, also_cancel, sink).run(input);
}

void stream_video_frames(const std::filesystem::path& path, std::uint32_t max_edge, const std::atomic<bool>& cancel,
                         const MotionSink& sink, const std::atomic<bool>* also_cancel) {
    // A C string ends at its first NUL, so such a path could name a different file once handed to
    // a C interface. It is refused before anything is opened.
    if (path.native().find('\0') != std::string::npos) {
        sink({MotionChunk::Failed{"video path has an interior NUL"}});
        return;
    }
    // The last argument turns off the motion-photo wording, so failures speak of the video;
    // decoding is the same.
    Streamer(max_edge, cancel, also_cancel, sink, false).run(VideoInput::from_path(path));
}

void decode_live_motion_streaming(const std::filesystem::path& path, std::uint32_t max_edge,
                                  const std::atomic<bool>& cancel, const MotionSink& sink,
                                  const std::atomic<bool>* also_cancel) {
    if (path.native().find('\0') != std::string::npos) {
        sink({MotionChunk::Failed{"motion photo path has interior NUL"}});
        return;
    }
    stream_motion(VideoInput::from_path(path), max_edge, cancel, sink, also_cancel);
}

// Takes the chunks in order and stops at the first violation: that chunk and all later ones are
// dropped, so the message names the original cause.
void MotionCollector::operator()(MotionChunk chunk) {
    if (violation_) return;
    if (done_ || failure_) {
        violation_ = "chunk after a terminal Done/Failed";
        return;
    }
    if (auto* h = std::get_if<MotionChunk::Header>(&chunk.value)) {
        if (header_)
            violation_ = "duplicate Header";
        else
            header_ = *h;
    } else if (auto* f = std::get_if<MotionChunk::Frame>(&chunk.value)) {
        // Each stored frame matches the header's size, which lets finish() give the whole
        // animation one width and height.
        if (!header_)
            violation_ = "Frame before Header";
        else if (f->width != header_->width || f->height != header_->height)
            violation_ = "Frame dimensions differ from the Header";
        else
            frames_.push_back({std::move(f->pixels), f->delay, f->width, f->height});
    } else if (auto* d = std::get_if<MotionChunk::Done>(&chunk.value)) {
        // Frames are stored only after a Header, so this test also catches a Done that arrives
        // with no Header at all.
        if (frames_.empty())
            violation_ = "Done without any Frame";
        else
            done_ = *d;
    } else {
        // A Failed chunk is accepted at any point before a terminal one, even before the Header.
        failure_ = std::move(std::get<MotionChunk::Failed>(chunk.value).message);
    }
}

DecodeResult<animation::Animation> MotionCollector::finish() && {
    // The order of these tests decides which error is seen. A violation outranks a received
    // failure, so Done followed by Failed reports the broken contract. A stream with no terminal
    // chunk, as after a cancel, falls to the third test.
    if (violation_) return fail("motion photo stream contract violated: " + *violation_);
    if (failure_) return fail(std::move(*failure_));
    if (!header_ || !done_) return fail("motion photo stream ended without a terminal chunk");
    animation::Animation a;
    // The frames are moved out, which is why finish() can be called only on an rvalue: the
    // collector is spent afterwards.
    a.frames = std::move(frames_);
    a.format = header_->format;
    a.color = header_->color;
    a.width = header_->width;
    a.height = header_->height;
    a.loop_count = done_->loop_count;
    a.truncated = done_->truncated;
    a.kind = AnimKind::LivePhoto;
    return a;
}

DecodeResult<animation::Animation> decode_live_motion(const std::filesystem::path& path, std::uint32_t max_edge) {
    const std::atomic<bool> never{false};
    MotionCollector collector;
    // The lambda holds a reference because std::function stores a copy of its callable. Passing
    // the collector itself would fill that copy and leave this one empty.
    decode_live_motion_streaming(path, max_edge, never, [&collector](MotionChunk c) { collector(std::move(c)); });
    return std::move(collector).finish();
}

std::string_view label_from_extension(const std::filesystem::path& path) {
    const std::string ext_raw = path.extension().native();
    // The extension includes its dot, so "clip." yields just "." and fails the length test. A name
    // such as ".mov" has no extension at all in std::filesystem and is also "Video". "CLIP.MOV" is
    // lower-cased and gives "MOV".
    if (ext_raw.size() < 2 || !is_utf8(ext_raw)) return "Video";
    const std::string ext = ascii_lower(std::string_view(ext_raw).substr(1));
    if (ext == "qt" || ext == "mov") return "MOV";
    if (ext == "mp4" || ext == "m4v") return "MP4";
    if (ext == "avi") return "AVI";
    if (ext == "mkv") return "MKV";
    if (ext == "wmv" || ext == "asf") return "WMV";
    if (ext == "mpg" || ext == "m2v" || ext == "mpeg") return "MPEG";
    if (ext == "3gp" || ext == "3g2") return "3GP";
    if (ext == "ts" || ext == "mts" || ext == "m2ts") return "AVCHD";
    if (ext == "webm") return "WebM";
    return "Video";
}

std::expected<void, std::string> check_platform_container(const std::filesystem::path& path) {
    const std::string_view label = label_from_extension(path);
    // The decision rests on the name alone, and on the exact labels above: renaming a label there
    // without changing it here would let its files through. "clip.ts" is labelled "AVCHD" and
    // refused, while a file without an extension passes.
    if (label == "MKV" || label == "WebM" || label == "WMV" || label == "MPEG" || label == "AVCHD")
        return std::unexpected("the file player does not play " + std::string(label) + " files");
    return {};
}

// Expects lower-case, trimmed text as subtype_text returns it; "AVC1" would give "Video".
std::string_view video_codec_from_subtype(std::string_view s) {
    if (s == "avc1" || s == "avc3") return "H.264";
    if (s == "hvc1" || s == "hev1") return "HEVC";
    if (s == "av01") return "AV1";
    if (s == "vp08") return "VP8";
    if (s == "vp09") return "VP9";
    if (s == "apch" || s == "apcn" || s == "apcs" || s == "apco" || s == "ap4h" || s == "ap4x") return "ProRes";
    if (s == "mp4v") return "MPEG-4";
    if (s == "jpeg" || s == "mjpg") return "Motion JPEG";
    return "Video";
}

// Maps sample types to FFmpeg-style codec names. Audio and subtitle types have separate tables, so
// the group must match the stream: "tx3g" becomes "mov_text" for a subtitle track but stays "tx3g"
// for an audible one.
std::string codec_name_from_subtype(std::string_view raw, AvGroup group) {
    std::string s = ascii_lower(raw);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.erase(s.begin());
    while (!s.empty() && blank(s.back())) s.pop_back();
    const auto any = [&s](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), s) != names.end();
    };
    if (group == AvGroup::Audible) {
        if (any({"aac", "mp4a", "aacp", "paac"})) return "aac";
        if (any({"ac-3", "ac3"})) return "ac3";
        if (any({"ec-3", "ec3"})) return "eac3";
        // These types share one name whatever their sample size or byte order.
        if (any({"lpcm", "sowt", "twos", "in24", "in32", "fl32", "fl64"})) return "pcm_s16le";
        if (s == "alac") return "alac";
        if (any({".mp3", "mp3"})) return "mp3";
        if (s == "opus") return "opus";
        if (s == "flac") return "flac";
        if (any({"dtsc", "dtsh", "dtsl", "dts"})) return "dts";
        if (s == "mlpa") return "truehd";
        if (s == "ima4") return "adpcm_ima_qt";
        if (any({"qdm2", "qdmc"})) return "qdm2";
        if (s == "ulaw") return "pcm_mulaw";
        if (s == "alaw") return "pcm_alaw";
        return s;
    }
    if (any({"tx3g", "text", "sbtl"})) return "mov_text";
    if (s == "wvtt") return "webvtt";
    if (s == "c608") return "eia_608";
    if (s == "c708") return "cea_708";
    if (any({"ssa", "ass"})) return "ass";
    return s;
}

// Walks the streams in container order and keeps those of one kind. Each kept stream adds one
// track to the set and one locator under the same id, so the two lists stay in step.
TrackSet catalog_from_asset(const FfInput& input, AvGroup group, std::uint64_t owner, std::uint64_t& next_id,
                            std::vector<std::pair<std::uint64_t, TrackLocator>>& locators) {
    const AVMediaType type = group == AvGroup::Audible ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_SUBTITLE;
    const AVFormatContext* ctx = input.ctx();
    TrackSet set;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != type) continue;
        MediaTrack t;
        // The counter belongs to the caller, so ids stay unique across calls: after two audio
        // tracks with ids 0 and 1, the first subtitle track gets 2.
        t.id = next_id++;
        t.owner = owner;
        t.kind = group == AvGroup::Audible ? 0 : 1;
        if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "language", nullptr, 0); e && e->value)
            t.language = tracks::normalize_lang(utf8_lossy(e->value));
        t.flags.is_default = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
        t.flags.forced = (stream->disposition & AV_DISPOSITION_FORCED) != 0;
        t.flags.commentary = (stream->disposition & AV_DISPOSITION_COMMENT) != 0;
        t.flags.hearing_impaired = (stream->disposition & AV_DISPOSITION_HEARING_IMPAIRED) != 0;
        t.flags.audio_description = (stream->disposition & AV_DISPOSITION_VISUAL_IMPAIRED) != 0;
        const std::string subtype = subtype_text(par->codec_tag);
        // An unknown type comes back unchanged, which is how the test below recognises it. "mp4a"
        // becomes "aac" and is kept; "opus" maps to itself, so FFmpeg's name for the codec id is
        // used instead.
        std::string name = codec_name_from_subtype(subtype, group);
        // A sample type the table does not know (or a container without them) is named by its decoder.
        if (name.empty() || name == subtype) name = avcodec_get_name(par->codec_id);
        // avcodec_get_name returns "none" for a stream without a codec id; the name is left empty
        // rather than showing that word.
        if (name == "none") name.clear();
        t.codec_name = std::move(name);
        if (group == AvGroup::Audible) {
            t.label = tracks::audio_codec_display(t.codec_name, std::nullopt);
            t.capability = 0;
            const std::string digits = decimal(static_cast<std::uint64_t>(stream->index));
            locators.emplace_back(t.id, TrackLocator{TrackLocator::AvOption{group, {digits.begin(), digits.end()}}});
        } else {
            t.label = tracks::subtitle_codec_display(t.codec_name);
            // Whether FFmpeg has a decoder is asked first; without one the capability is 4
            // whatever the codec name says.
            t.capability = avcodec_find_decoder(par->codec_id) ? tracks::subtitle_capability(t.codec_name) : 4;
            locators.emplace_back(t.id, TrackLocator{TrackLocator::FfStream{static_cast<std::uint64_t>(stream->index)}});
        }
        set.tracks.push_back(std::move(t));
    }
    if (set.tracks.empty()) {
        set.total = std::nullopt;
        set.state = 3;
        return set;
    }
    // The total is a 16-bit field, so larger counts stop at 65,535; a plain cast would turn 65,536
    // into 0.
    set.total = static_cast<std::uint16_t>(std::min<std::size_t>(set.tracks.size(), 65'535));
    set.state = 0;
    return set;
}

std::expected<PlatformFacts, std::string> probe_video_stream(const std::filesystem::path& path,
                                                            const std::atomic<bool>* cancel) {
    if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string("video path has an interior NUL"));
    // Testing the extension before the open means a refused container costs no file access.
    if (auto ok = check_platform_container(path); !ok) return std::unexpected(std::move(ok).error());
    auto opened = FfInput::open(VideoInput::from_path(path), cancel);
    if (!opened) return std::unexpected(std::move(opened).error());
    return probe_input(*opened);
}

DecodeResult<VideoDetailsProbe> probe_video_details(const std::filesystem::path& path, std::uint64_t owner) {
    if (path.native().find('\0') != std::string::npos) return fail("video path has an interior NUL");
    if (auto ok = check_platform_container(path); !ok) return fail(std::move(ok).error());
    auto opened = FfInput::open(VideoInput::from_path(path));
    if (!opened) return fail(std::move(opened).error());
    auto facts = probe_input(*opened);
    if (!facts) return fail(std::move(facts).error());

    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, TrackLocator>> locators;
    VideoDetailsProbe out;
    // The assignment goes through the base class to copy just the shared facts: PlatformFacts also
    // has hdr, which the result has no place for, and the tracks are filled separately below.
    static_cast<VideoStreamDetails&>(out) = *facts;
    // Audio runs before subtitles on the same counter, which gives the audio tracks the lower ids.
    // Swapping the two calls would renumber all tracks when both kinds exist.
    out.tracks.audio = catalog_from_asset(*opened, AvGroup::Audible, owner, next_id, locators);
    out.tracks.subtitles = catalog_from_asset(*opened, AvGroup::Legible, owner, next_id, locators);
    out.tracks.owner = owner;
    out.tracks.platform_tracks = true;
    // Locators from both calls are registered together at the end, each under the id its track
    // already carries.
    for (auto& [id, locator] : locators) out.tracks.set_locator(id, std::move(locator));
    return out;
}

}  // namespace kz::decode::ffmpeg::motion
