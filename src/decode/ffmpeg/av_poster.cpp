/*
 * Picks one frame of a movie file as its poster. A container check and a probe come first, and an
 * HDR stream leaves for the FFmpeg walk before any frame is read here. Otherwise the motion reader
 * pushes chunks into a sink that keeps a candidate frame and raises a stop flag once it has
 * enough. The kept frame then becomes the image, with its colour taken from the header chunk.
 */
#include "decode/ffmpeg/av_poster.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include "decode/cancel.h"
#include "decode/ffmpeg/motion.h"
#include "decode/ffmpeg/poster.h"

namespace kz::decode::ffmpeg::av_poster {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kUnboxedLimit = 3840;
constexpr std::size_t kMaxFrames = 30;

}  // namespace

DecodeResult<DecodedImage> decode_video_poster(const std::filesystem::path& path, std::optional<FitBox> fit,
                                               const std::atomic<bool>& cancel) {
    if (auto ok = motion::check_platform_container(path); !ok) return fail(std::move(ok).error());
    // The longer side of the box bounds both sides, and a 0 × 0 box still gives 1.
    const std::uint32_t limit = fit ? std::max({fit->max_width, fit->max_height, 1u}) : kUnboxedLimit;
    const auto probe = motion::probe_video_stream(path, &cancel);
    if (cancel.load(std::memory_order_relaxed)) return cancelled("cancelled");
    // An HDR poster comes as half floats with the stream's peak, tone-mapped as the playing frames are;
    // this reader's frames are 8-bit with the curve left in.
    if (probe && probe->hdr) return poster::ff_decode_video_poster(VideoInput::from_path(path), fit, cancel);
    const std::string_view label = probe ? probe->codec : motion::label_from_extension(path);

    std::atomic<bool> stop{false};
    std::optional<ColorTransform> color;
    std::optional<motion::MotionChunk::Frame> chosen;
    std::optional<motion::MotionChunk::Frame> fallback;
    std::optional<std::string> failure;
    std::size_t seen = 0;
    std::chrono::nanoseconds elapsed{0};
    const motion::MotionSink sink = [&](motion::MotionChunk chunk) {
        if (auto* h = std::get_if<motion::MotionChunk::Header>(&chunk.value)) {
            color = h->color;
        } else if (auto* f = std::get_if<motion::MotionChunk::Frame>(&chunk.value)) {
            // A cancel seen here also raises stop; the check after the stream turns it into an
            // error, even if a frame was kept.
            if (cancel.load(std::memory_order_relaxed)) stop = true;
            ++seen;
            elapsed += f->delay;
            const std::span<const std::uint8_t> px(f->pixels.data(), f->pixels.size());
            if (video::mean_luma_rgba8(px) > 0.1) {
                chosen = std::move(*f);
                stop = true;
                return;
            }
            fallback = std::move(*f);
            // The current frame's delay is already counted: at 40 ms a frame the time limit ends
            // the search on frame 25, at 10 ms the count ends it on frame 30.
            if (seen >= kMaxFrames || elapsed >= 1s) stop = true;
        } else if (auto* failed = std::get_if<motion::MotionChunk::Failed>(&chunk.value)) {
            failure = std::move(failed->message);
        }
    };
    motion::stream_video_frames(path, limit, stop, sink, &cancel);

    if (cancel.load(std::memory_order_relaxed)) return cancelled("cancelled");
    std::optional<motion::MotionChunk::Frame>& frame = chosen ? chosen : fallback;
    // A failure matters only when no frame arrived; a dark frame kept before it still makes a
    // poster.
    if (!frame) return fail(failure ? std::move(*failure) : std::string("video decoded no frames"));

    DecodedImage img;
    img.pixels = std::move(frame->pixels);
    img.width = frame->width;
    img.height = frame->height;
    img.format = label;
    img.color = color.value_or(ColorTransform::identity());
    if (probe) {
        // A quarter turn swaps the sides: 1920 × 1080 with rotation 90 is reported as 1080 × 1920.
        const bool turned = probe->rotation % 180 == 90;
        img.source_width = turned ? probe->height : probe->width;
        img.source_height = turned ? probe->width : probe->height;
    } else {
        // Without a probe the only known size is that of the delivered frame.
        img.source_width = frame->width;
        img.source_height = frame->height;
    }
    img.peak = 1.0f;
    img.preview = false;
    img.pixel_format = PixelFormat::Rgba8;
    return img;
}

}  // namespace kz::decode::ffmpeg::av_poster
