/*
 * Turns the bytes of an animated file into frames, either collected into one Animation or handed
 * out one at a time through a callback. Both entry points detect the kind, settle the orientation,
 * build a FrameSink and pass it to the reader for that kind. Readers push frames into the sink, so
 * anything the sink needs, such as the forwarding callback or a fallback delay, has to be set
 * before the reader runs. Limits, timing and fitting happen inside the sink, and the outcome is
 * taken from it once the reader returns.
 */
#include "common/try.h"
#include "decode/animation/animation.h"
#include "decode/animation/container_bytes.h"
#include "decode/animation/frame_readers.h"
#include "decode/cancel.h"
#include "decode/exif_orientation.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "decode/isobmff.h"

namespace kz::decode::animation {
namespace {

// Only the work limit depends on the file; the frame and byte caps keep their defaults. A
// 1000-byte file gets 16777216 + 1000 * 4096 = 20873216 pixels of work.
FrameLimits limits_for(std::span<const std::uint8_t> bytes) {
    FrameLimits limits;
    limits.work = work_limit_for(bytes.size());
    return limits;
}

}  // namespace

DecodeResult<Animation> decode_animation_cancellable(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                                     const std::atomic<bool>& cancel) {
    const auto kind = detect_animation(bytes);
    if (!kind) return std::unexpected(DecodeError::unsupported());
    // Orientation from the file's EXIF (PNG eXIf, WebP EXIF); image sequences report theirs on opening.
    const std::uint32_t stored = *kind == AnimKind::IsobmffSequence ? 1 : common::read_orientation(bytes);
    // A stored orientation outside 1 to 8, such as 0 or 9, counts as 1, so the frames are left
    // unturned.
    FrameSink sink(*kind, fit, stored >= 1 && stored <= 8 ? stored : 1, cancel, limits_for(bytes));

    std::string_view format;
    ContainerInfo info;
    switch (*kind) {
        case AnimKind::Gif:
            format = "GIF";
            info = KZ_TRY(read_gif_frames(bytes, sink));
            break;
        case AnimKind::Apng:
            format = "APNG";
            info = KZ_TRY(read_apng_frames(bytes, sink));
            break;
        case AnimKind::WebP:
            format = "WebP";
            info = KZ_TRY(read_webp_frames(bytes, sink));
            break;
        case AnimKind::IsobmffSequence:
            format = isobmff::isobmff_brand(bytes).value_or("HEIF");
            // Set before reading, because the sink works out each delay as the frame arrives.
            sink.set_fallback_delay(first_sample_delta_seconds(bytes));
            if (has_avis_brand(bytes)) {
                info = KZ_TRY(read_avif_frames(bytes, sink));
            } else {
                if (auto ready = ffmpeg::ff_available(); !ready) return std::unexpected(DecodeError::msg(ready.error()));
                info = KZ_TRY(read_ffmpeg_frames(bytes, sink));
            }
            break;
        case AnimKind::LivePhoto:
            return std::unexpected(DecodeError::unsupported());
    }
    // A reader that gave up early still returns a ContainerInfo; finish() is what turns zero
    // frames into an error.
    return sink.finish(format, info.color, info.loop_count);
}

bool streams(AnimKind kind) { return kind == AnimKind::Gif || kind == AnimKind::Apng || kind == AnimKind::WebP; }

DecodeResult<StreamedPass> stream_animation(std::span<const std::uint8_t> bytes, std::optional<FitBox> fit,
                                            const std::atomic<bool>& cancel, std::size_t skip, const FrameOut& out) {
    const auto kind = detect_animation(bytes);
    if (!kind || !streams(*kind)) return std::unexpected(DecodeError::unsupported());
    const std::uint32_t stored = common::read_orientation(bytes);
    FrameSink sink(*kind, fit, stored >= 1 && stored <= 8 ? stored : 1, cancel, limits_for(bytes));
    sink.forward_to(out, skip);
    ContainerInfo info;
    switch (*kind) {
        case AnimKind::Gif:
            info = KZ_TRY(read_gif_frames(bytes, sink));
            break;
        case AnimKind::Apng:
            info = KZ_TRY(read_apng_frames(bytes, sink));
            break;
        // Only WebP gets here, since streams() has already turned away the other kinds.
        default:
            info = KZ_TRY(read_webp_frames(bytes, sink));
            break;
    }
    // finish() is not called when streaming, so its checks for cancellation and for zero frames
    // are made here.
    if (cancel_raised(&cancel)) return cancelled("cancelled");
    if (sink.decoded() == 0) return fail(std::string(kCannotDecode));
    // The count includes skipped frames: with 5 frames and a skip of 8, `out` is never called and
    // the pass still succeeds with 5.
    return StreamedPass{sink.decoded(), info.loop_count, sink.truncated(), info.color};
}

}  // namespace kz::decode::animation
