/*
 * Picks one representative frame of a video and turns it into a finished image. A walk opens the
 * input, a decoder and two converters, then lets the search drive a backend that scans a batch of
 * frames, seeks deeper and scans again. Each decoded frame is converted small and scored, and the
 * best one stays in memory, so the winner is converted at output size without another seek or
 * decode. Both converters are built from the decoder before it moves into the walker, which also
 * refers to the input and the stream facts and so must not outlive them.
 */
#include "decode/ffmpeg/poster.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "decode/cancel.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/frame_converter.h"
#include "decode/ffmpeg/media_details.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/ffmpeg/video_producer.h"

namespace kz::decode::ffmpeg {

namespace video {
namespace {

// Judged pixels: every eighth one of the buffer, rows ignored.
constexpr std::size_t kSampleStep = 8;

// Integer luma in 0..255. The weights add up to 256, so the shift by 8 brings white back to
// exactly (256 * 255) >> 8 = 255.
std::uint32_t luma8(const std::uint8_t* p) { return (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8; }

// Copies the two bytes because a byte pointer need not be aligned for a 16-bit read. The bits
// 0x3C00, for example, give 1.0.
float half_to_float(const std::uint8_t* p) {
    std::uint16_t bits = 0;
    std::memcpy(&bits, p, sizeof bits);
    return static_cast<float>(std::bit_cast<_Float16>(bits));
}

// Mean scRGB luma of the sampled half-float pixels; none for an empty buffer.
std::optional<double> mean_scrgb_luma(std::span<const std::uint8_t> px) {
    // A pixel is four half floats, 8 bytes; a trailing partial pixel is dropped. Alpha, at offset
    // 6, takes no part in the mean.
    const std::size_t pixels = px.size() / 8;
    if (pixels == 0) return std::nullopt;
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels; i += kSampleStep, ++n) {
        const std::uint8_t* p = px.data() + i * 8;
        sum += 0.2126 * half_to_float(p) + 0.7152 * half_to_float(p + 2) + 0.0722 * half_to_float(p + 4);
    }
    // The loop runs at least once for a non-empty buffer, so n is not zero: 20 pixels are sampled
    // at 0, 8 and 16, which makes n = 3.
    return sum / static_cast<double>(n);
}

}  // namespace

// A 100 s video is capped at 50 s; a 20 minute one at 300 s, not at 600 s.
std::chrono::nanoseconds poster_deep_cap(std::chrono::nanoseconds duration) {
    return std::min<std::chrono::nanoseconds>(duration / 2, std::chrono::seconds(300));
}

// Compares each grid pixel with the next one to its right, so only horizontal change counts. A 256
// x 144 copy has sx = 8 and sy = 2: 31 pairs in each of 72 rows, 2232 in all.
float luma_detail_rgba8(std::span<const std::uint8_t> px, std::uint32_t w) {
    const std::size_t pixels = px.size() / 4;
    if (w < 4 || pixels < w) return 0.0f;
    const std::size_t h = pixels / w;
    const std::size_t sx = std::max<std::size_t>(w / 32, 1);
    const std::size_t sy = std::max<std::size_t>(h / 64, 1);
    std::uint64_t sum = 0;
    std::uint64_t pairs = 0;
    for (std::size_t y = 0; y < h; y += sy) {
        const std::uint8_t* row = px.data() + y * w * 4;
        for (std::size_t x = 0; x + sx < w; x += sx) {
            // Signed values, because the difference of two unsigned lumas would wrap when the
            // right pixel is the brighter one.
            const auto a = static_cast<std::int32_t>(luma8(row + x * 4));
            const auto b = static_cast<std::int32_t>(luma8(row + (x + sx) * 4));
            sum += static_cast<std::uint64_t>(std::abs(a - b));
            ++pairs;
        }
    }
    if (pairs == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(pairs) / 255.0);
}

double mean_luma_rgba8(std::span<const std::uint8_t> px) {
    const std::size_t pixels = px.size() / 4;
    if (pixels == 0) return 0.0;
    std::uint64_t sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels; i += kSampleStep, ++n) sum += luma8(px.data() + i * 4);
    return static_cast<double>(sum) / static_cast<double>(n) / 255.0;
}

// Gathers the mean and the mean square in one pass and derives the deviation from them. The detail
// term is unweighted, so among frames that are not dark it usually decides the ranking.
float poster_frame_score(std::span<const std::uint8_t> px, std::uint32_t w) {
    const std::size_t pixels = px.size() / 4;
    if (pixels == 0) return 0.0f;
    double sum = 0.0;
    double squares = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < pixels; i += kSampleStep, ++n) {
        const double l = luma8(px.data() + i * 4) / 255.0;
        sum += l;
        squares += l * l;
    }
    const double m = sum / static_cast<double>(n);
    // A dark frame scores below about 0.001, while the mean term alone gives others at least about
    // 0.003. Any frame past this line therefore outranks any dark one.
    if (m < static_cast<double>(0.1f)) return static_cast<float>(m * 0.01);
    // Rounding can leave the variance of a flat frame slightly below zero, and the square root
    // would then be NaN.
    const double s = std::sqrt(std::max(squares / static_cast<double>(n) - m * m, 0.0));
    return static_cast<float>(m * 0.03 + 0.1 * s + luma_detail_rgba8(px, w));
}

// An empty buffer has no mean and counts as not bright enough.
bool poster_frame_bright_enough_scrgb(std::span<const std::uint8_t> px) {
    const auto m = mean_scrgb_luma(px);
    return m && *m > 0.01;
}

// Dim frames score at most 0.0001 but still in order of their mean, so the brightest of several
// dim frames wins.
float poster_frame_score_scrgb(std::span<const std::uint8_t> px) {
    const double m = mean_scrgb_luma(px).value_or(0.0);
    if (m > 0.01) return 1.0f;
    return static_cast<float>(std::min(m, 0.01) * 0.01);
}

}  // namespace video

namespace poster {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kFirstScanFrames = 30;
constexpr std::uint32_t kDeepScanFrames = 12;
constexpr std::uint32_t kScanWidth = 256;
// A poster walk shares the pool with other decodes: one job per core already runs.
constexpr std::uint32_t kDecoderThreads = 2;

// Clamps before the cast because converting a double outside the range of the target integer is
// undefined.
std::uint32_t round_side(double v) { return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 4294967295.0)); }

// Clearing the lowest bit rounds an odd side down, 225 to 224; the floor of 2 keeps tiny results
// from becoming zero.
std::uint32_t even_side(double v) { return std::max(round_side(v), 2u) & ~1u; }


// The best frame so far: a reference to a decoded frame in memory and its score.
struct BestFrame {
    FramePtr frame;
    float score = -std::numeric_limits<float>::infinity();
};

// Keeps the read position, the decoder state and the best frame between calls, so a scan goes on
// where the last scan or seek left off and its frame competes with those of earlier positions.
class PosterWalk final : public PosterBackend {
public:
    PosterWalk(FfInput& input, const VideoFacts& facts, OpenedDecoder decoder, FrameConverter scan,
               const hw::DeviceFactory* devices)
        : input_(input),
          facts_(facts),
          decoder_(std::move(decoder)),
          scan_(std::move(scan)),
          devices_(devices),
          packet_(av_packet_alloc()) {}

    // The constructor cannot report a failed packet allocation, so this must be checked before the
    // first scan.
    bool ok() const { return packet_ != nullptr; }
    BestFrame& best() { return best_; }
    bool cancelled() const override { return input_.cancelled(); }

    // Takes frames from the decoder first and reads a packet only when it has none ready. The
    // budget counts judged frames, not packets; cancellation and the deadline are tested on every
    // pass, so a stretch of packets that yields no frame still ends in time.
    [[nodiscard]] std::expected<ScanOutcome, std::string> scan(std::uint32_t budget,
                                                               Clock::time_point deadline) override {
        std::uint32_t judged = 0;
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected(std::string("out of memory (AVFrame)"));
        while (judged < budget) {
            if (cancelled()) return std::unexpected(poster_walk::cancelled_err());
            if (Clock::now() >= deadline) return ScanOutcome::OutOfTime;
            const int got = avcodec_receive_frame(decoder_.decoder.get(), frame.get());
            if (got == 0) {
                ++judged;
                // The frame is handed over because it may be kept as the best one. A fresh one is
                // allocated afterwards; reusing it would overwrite the kept picture.
                auto verdict = judge(std::move(frame));
                if (!verdict) return std::unexpected(std::move(verdict).error());
                if (*verdict) return ScanOutcome::Good;
                frame.reset(av_frame_alloc());
                if (!frame) return std::unexpected(std::string("out of memory (AVFrame)"));
                continue;
            }
            // A drained decoder is no error: the search may still seek to another position and
            // scan there.
            if (got == AVERROR_EOF) return ScanOutcome::KeepLooking;
            if (got != AVERROR(EAGAIN)) {
                // An error on a device ends the walk, which lets the caller repeat it in software.
                // A software decoder's error is passed over and the next packet is read.
                if (decoder_.device) return std::unexpected("FFmpeg decode: " + ff_error_text(got));
                if (eof_) return ScanOutcome::KeepLooking;
            }
            if (eof_) return ScanOutcome::KeepLooking;
            // Releases the previous packet's data before the packet is filled again.
            av_packet_unref(packet_.get());
            const int rc = av_read_frame(input_.ctx(), packet_.get());
            if (rc == AVERROR_EOF) {
                // A null packet starts draining: the decoder hands out the frames it held back for
                // reordering, then reports the end. The loop goes on so that these are judged too.
                avcodec_send_packet(decoder_.decoder.get(), nullptr);
                eof_ = true;
                continue;
            }
            // Goes back to the top, where the cancel flag and the deadline bound the retries.
            if (rc == AVERROR(EAGAIN)) continue;
            if (rc < 0) return std::unexpected("FFmpeg read: " + ff_error_text(rc));
            // Packets of audio and other streams are read and dropped. A packet the decoder
            // refuses is skipped, and the next receive shows how decoding stands.
            if (packet_->stream_index == static_cast<int>(facts_.stream_index))
                (void)avcodec_send_packet(decoder_.decoder.get(), packet_.get());
        }
        return ScanOutcome::KeepLooking;
    }

    // Takes seconds from the start of the stream and turns them into its ticks. With a time base
    // of 1/90000 and a start of 9000, 8 s becomes 720000 + 9000 = 729000. Without a valid time
    // base the target stays the start.
    SeekOutcome seek(double seconds) override {
        if (cancelled()) return SeekOutcome::Cancelled;
        const std::int64_t start = facts_.start_time.value_or(0);
        std::int64_t target = start;
        if (facts_.time_base.num > 0 && facts_.time_base.den > 0) {
            const double ticks = std::round(seconds * facts_.time_base.den / facts_.time_base.num);
            // Just under the 64-bit limit of about 9.223e18, so the cast is defined. Adding the
            // start can still overflow, and then the target sticks at the nearest limit.
            constexpr double kMax = 9.2e18;
            const auto offset = static_cast<std::int64_t>(std::clamp(ticks, -kMax, kMax));
            if (__builtin_add_overflow(start, offset, &target))
                target = offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
        const int index = static_cast<int>(facts_.stream_index);
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
        constexpr std::int64_t kMaxTs = std::numeric_limits<std::int64_t>::max();
        // The first try accepts only points at or before the target; the second also accepts later
        // ones, for files with no usable point before it.
        if (avformat_seek_file(input_.ctx(), index, kMin, target, target, 0) >= 0 ||
            avformat_seek_file(input_.ctx(), index, kMin, target, kMaxTs, 0) >= 0) {
            // Drops frames buffered from the old position and ends a drain. Without the flush, a
            // decoder that had reached its end would keep reporting it and the new position would
            // give no frames.
            avcodec_flush_buffers(decoder_.decoder.get());
            eof_ = false;
            return SeekOutcome::Seeked;
        }
        // A raised flag can itself make the seek fail, so it is checked again: a cancelled walk
        // must stop, while a failed seek only costs one position.
        return cancelled() ? SeekOutcome::Cancelled : SeekOutcome::Failed;
    }

    const OpenedDecoder& decoder() const { return decoder_; }

private:
    // Judges one decoded frame: true when it is good (it then became the best).
    [[nodiscard]] std::expected<bool, std::string> judge(FramePtr frame) {
        // The factory's own transfer applies only when the decoder runs on a device and the
        // factory supplies one.
        const auto& transfer = decoder_.device && devices_ && devices_->transfer ? devices_->transfer : hw::transfer_if_hw;
        auto copy = transfer(*frame);
        if (!copy) return std::unexpected(std::move(copy).error());
        // A null copy means that the decoded frame itself is used. Either way exactly one owner
        // remains, which may become the best frame.
        FramePtr memory(*copy ? (*copy).release() : frame.release());
        // Lends the pixel buffer to the converter; it comes back below once the scores are taken,
        // because the span reads from it until then.
        auto small = scan_.convert(*memory, std::move(scan_pixels_));
        if (!small) return std::unexpected(std::move(small).error());
        const std::span<const std::uint8_t> px(small->pixels.data(), small->pixels.size());
        bool good = false;
        float score = 0.0f;
        if (scan_.output_format() == PixelFormat::Rgba16F) {
            good = video::poster_frame_bright_enough_scrgb(px);
            score = video::poster_frame_score_scrgb(px);
        } else {
            // Brightness alone is not enough here: a plain grey frame of 128 has a mean of 0.50
            // but no detail, so it is not good and scores only about 0.015.
            good = video::mean_luma_rgba8(px) >= 0.1 && video::luma_detail_rgba8(px, small->width) >= 0.03;
            score = video::poster_frame_score(px, small->width);
        }
        scan_pixels_ = std::move(small->pixels);
        if (good) score = std::numeric_limits<float>::infinity();
        // The first frame is kept whatever its score, so a video that is dark throughout still
        // gets a poster. On equal scores the earlier frame stays.
        if (good || !best_.frame || score > best_.score) {
            best_.frame = std::move(memory);
            best_.score = score;
        }
        return good;
    }

    FfInput& input_;
    const VideoFacts& facts_;
    OpenedDecoder decoder_;
    FrameConverter scan_;
    const hw::DeviceFactory* devices_;
    PacketPtr packet_;
    PixelBuffer scan_pixels_;  // the last judged copy's buffer, refilled by the next
    BestFrame best_;
    // Set once the decoder has been told to drain, after which no more packets are read; a
    // successful seek clears it.
    bool eof_ = false;
};

// Used for 8-bit output only: the listed CICP transfer codes are replaced by 13, the sRGB curve,
// and others pass unchanged.
std::uint8_t display_transfer(std::uint8_t t) {
    return t == 1 || t == 6 || t == 14 || t == 15 || t == 16 || t == 18 ? 13 : t;
}

// One walk; `used_hardware` says whether the decoder ran on a device.
[[nodiscard]] DecodeResult<DecodedImage> walk(const VideoInput& input, std::optional<FitBox> fit,
                                              const std::atomic<bool>& cancel, const PosterOptions& options,
                                              bool hardware, bool& used_hardware) {
    // Cleared first, so a failure before the decoder opens does not lead to a second walk in
    // software.
    used_hardware = false;
    // A large video keeps its opening's turn through the walk, whose frames are its largest decodes.
    auto opened = FfInput::open(input, &cancel, true);
    if (!opened) return fail(std::move(opened).error());
    opened->set_op_deadline(options.budget);
    // Starts after the open, so opening time is not charged to the scan. A repeated walk in
    // software gets a full budget of its own.
    const Clock::time_point deadline = Clock::now() + options.budget;

    auto facts = probe::video_facts(*opened);
    if (!facts) return fail(std::move(facts).error());
    if (facts->width == 0 || facts->height == 0) return fail("video has no picture size");
    auto decoder = open_video_decoder(*opened, facts->stream_index,
                                      {.hardware = hardware, .devices = options.devices, .threads = kDecoderThreads});
    if (!decoder) return fail(std::move(decoder).error());
    // Read before the decoder is moved away and before the later steps that can fail, since the
    // caller decides on a software retry by it.
    used_hardware = decoder->device != nullptr;

    const PosterSizes sizes =
        poster_sizes(facts->width, facts->height, facts->sample_aspect, facts->rotation, fit);
    const bool turned = facts->rotation % 180 == 90;
    // Sizes are in display orientation, but the converters take unturned sides plus the rotation.
    // A 1920 x 1080 video turned by 90 and fitted into 540 x 960 is therefore converted at 960 x
    // 540.
    const auto source_side = [turned](Size s) { return turned ? Size{s.height, s.width} : s; };
    const Size scan_size = source_side(sizes.scan);
    const Size out_size = source_side(sizes.output);
    const auto rotation = static_cast<std::int32_t>(facts->rotation);
    FrameConverter scan(facts->width, facts->height, scan_size.width, scan_size.height, rotation, *decoder->decoder,
                        false, false);
    FrameConverter final_converter(facts->width, facts->height, out_size.width, out_size.height, rotation,
                                   *decoder->decoder, false, false);

    PosterWalk walker(*opened, *facts, std::move(*decoder), std::move(scan), options.devices);
    if (!walker.ok()) return fail("out of memory (AVPacket)");
    if (auto searched = search(walker, facts->duration, deadline); !searched)
        return fail(std::move(searched).error());
    BestFrame& best = walker.best();
    // Running out of time is not an error of the search, so whatever was best by then is used;
    // only a walk without a single frame fails.
    if (!best.frame) return fail("video decoded no frames");
    auto converted = final_converter.convert(*best.frame);
    if (!converted) return fail(std::move(converted).error());

    DecodedImage img;
    const auto format = final_converter.output_format();
    const bool hdr_stream = final_converter.stream_hdr() != HdrKind::None;
    // An HDR poster is tone-mapped against the stream's peak, as its playing frames are, not against its
    // own brightest pixel: the picture must not change when the video starts.
    float peak = final_converter.peak();
    if (format == PixelFormat::Rgba16F || (!format && hdr_stream)) {
        img.pixel_format = PixelFormat::Rgba16F;
        img.color = ColorTransform::identity();
        // For an HDR stream the peak comes from its metadata and replaces the converter's value;
        // other half-float output keeps the latter.
        if (hdr_stream) peak = stream_peak(color::hdr_metadata_nits(*opened, facts->stream_index));
    } else {
        const SourceColor c = final_converter.source_color();
        img.pixel_format = PixelFormat::Rgba8;
        img.color = ColorTransform::from_cicp(c.primaries, display_transfer(c.transfer), 0, true);
    }
    img.pixels = std::move(converted->pixels);
    img.width = converted->width;
    img.height = converted->height;
    img.format = facts->codec;
    img.source_width = sizes.display.width;
    img.source_height = sizes.display.height;
    img.peak = peak;
    img.preview = false;
    return img;
}

}  // namespace

PosterSizes poster_sizes(std::uint32_t coded_width, std::uint32_t coded_height, double sample_aspect,
                         std::uint32_t rotation, std::optional<FitBox> fit) {
    // A missing, negative, infinite or NaN aspect counts as square pixels.
    const double aspect = std::isfinite(sample_aspect) && sample_aspect > 0 ? sample_aspect : 1.0;
    // Width 1440 with an aspect of 4/3 displays as 1920. The stretch belongs to the coded width,
    // so it must come before the sides are swapped for rotation.
    Size display{std::max(round_side(coded_width * aspect), 1u), std::max(coded_height, 1u)};
    if (rotation % 180 == 90) std::swap(display.width, display.height);
    PosterSizes out{display, display, display};
    if (fit) {
        // The 1.0 keeps small videos from being enlarged. For 1920 x 1080 in a 400 x 400 box the
        // scale is 0.208 and the output 400 x 224, since 225 is rounded down to even.
        const double s = std::min({static_cast<double>(fit->max_width) / display.width,
                                   static_cast<double>(fit->max_height) / display.height, 1.0});
        out.output = {even_side(display.width * s), even_side(display.height * s)};
    }
    // Only the width is limited, and the height follows: an output of 400 x 224 is judged at 256 x
    // 142.
    out.scan = out.output;
    if (out.output.width > kScanWidth)
        out.scan = {kScanWidth, even_side(static_cast<double>(kScanWidth) / out.output.width * out.output.height)};
    return out;
}

// A 60 s video has a cap of 30 s and gives 8, 20 and 30; the later entries also become 30 and are
// dropped as repeats. A 10 s video gives only 5.
std::vector<double> deep_positions(std::optional<std::chrono::nanoseconds> duration) {
    std::vector<double> out;
    if (!duration || *duration < 10s) return out;
    const double cap = std::chrono::duration<double>(video::poster_deep_cap(*duration)).count();
    for (const double p : {8.0, 20.0, 45.0, 90.0, 150.0, 240.0}) {
        const double t = std::min(p, cap);
        if (t <= 1.0 || (!out.empty() && t <= out.back())) continue;
        out.push_back(t);
    }
    return out;
}

// Success means only that the search ended, not that a good frame was found; the caller takes the
// backend's best.
std::expected<void, std::string> search(PosterBackend& backend, std::optional<std::chrono::nanoseconds> duration,
                                        Clock::time_point deadline, Clock::time_point (*now)()) {
    auto first = backend.scan(kFirstScanFrames, deadline);
    if (!first) return std::unexpected(std::move(first).error());
    if (*first != ScanOutcome::KeepLooking) return {};
    for (const double t : deep_positions(duration)) {
        // Tested before the deadline, so a cancelled search is reported as such even when its time
        // is also up.
        if (backend.cancelled()) return std::unexpected(poster_walk::cancelled_err());
        if (now() >= deadline) return {};
        switch (backend.seek(t)) {
            case SeekOutcome::Seeked: {
                auto more = backend.scan(kDeepScanFrames, deadline);
                if (!more) return std::unexpected(std::move(more).error());
                if (*more != ScanOutcome::KeepLooking) return {};
                break;
            }
            // Moves on without scanning, as the position was not reached.
            case SeekOutcome::Failed:
                break;
            case SeekOutcome::Cancelled:
                return std::unexpected(poster_walk::cancelled_err());
        }
    }
    return {};
}

DecodeResult<DecodedImage> ff_decode_video_poster(const VideoInput& input, std::optional<FitBox> fit,
                                                  const std::atomic<bool>& cancel, const PosterOptions& options) {
    // Relaxed order is enough because the flag is read for its own value and guards no other data.
    const auto cancelled = [&cancel] { return cancel.load(std::memory_order_relaxed); };
    if (cancelled()) return decode::cancelled(poster_walk::kCancelled);
    bool used_hardware = false;
    auto result = walk(input, fit, cancel, options, options.hardware, used_hardware);
    // A device that opened but could not decode or hand over a frame: the same walk in software.
    if (!result && used_hardware && !cancelled()) result = walk(input, fit, cancel, options, false, used_hardware);
    // An open or read interrupted by the flag fails with FFmpeg's own text; say what happened.
    if (!result && cancelled()) return decode::cancelled(poster_walk::kCancelled);
    return result;
}

}  // namespace poster

}  // namespace kz::decode::ffmpeg
