#include "decode/ffmpeg/video_producer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/pixel_recycler.h"

namespace kz::decode::ffmpeg {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStepWindow = std::chrono::seconds(10);
constexpr int kMaxPacketsPerStep = 4096;
constexpr int kMaxFailedSends = 512;
// A hardware decoder that fails this early is replaced by a software one instead of failing the video.
constexpr std::uint64_t kHardwareTrialFrames = 30;
constexpr double kJumpSeconds = 10.0;
// After a seek, pictures decoded before the first one with a timestamp have no known time and are passed
// over; this many in a row and the next one is taken to be at the seek's target.
constexpr std::uint32_t kMaxUnplacedFrames = 300;
// How far before its target a seek starts again, at first, when the pictures passed over for want of a
// timestamp may have held the target; the step doubles until the search reaches the stream's start.
constexpr double kFirstBackoffSeconds = 1.0;
// Frames decoded unconverted to catch up with the clock, at most, before one is sent whatever its time:
// ten seconds of a 30 fps video.
constexpr int kMaxLateFrames = 300;

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

bool diag_on() { return std::getenv("KZ_VIDEO_DIAG") != nullptr; }

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax64 : kMin64;
    return r;
}

std::int64_t round_sat(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return kMax64;
    if (v <= -9.2233720368547758e18) return kMin64;
    return static_cast<std::int64_t>(std::round(v));
}

// Seconds as stream ticks (nearest, halves away from zero); none for an unusable time base.
std::optional<std::int64_t> ticks_of(double seconds, TimeBase tb) {
    if (tb.num < 1 || tb.den < 1) return std::nullopt;
    return round_sat(seconds * tb.den / tb.num);
}

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Stream ticks as seconds; none for an unusable time base.
std::optional<double> stream_seconds(std::int64_t ticks, TimeBase tb) {
    if (tb.num < 1 || tb.den < 1) return std::nullopt;
    const double s = static_cast<double>(ticks) * tb.num / tb.den;
    return std::isfinite(s) ? std::optional(s) : std::nullopt;
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

void send_failed(Sender<VideoProducerEvent>& events, std::uint64_t session, std::string message) {
    (void)events.send({VideoProducerEvent::Failed{std::move(message), session}});
}

// The output format the converter will settle on, while it has not yet seen a frame.
PixelFormat assumed_format(const FrameConverter& c) {
    if (c.output_format()) return *c.output_format();
    return c.stream_hdr() != HdrKind::None ? PixelFormat::Rgba16F : PixelFormat::Rgba8;
}

std::uint8_t matrix_kind(std::uint8_t matrix) {
    if (matrix == 5 || matrix == 6) return 0;
    if (matrix == 9 || matrix == 10) return 2;
    return 1;
}

}  // namespace

void describe_frame_colour(VideoFrame& f, const SourceColor& c, PixelFormat format, float peak,
                           FrameColourCache* cache) {
    const std::uint8_t transfer =
        (c.transfer == 1 || c.transfer == 6 || c.transfer == 14 || c.transfer == 15 || c.transfer == 16 ||
         c.transfer == 18)
            ? 13
            : c.transfer;
    const auto transform = [&](std::uint8_t code) {
        FrameColourCache local;
        FrameColourCache& kept = cache ? *cache : local;
        if (!kept.transform || kept.primaries != c.primaries || kept.transfer != code) {
            kept.transform = ColorTransform::from_cicp(c.primaries, code, 0, true);
            kept.primaries = c.primaries;
            kept.transfer = code;
        }
        return *kept.transform;
    };
    f.yuv_matrix = matrix_kind(c.matrix);
    if (format == PixelFormat::Nv12 || format == PixelFormat::P010) {
        if (c.hdr == HdrKind::None) {
            f.color = transform(transfer);
            f.peak = 1.0f;
            f.transfer_kind = static_cast<std::uint8_t>(f.color.mode);
        } else {
            f.color = transform(8);
            f.peak = peak;
            f.transfer_kind = c.hdr == HdrKind::Pq ? 2 : 3;
        }
        f.full_range = c.full_range;
    } else if (format == PixelFormat::Rgba8) {
        f.color = transform(transfer);
        f.peak = 1.0f;
        f.full_range = true;
        f.transfer_kind = 0;
    } else {
        f.color = ColorTransform::identity();
        f.peak = peak;
        f.full_range = true;
        f.transfer_kind = 0;
    }
    f.cicp = std::tuple{c.primaries, c.transfer, c.matrix};
}

bool VideoFrame::is_well_formed() const {
    if (width == 0 || height == 0) return false;
    const bool planar = pixel_format == PixelFormat::Nv12 || pixel_format == PixelFormat::P010;
    if (planar && (width % 2 != 0 || height % 2 != 0)) return false;
    const std::uint64_t want = frame_bytes(width, height, pixel_format);
    return want != std::numeric_limits<std::uint64_t>::max() && pixels.size() == want;
}

std::uint64_t frame_bytes(std::uint32_t w, std::uint32_t h, PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgba8:
            return mul_sat(mul_sat(4, w), h);
        case PixelFormat::Rgba16F:
            return mul_sat(mul_sat(8, w), h);
        case PixelFormat::Nv12:
        case PixelFormat::P010: {
            const std::uint64_t b = format == PixelFormat::P010 ? 2 : 1;
            const std::uint64_t luma = mul_sat(mul_sat(b, w), h);
            const std::uint64_t chroma = mul_sat(mul_sat(b, w & ~1u), h / 2);
            return luma > std::numeric_limits<std::uint64_t>::max() - chroma ? std::numeric_limits<std::uint64_t>::max()
                                                                             : luma + chroma;
        }
    }
    return 0;
}

float stream_peak(const color::HdrNits& nits) {
    if (nits.max_content_light && *nits.max_content_light >= 1 && *nits.max_content_light <= 10'000)
        return std::max(static_cast<float>(*nits.max_content_light) / 203.0f, 1.0f);
    if (nits.mastering_max_luminance) {
        const double l = *nits.mastering_max_luminance;
        if (std::isfinite(l) && l >= 1.0 && l <= 10'000.0) return std::max(static_cast<float>(l) / 203.0f, 1.0f);
    }
    return 1000.0f / 203.0f;
}

float stream_peak_of(const VideoInput& input, const std::atomic<bool>* cancel) {
    auto opened = FfInput::open(input, cancel);
    if (!opened) return stream_peak({});
    const auto facts = probe::video_facts(*opened);
    if (!facts) return stream_peak({});
    return stream_peak(color::hdr_metadata_nits(*opened, facts->stream_index));
}

std::string cut_short_reason(double reached, std::optional<double> stated) {
    if (!stated || !std::isfinite(*stated) || !std::isfinite(reached) || *stated <= 0 || *stated > 1e9) return {};
    const double missing = *stated - std::max(reached, 0.0);
    if (missing <= 1.0 || missing <= *stated / 20) return {};
    // Whole seconds as m:ss, with no locale in the way.
    auto clock = [](double secs) {
        const auto whole = static_cast<std::int64_t>(secs);
        const std::int64_t s = whole % 60;
        return std::to_string(whole / 60) + (s < 10 ? ":0" : ":") + std::to_string(s);
    };
    return "the file is cut or damaged: the video stops at " + clock(std::max(reached, 0.0)) + " of " + clock(*stated);
}

namespace {

// Why a seek failed, for people. FFmpeg's demuxers answer a seek they cannot make in the data with -1
// (EPERM, "Operation not permitted"), or with the end of the data or bad data: in a file those mean it
// is cut short or damaged (a 4 KB Matroska file has no frame to seek to).
std::string seek_failure_text(int rc) {
    if (rc == AVERROR(EPERM) || rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) return "the file is cut or damaged";
    return ff_error_text(rc);
}

// Where the container's clock starts and how long it says it runs, in seconds; none without a length,
// or with one guessed from the bit rate, which is no promise.
std::optional<std::pair<double, double>> stated_span(const AVFormatContext& ctx) {
    if (ctx.duration <= 0 || ctx.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    const double start = ctx.start_time == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ctx.start_time) / AV_TIME_BASE;
    return std::pair{start, static_cast<double>(ctx.duration) / AV_TIME_BASE};
}

// Where a packet ends, in seconds of the container's clock; none without a time.
std::optional<double> packet_end_secs(const AVFormatContext& ctx, const AVPacket& packet) {
    if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= ctx.nb_streams) return std::nullopt;
    const AVRational tb = ctx.streams[packet.stream_index]->time_base;
    const std::int64_t at = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (at == AV_NOPTS_VALUE || tb.num <= 0 || tb.den <= 0) return std::nullopt;
    const double end =
        (static_cast<double>(at) + static_cast<double>(std::max<std::int64_t>(packet.duration, 0))) * tb.num / tb.den;
    return std::isfinite(end) ? std::optional(end) : std::nullopt;
}

// Packets read past the key frame before the point asked for, at most: a whole clip's last stretch is
// far shorter, and a damaged one that reads on for ever stops here.
constexpr int kMaxCutProbePackets = 1'000'000;

}  // namespace

std::string ff_cut_short_from(const VideoInput& input, double from, const std::atomic<bool>* cancel) {
    auto opened = FfInput::open(input, cancel);
    if (!opened) return {};
    AVFormatContext* ctx = opened->ctx();
    const auto span = stated_span(*ctx);
    if (!span) return {};
    AVPacket* packet = av_packet_alloc();
    if (!packet) return {};
    // The furthest packet end from the key frame at or before `secs`; where the seek fails, from the start.
    auto reach_from = [&](double secs) {
        std::optional<double> reached;
        const std::int64_t target = round_sat((span->first + secs) * AV_TIME_BASE);
        (void)avformat_seek_file(ctx, -1, kMin64, target, target, 0);
        for (int n = 0; n < kMaxCutProbePackets && !opened->cancelled(); ++n) {
            const int rc = av_read_frame(ctx, packet);
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) break;  // the end of the data, whole or cut
            if (const auto end = packet_end_secs(*ctx, *packet); end && (!reached || *end > *reached)) reached = end;
            av_packet_unref(packet);
        }
        return reached;
    };
    const double at = std::isfinite(from) ? std::clamp(from, 0.0, span->second) : 0.0;
    auto reached = reach_from(at);
    // Nothing from there on: the data ends before that point, and the whole is read.
    if (!reached && at > 0 && !opened->cancelled()) reached = reach_from(0);
    av_packet_free(&packet);
    if (opened->cancelled()) return {};
    return cut_short_reason(reached.value_or(span->first) - span->first, span->second);
}

// ---- the command loop ----

namespace {

enum class Next { Go, Stop };

struct Loop {
    VideoProducerBackend& backend;
    ProducerState& st;
    std::uint64_t session;
    std::uint64_t current;
    Sender<VideoProducerEvent>& events;
    Receiver<VideoProducerMsg>& commands;
    std::uint64_t credits = 0;
    std::optional<VideoProducerMsg::Seek> pending_seek;
    std::optional<std::int64_t> late_before;  // pts: frames before it are decoded but not sent (CatchUp)

    void send_ended(std::uint64_t epoch) {
        (void)events.send({VideoProducerEvent::Ended{session, epoch, backend.cut_short()}});
    }

    // A frame to the session; false when the session is gone (its pixels go back for reuse).
    bool send_frame(VideoFrame frame) {
        auto sent = events.send({std::move(frame)});
        if (sent) return true;
        if (auto* f = std::get_if<VideoFrame>(&sent.error().value.value)) give_back_pixel_buffer(std::move(f->pixels));
        return false;
    }

    Next seek(VideoProducerMsg::Seek s);
    Next deliver();
    void run();
};

Next Loop::seek(VideoProducerMsg::Seek s) {
    for (;;) {  // each pass is one seek; a newer Seek arriving meanwhile restarts it
        st.pending = {PendingFrame::Empty{}};
        const auto start = Clock::now();
        const std::int64_t base = st.base_pts ? *st.base_pts : st.start_time.value_or(0);
        const auto ticks = ticks_of(seconds_of(s.position), st.time_base);
        const std::int64_t target = ticks ? add_sat(base, *ticks) : base;
        const std::int64_t window = ticks_of(4.0, st.time_base).value_or(0);
        std::int64_t ahead = 0;
        const bool forward = !s.key_frame && !st.ended && !st.eof_sent &&
                             !__builtin_sub_overflow(target, st.last_pts, &ahead) && ahead > 0 && ahead <= window;
        if (!forward) {
            if (auto r = backend.seek(target); !r) {
                send_failed(events, session, std::move(r).error());
                return Next::Stop;
            }
        }
        const auto demux = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

        std::uint32_t skipped = 0;
        std::optional<std::pair<std::int64_t, PixelBuffer>> found;
        bool restart = false;
        while (!found && !restart) {
            for (;;) {
                auto msg = commands.try_recv();
                if (!msg) {
                    if (msg.error() == TryRecvError::Disconnected) return Next::Stop;
                    break;
                }
                if (std::holds_alternative<VideoProducerMsg::RequestFrame>(msg->value)) {
                    ++credits;
                } else if (auto* next = std::get_if<VideoProducerMsg::Seek>(&msg->value)) {
                    credits = 0;
                    s = *next;
                    restart = true;
                    break;
                } else if (std::holds_alternative<VideoProducerMsg::CatchUp>(msg->value)) {
                    continue;  // of an epoch this seek ends
                } else {
                    return Next::Stop;
                }
            }
            if (restart) break;
            auto raw = backend.decode_held();
            if (!raw) {
                send_failed(events, session, std::move(raw).error());
                return Next::Stop;
            }
            if (!*raw) {
                st.ended = true;
                send_ended(s.epoch);
                current = s.epoch;
                return Next::Go;
            }
            if (!s.key_frame && **raw < target) {
                backend.drop_held();
                ++skipped;
                continue;
            }
            auto pixels = backend.convert_held();
            if (!pixels) {
                send_failed(events, session, std::move(pixels).error());
                return Next::Stop;
            }
            found.emplace(**raw, std::move(*pixels));
        }
        if (restart) continue;

        backend.seek_diag(forward, skipped, demux,
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), s.position);
        while (credits == 0) {
            auto msg = commands.recv();
            if (!msg || std::holds_alternative<VideoProducerMsg::Stop>(msg->value)) return Next::Stop;
            if (auto* next = std::get_if<VideoProducerMsg::Seek>(&msg->value)) {
                give_back_pixel_buffer(std::move(found->second));
                s = *next;
                restart = true;
                break;
            }
            if (std::holds_alternative<VideoProducerMsg::RequestFrame>(msg->value)) credits = 1;
        }
        if (restart) continue;
        if (!st.base_pts) st.base_pts = add_sat(target, -ticks.value_or(0));
        if (!send_frame(backend.make_frame(session, s.epoch, found->first, std::move(found->second))))
            return Next::Stop;
        --credits;
        current = s.epoch;
        return Next::Go;
    }
}

Next Loop::deliver() {
    PendingFrame taken = std::exchange(st.pending, PendingFrame{PendingFrame::Empty{}});
    std::int64_t pts = 0;
    PixelBuffer pixels;
    if (std::holds_alternative<PendingFrame::EndOfStream>(taken.value)) {
        st.ended = true;
        send_ended(current);
        return Next::Go;
    }
    if (auto* f = std::get_if<PendingFrame::Frame>(&taken.value); f && !(late_before && f->pts < *late_before)) {
        pts = f->pts;
        pixels = std::move(f->pixels);
    } else if (late_before) {
        // Behind the clock: decode on to the first frame at or after it, converting none before it.
        if (auto* f = std::get_if<PendingFrame::Frame>(&taken.value)) give_back_pixel_buffer(std::move(f->pixels));
        std::optional<std::int64_t> found;
        for (int n = 0; n < kMaxLateFrames; ++n) {
            auto raw = backend.decode_held();
            if (!raw) {
                send_failed(events, session, std::move(raw).error());
                return Next::Stop;
            }
            if (!*raw) break;
            if (**raw >= *late_before || n + 1 == kMaxLateFrames) {
                found = **raw;
                break;
            }
            backend.drop_held();
        }
        late_before.reset();
        if (!found) {
            st.ended = true;
            send_ended(current);
            return Next::Go;
        }
        auto converted = backend.convert_held();
        if (!converted) {
            send_failed(events, session, std::move(converted).error());
            return Next::Stop;
        }
        pts = *found;
        pixels = std::move(*converted);
    } else {
        auto next = backend.next_frame();
        if (!next) {
            send_failed(events, session, std::move(next).error());
            return Next::Stop;
        }
        if (!*next) {
            st.ended = true;
            send_ended(current);
            return Next::Go;
        }
        pts = (*next)->first;
        pixels = std::move((*next)->second);
    }
    if (!st.base_pts) st.base_pts = pts;
    if (!send_frame(backend.make_frame(session, current, pts, std::move(pixels)))) return Next::Stop;
    --credits;
    return Next::Go;
}

void Loop::run() {
    for (;;) {
        std::optional<VideoProducerMsg> msg;
        if (credits == 0 && !pending_seek) {
            auto r = commands.recv();
            if (!r) return;
            msg = std::move(*r);
        } else {
            auto r = commands.try_recv();
            if (r)
                msg = std::move(*r);
            else if (r.error() == TryRecvError::Disconnected)
                return;
        }
        if (msg) {
            if (std::holds_alternative<VideoProducerMsg::RequestFrame>(msg->value)) {
                ++credits;
            } else if (auto* s = std::get_if<VideoProducerMsg::Seek>(&msg->value)) {
                pending_seek = *s;
                late_before.reset();
                credits = 0;
            } else if (auto* c = std::get_if<VideoProducerMsg::CatchUp>(&msg->value)) {
                if (c->epoch == current && !pending_seek && st.base_pts) {
                    const auto ticks = ticks_of(seconds_of(c->before), st.time_base);
                    if (ticks) late_before = std::max(late_before.value_or(kMin64), add_sat(*st.base_pts, *ticks));
                }
            } else {
                return;
            }
            continue;
        }
        if (pending_seek) {
            const auto s = *std::exchange(pending_seek, std::nullopt);
            if (seek(s) == Next::Stop) return;
            continue;
        }
        if (credits == 0) continue;
        if (st.ended) {
            credits = 0;
            continue;
        }
        if (deliver() == Next::Stop) return;
    }
}

}  // namespace

void run_producer_loop(VideoProducerBackend& backend, std::uint64_t session_id, std::uint64_t epoch,
                       Sender<VideoProducerEvent>& events, Receiver<VideoProducerMsg>& commands) {
    Loop loop{backend, backend.state(), session_id, epoch, events, commands, 0, std::nullopt};
    loop.run();
}

// ---- the FFmpeg backend ----

namespace {


// What a decoding step ran into.
struct [[nodiscard]] StepError {
    std::string message;
    bool hardware = false;  // the hardware decoder failed while it may still be replaced
};

class Reader final : public VideoProducerBackend {
public:
    // Lets the next large opening in the process start (FfInput::open).
    void end_opening() { input_.end_opening(); }

    Reader(FfInput input, VideoFacts facts, OpenedDecoder decoder, FrameConverter converter,
           const VideoProducerOptions& options)
        : facts_(std::move(facts)),
          input_(std::move(input)),
          decoder_(std::move(decoder.decoder)),
          hw_device_(std::move(decoder.device)),
          converter_(std::move(converter)),
          devices_(options.devices ? options.devices : &hw::vaapi()),
          threads_(options.threads),
          packet_(av_packet_alloc()) {
        st_.time_base = facts_.time_base;
        st_.start_time = facts_.start_time;
        const AVFormatContext* ctx = input_.ctx();
        ts_discont_ = ctx->iformat && (ctx->iformat->flags & AVFMT_TS_DISCONT);
        step_ = 1;
        if (facts_.frame_rate > 0 && facts_.time_base.num >= 1 && facts_.time_base.den >= 1) {
            const auto ns = std::chrono::nanoseconds(round_sat(1e9 / facts_.frame_rate));
            step_ = std::max<std::int64_t>(1, ticks_of(seconds_of(ns), facts_.time_base).value_or(1));
        }
    }

    ProducerState& state() override { return st_; }
    bool packet_ok() const { return packet_ != nullptr; }
    bool hardware() const { return hw_device_ != nullptr; }
    const FrameConverter& converter() const { return converter_; }
    void set_peak(float p) { peak_ = p; }
    void set_out_size(std::uint32_t w, std::uint32_t h) {
        out_w_ = w;
        out_h_ = h;
    }

    [[nodiscard]] std::expected<std::optional<std::pair<std::int64_t, PixelBuffer>>, std::string> next_frame()
        override {
        auto pts = decode_held();
        if (!pts) return std::unexpected(std::move(pts).error());
        if (!*pts) return std::nullopt;
        auto pixels = convert_held();
        if (!pixels) return std::unexpected(std::move(pixels).error());
        return std::pair{**pts, std::move(*pixels)};
    }

    [[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> decode_held() override {
        held_.reset();
        for (;;) {
            input_.set_op_deadline(kStepWindow);
            auto r = decode_raw();
            input_.set_op_deadline(std::nullopt);
            if (r) return *r;
            if (!r.error().hardware) return std::unexpected(std::move(r.error().message));
            if (auto reopened = fall_back_to_software(resume_after_last()); !reopened)
                return std::unexpected(std::move(reopened).error());
        }
    }

    [[nodiscard]] std::expected<PixelBuffer, std::string> convert_held() override {
        for (;;) {
            if (!held_) return std::unexpected(std::string("video stream produced no frame (corrupt input?)"));
            const auto& transfer = hw_device_ && devices_->transfer ? devices_->transfer : hw::transfer_if_hw;
            auto copy = transfer(*held_);
            if (!copy) {
                if (!hw_trial()) return std::unexpected(std::move(copy).error());
                // The device could not hand this frame over: decode it again in software.
                const std::int64_t pts = held_pts_;
                held_.reset();
                if (auto reopened = fall_back_to_software(pts); !reopened)
                    return std::unexpected(std::move(reopened).error());
                auto again = decode_held();
                if (!again) return std::unexpected(std::move(again).error());
                if (!*again) return std::unexpected(std::string("video stream produced no frame (corrupt input?)"));
                continue;
            }
            const AVFrame& memory = *copy ? **copy : *held_;
            PixelBuffer reuse;
            if (const auto f = converter_.output_format())
                reuse = take_pixel_buffer(static_cast<std::size_t>(frame_bytes(out_w_, out_h_, *f)), false);
            auto converted = converter_.convert(memory, std::move(reuse));
            held_.reset();
            if (!converted) return std::unexpected(std::move(converted).error());
            return std::move(converted->pixels);
        }
    }

    void drop_held() override { held_.reset(); }

    VideoFrame make_frame(std::uint64_t session_id, std::uint64_t epoch, std::int64_t pts,
                          PixelBuffer pixels) override {
        const PixelFormat format = assumed_format(converter_);
        VideoFrame f;
        describe_frame_colour(f, converter_.source_color(), format, peak_, &colour_cache_);
        std::int64_t d = pts;
        if (st_.base_pts && __builtin_sub_overflow(pts, *st_.base_pts, &d)) d = pts < *st_.base_pts ? kMin64 : kMax64;
        f.time = facts_.pts_to_duration(d);
        const bool turned = facts_.rotation % 180 == 90;
        f.width = turned ? out_h_ : out_w_;
        f.height = turned ? out_w_ : out_h_;
        f.pixel_format = format;
        f.pixels = std::move(pixels);
        f.session_id = session_id;
        f.epoch = epoch;
        return f;
    }

    [[nodiscard]] std::expected<void, std::string> seek(std::int64_t target) override {
        st_.pending = {PendingFrame::Empty{}};
        held_.reset();
        seek_goal_ = target;
        backoff_ = 0;
        return demux_seek(target);
    }

    void seek_diag(bool forward, std::uint32_t skipped, std::chrono::milliseconds demux,
                   std::chrono::milliseconds total, std::chrono::nanoseconds position) override {
        if (!diag_on()) return;
        std::fprintf(stderr, "[kz-video] seek target=%.2fs mode=%s demux=%lldms runup=%u frames total=%lldms\n",
                     seconds_of(position), forward ? "forward" : "keyframe", static_cast<long long>(demux.count()),
                     skipped, static_cast<long long>(total.count()));
    }

private:
    bool hw_trial() const { return hw_device_ && frames_decoded_ < kHardwareTrialFrames; }

    // The stream time of the pictures' first frame (its start before the first frame is known).
    std::int64_t stream_start() const { return st_.base_pts.value_or(st_.start_time.value_or(0)); }

    // Moves the demuxer to `at` and empties the decoder. Until a picture with a timestamp comes, the
    // pictures decoded are not placed: a seek may land on a stamped packet that is no key frame, and the
    // key frame after it may carry no time of its own (MPEG-PS stamps only the first frame starting in a
    // packet), or the decoder may give nothing before that key frame (MPEG-TS seeks by timestamps alone
    // and lands on any picture). From the stream's start they are, the first picture there being the
    // pictures' time 0; in a stream that never gave a timestamp the first picture stands where the
    // demuxer was sought.
    [[nodiscard]] std::expected<void, std::string> demux_seek(std::int64_t at) {
        // Timestamps after a rebased jump are ours; the demuxer knows only its own.
        const std::int64_t raw = add_sat(at, -ts_offset_);
        AVFormatContext* ctx = input_.ctx();
        const int index = static_cast<int>(facts_.stream_index);
        input_.set_op_deadline(kStepWindow);
        int rc = avformat_seek_file(ctx, index, kMin64, raw, raw, 0);
        if (rc < 0) rc = avformat_seek_file(ctx, index, kMin64, raw, kMax64, 0);
        input_.set_op_deadline(std::nullopt);
        if (rc < 0) return std::unexpected("video seek failed: " + seek_failure_text(rc));
        avcodec_flush_buffers(decoder_.get());
        st_.eof_sent = false;
        st_.ended = false;
        have_reference_ = false;
        unplaced_frames_ = 0;
        placing_ = stamped_ && at > stream_start();
        if (!placing_) st_.last_pts = add_sat(std::max(at, stream_start()), -step_);
        return {};
    }

    // Whether the picture just decoded is passed over for want of a time, after a seek; starts the seek
    // again further back when the first picture placed lies past its target: the pictures passed over,
    // or those the decoder gave nothing for, may have held it.
    [[nodiscard]] std::expected<bool, StepError> pass_over_unplaced(const AVFrame& frame) {
        if (!placing_) return false;
        if (frame.best_effort_timestamp == AV_NOPTS_VALUE) {
            if (++unplaced_frames_ <= kMaxUnplacedFrames) return true;
            // No time for too long: this picture stands at the target.
            placing_ = false;
            st_.last_pts = add_sat(seek_goal_, -step_);
            return false;
        }
        placing_ = false;
        const std::int64_t pts = add_sat(frame.best_effort_timestamp, ts_offset_);
        if (pts <= seek_goal_) return false;
        auto again = seek_further_back();
        if (!again) return std::unexpected(std::move(again).error());
        return true;
    }

    // The stream ran out before a picture was placed after a seek: those passed over for want of a time,
    // or those the decoder gave nothing for, may have held the target.
    bool ended_unplaced() const { return placing_; }

    // Seeks the demuxer again before the target, twice as far back as the last time.
    [[nodiscard]] std::expected<void, StepError> seek_further_back() {
        const std::int64_t first = ticks_of(kFirstBackoffSeconds, facts_.time_base).value_or(step_);
        backoff_ = backoff_ == 0 ? std::max<std::int64_t>(first, step_) : add_sat(backoff_, backoff_);
        const std::int64_t at = std::max(add_sat(seek_goal_, -backoff_), stream_start());
        auto sought = demux_seek(at);
        input_.set_op_deadline(kStepWindow);  // the seek disarmed the step's window: a new one for the rest
        if (!sought) return std::unexpected(StepError{std::move(sought).error()});
        return {};
    }

    // After a decode failure: everything up to the last frame returned is skipped when decoding again.
    std::optional<std::int64_t> resume_after_last() const {
        return frames_decoded_ > 0 ? std::optional<std::int64_t>(add_sat(st_.last_pts, 1)) : std::nullopt;
    }

    // Reopens the decoder without hardware, seeks back to `resume_from` (or the start) and skips the frames
    // before it.
    [[nodiscard]] std::expected<void, std::string> fall_back_to_software(std::optional<std::int64_t> resume_from) {
        hw_device_.reset();
        held_.reset();
        auto reopened = open_video_decoder(input_, facts_.stream_index, {.hardware = false, .threads = threads_});
        if (!reopened) return std::unexpected(std::move(reopened).error());
        decoder_ = std::move(reopened->decoder);
        const std::int64_t target = resume_from ? *resume_from : st_.start_time.value_or(0);
        if (auto r = seek(target); !r) return r;
        resume_from_ = resume_from;
        // The frames decoded again carry the timestamps they had.
        st_.last_pts = resume_from ? add_sat(*resume_from, -1) : 0;
        if (diag_on()) std::fprintf(stderr, "[kz-video] hardware decoding failed; decoding in software\n");
        return {};
    }

    // One decoded frame (held in held_), its pts, none at the end, or an error.
    [[nodiscard]] std::expected<std::optional<std::int64_t>, StepError> decode_raw() {
        int packets = 0;
        int failed_sends = 0;
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (!frame) return std::unexpected(StepError{"out of memory (AVFrame)"});
            const int got = avcodec_receive_frame(decoder_.get(), frame.get());
            if (got == 0) {
                auto passed = pass_over_unplaced(*frame);
                if (!passed) return std::unexpected(std::move(passed).error());
                if (*passed) {
                    packets = 0;  // a picture came: the decoder is not stuck
                    continue;
                }
                const std::int64_t pts = frame_pts(*frame);
                ++frames_decoded_;
                if (resume_from_ && pts < *resume_from_) continue;
                resume_from_.reset();
                held_ = std::move(frame);
                held_pts_ = pts;
                return pts;
            }
            if (got != AVERROR(EAGAIN) && got != AVERROR_EOF && hw_trial())
                return std::unexpected(StepError{"FFmpeg decode: " + ff_error_text(got), true});
            if (st_.eof_sent && ended_unplaced()) {
                if (auto again = seek_further_back(); !again) return std::unexpected(std::move(again).error());
                packets = 0;
                continue;
            }
            if (st_.eof_sent) return std::nullopt;
            if (packets >= kMaxPacketsPerStep)
                return std::unexpected(StepError{"video stream produced no frame (corrupt input?)"});
            av_packet_unref(packet_.get());
            const int rc = av_read_frame(input_.ctx(), packet_.get());
            if (rc == AVERROR_EOF) {
                avcodec_send_packet(decoder_.get(), nullptr);
                st_.eof_sent = true;
                continue;
            }
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) return std::unexpected(StepError{"FFmpeg read: " + ff_error_text(rc)});
            note_packet_end(*packet_);
            if (packet_->stream_index != static_cast<int>(facts_.stream_index)) continue;
            ++packets;
            if (avcodec_send_packet(decoder_.get(), packet_.get()) < 0) {
                if (hw_trial()) return std::unexpected(StepError{"FFmpeg decode: corrupt packet", true});
                if (++failed_sends >= kMaxFailedSends)
                    return std::unexpected(StepError{"video stream is unreadable (corrupt input)"});
            }
        }
    }

    std::string cut_short() const override {
        const auto span = stated_span(*input_.ctx());
        if (!st_.eof_sent || !packet_end_ || !span) return {};
        return cut_short_reason(*packet_end_ - span->first, span->second);
    }

    // The furthest any stream's packets reach, in seconds of the container's clock.
    void note_packet_end(const AVPacket& packet) {
        const auto end = packet_end_secs(*input_.ctx(), packet);
        if (end && (!packet_end_ || *end > *packet_end_)) packet_end_ = end;
    }

    // The frame's timestamp: missing ones one frame step after the last. A jump backward beyond the
    // reorder depth, or forward beyond max(10 s, 10 frames) in a container whose clock may restart, is
    // rebased so that the frame follows the last one by one step. (A long forward gap elsewhere is a
    // still picture held on purpose.)
    std::int64_t frame_pts(const AVFrame& frame) {
        std::int64_t pts = 0;
        if (frame.best_effort_timestamp == AV_NOPTS_VALUE) {
            pts = add_sat(st_.last_pts, step_);
        } else {
            stamped_ = true;
            pts = add_sat(frame.best_effort_timestamp, ts_offset_);
            if (have_reference_) {
                const std::int64_t forward =
                    std::max(ticks_of(kJumpSeconds, facts_.time_base).value_or(0), 10 * step_);
                const std::int64_t backward = (std::max(decoder_->has_b_frames, 0) + 1) * step_;
                std::int64_t delta = 0;
                const bool overflow = __builtin_sub_overflow(pts, st_.last_pts, &delta);
                if (overflow || (ts_discont_ && delta > forward) || delta < -backward) {
                    const std::int64_t wanted = add_sat(st_.last_pts, step_);
                    ts_offset_ = add_sat(ts_offset_, add_sat(wanted, -pts));
                    pts = wanted;
                }
            }
        }
        have_reference_ = true;
        st_.last_pts = pts;
        return pts;
    }

    ProducerState st_;
    VideoFacts facts_;
    FfInput input_;
    CodecContextPtr decoder_;
    hw::DeviceRef hw_device_;
    FrameConverter converter_;
    const hw::DeviceFactory* devices_;
    std::uint32_t threads_ = 0;
    PacketPtr packet_;
    FramePtr held_;
    std::int64_t held_pts_ = 0;
    FrameColourCache colour_cache_;
    std::optional<std::int64_t> resume_from_;
    std::uint64_t frames_decoded_ = 0;
    std::optional<double> packet_end_;
    std::int64_t step_ = 1;
    std::int64_t ts_offset_ = 0;
    std::int64_t seek_goal_ = 0;  // the latest seek's target, in the stream's time
    std::int64_t backoff_ = 0;    // how far before it the demuxer was last sought, 0: at it
    std::uint32_t unplaced_frames_ = 0;  // pictures passed over since the demuxer was last sought
    bool placing_ = false;               // no picture with a time since the demuxer was last sought
    bool stamped_ = false;               // a picture had a timestamp of its own
    bool ts_discont_ = false;
    bool have_reference_ = false;
    float peak_ = 1000.0f / 203.0f;
    std::uint32_t out_w_ = 1;
    std::uint32_t out_h_ = 1;
};

}  // namespace

std::string frame_room_refusal(std::uint64_t decoder_bytes, std::uint64_t frame_bytes, std::uint64_t room) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t frames = frame_bytes > kMax / 2 ? kMax : 2 * frame_bytes;
    const std::uint64_t need = frames > kMax - decoder_bytes ? kMax : frames + decoder_bytes;
    if (room == 0 || need <= room) return {};
    return memory_refusal(need, room);
}

void run_ff_video_producer(const VideoInput& source, std::uint64_t session_id, std::uint64_t epoch,
                           Sender<VideoProducerEvent> events, Receiver<VideoProducerMsg> commands,
                           std::shared_ptr<const std::atomic<bool>> cancel, const VideoProducerOptions& options) {
    // A large video keeps its opening's turn until its first frame is decoded.
    auto opened = FfInput::open(source, nullptr, true);
    if (!opened) return send_failed(events, session_id, std::move(opened).error());
    opened->set_cancel(std::move(cancel));
    auto facts = probe::video_facts(*opened);
    if (!facts) return send_failed(events, session_id, std::move(facts).error());
    if (facts->width == 0 || facts->height == 0) return send_failed(events, session_id, "video has no frames");
    facts->duration = probe::played_duration(*opened, *facts);

    // Sizes: the coded width stretched by the sample aspect, turned by the rotation, fitted into the box,
    // never past the renderer's largest texture side, then turned back for the converter.
    const bool turned = facts->rotation % 180 == 90;
    const double stretched = std::round(facts->width * facts->sample_aspect);
    const auto dw = static_cast<std::uint32_t>(std::clamp(stretched, 1.0, 4294967295.0));
    Dims oriented = turned ? Dims{facts->height, dw} : Dims{dw, facts->height};
    if (options.fit) oriented = probe::fit_dims(oriented.width, oriented.height, options.fit->max_width,
                                                options.fit->max_height);
    if (oriented.width > kMaxFrameSide || oriented.height > kMaxFrameSide)
        oriented = probe::fit_dims(oriented.width, oriented.height, kMaxFrameSide, kMaxFrameSide);
    const Dims out = turned ? Dims{oriented.height, oriented.width} : oriented;

    // The room for the video's pictures, checked before the decoder allocates any: frames are counted
    // as RGBA (half floats for HDR), which no planar output exceeds.
    VideoDecoderOptions decoder_options{.hardware = true, .devices = options.devices, .threads = options.threads};
    if (options.frame_room) {
        const AVCodecParameters& par = *opened->ctx()->streams[facts->stream_index]->codecpar;
        const bool hdr = hdr_kind(static_cast<std::uint8_t>(par.color_trc)) != HdrKind::None;
        const std::uint64_t frame = frame_bytes(out.width, out.height, hdr ? PixelFormat::Rgba16F : PixelFormat::Rgba8);
        // The least the decoder holds: on one thread.
        const std::uint64_t least = decoder_hold_bytes(decoder_hold(par.codec_id), 1, decoder_picture_bytes(par));
        if (auto refusal = frame_room_refusal(least, frame, options.frame_room); !refusal.empty())
            return send_failed(events, session_id, std::move(refusal));
        decoder_options.picture_room = std::max<std::uint64_t>(std::min(kDecoderPictureBudget, options.frame_room - 2 * frame), 1);
    }
    auto decoder = open_video_decoder(*opened, facts->stream_index, decoder_options);
    if (!decoder) return send_failed(events, session_id, std::move(decoder).error());
    const std::uint64_t decoder_bytes = decoder->picture_bytes;
    FrameConverter converter(facts->width, facts->height, out.width, out.height,
                             static_cast<std::int32_t>(facts->rotation), *decoder->decoder, options.planar,
                             options.p010);
    const float peak = stream_peak(color::hdr_metadata_nits(*opened, facts->stream_index));

    Reader reader(std::move(*opened), *facts, std::move(*decoder), std::move(converter), options);
    if (!reader.packet_ok()) return send_failed(events, session_id, "out of memory (AVPacket)");
    reader.set_peak(peak);
    reader.set_out_size(out.width, out.height);
    ProducerState& st = reader.state();
    // The first frame is decoded before the facts go out: a planar output format is known only from a
    // frame, and its pts is the pictures' time 0, which the session's sound is placed against.
    std::optional<double> origin_secs;
    {
        auto first = reader.next_frame();
        reader.end_opening();
        if (!first) return send_failed(events, session_id, std::move(first).error());
        if (!*first) {
            st.pending = {PendingFrame::EndOfStream{}};
        } else {
            st.base_pts = (*first)->first;
            st.pending = {PendingFrame::Frame{(*first)->first, std::move((*first)->second)}};
            origin_secs = stream_seconds(*st.base_pts, st.time_base);
        }
    }
    const PixelFormat format = assumed_format(reader.converter());
    const Dims shown = turned ? Dims{out.height, out.width} : out;
    if (diag_on()) {
        const std::string decode = options.fit ? "fit " + std::to_string(options.fit->max_width) + "x" +
                                                     std::to_string(options.fit->max_height)
                                               : std::string("NATIVE");
        const std::string_view fmt = to_string(format);
        std::fprintf(stderr, "[kz-video] open codec=%.*s coded=%ux%u display=%ux%u decode=%s hwaccel=%s out_fmt=%.*s rot=%u\n",
                     static_cast<int>(facts->codec.size()), facts->codec.data(), facts->width, facts->height,
                     shown.width, shown.height, decode.c_str(), reader.hardware() ? "VAAPI" : "SOFTWARE",
                     static_cast<int>(fmt.size()), fmt.data(), facts->rotation);
    }
    (void)events.send({VideoProducerEvent::Facts{facts->duration, session_id,
                                                 frame_bytes(shown.width, shown.height, format), shown.width,
                                                 shown.height, facts->has_audio, origin_secs, decoder_bytes}});
    run_producer_loop(reader, session_id, epoch, events, commands);
}

}  // namespace kz::decode::ffmpeg
