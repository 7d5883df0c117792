#pragma once
// Where the per-format frame decoders put their frames. Every frame is oriented, timed, fitted and
// counted against the limits as soon as it is decoded, so a long or huge animation never holds more than
// the kept frames plus one; the cancel flag is read before each frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/animation/animation.h"

namespace kz::decode::animation {

// The most work an animation's frames may add up to, so that the time spent on one stays bounded. Each
// frame costs its decode (kDecodeWeight a pixel of its own rectangle, counted before it starts, whether
// it decodes or not: a damaged frame is read as far as the damage) and one a pixel of the canvas it is
// composed on (copy, orientation, fit). 2^32: 690 full frames of 1920 x 1080, or 85 of 4096 x 4096.
inline constexpr std::uint64_t kMaxAnimationWork = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kDecodeWeight = 2;

// A few bytes can declare a canvas of 60 megapixels and put a one-pixel frame on it, and every frame
// then costs the whole canvas. The work an animation may take therefore grows with its file: any file
// may work through one 4096 x 4096 canvas, and every byte of it buys 4096 pixels more (a 1920 x 1080
// canvas for each 500 bytes), up to kMaxAnimationWork from 1 MiB on. A frame that would go past it is
// not started, so such a file stops before its canvas is even allocated.
inline constexpr std::uint64_t kWorkFloor = std::uint64_t{4096} * 4096;
inline constexpr std::uint64_t kWorkPerByte = 4096;
inline std::uint64_t work_limit_for(std::size_t file_bytes) {
    const std::uint64_t bytes = file_bytes;
    return bytes >= (kMaxAnimationWork - kWorkFloor) / kWorkPerByte ? kMaxAnimationWork
                                                                      : kWorkFloor + bytes * kWorkPerByte;
}

struct FrameLimits {
    std::size_t frames = kMaxFrames;
    std::uint64_t bytes = kMaxFrameBytes;
    std::uint64_t work = kMaxAnimationWork;  // decoded and canvas pixels summed over the frames
};

class FrameSink {
public:
    FrameSink(AnimKind kind, std::optional<FitBox> fit, std::uint32_t orientation, const std::atomic<bool>& cancel,
              FrameLimits limits = {})
        : kind_(kind), fit_(fit), orientation_(orientation), cancel_(cancel), limits_(limits) {}

    // Hands every frame from number `skip` on (counted from 0) to `out` instead of keeping it, so that only
    // the frame in hand is held; the frames before `skip` are counted and timed but neither copied nor
    // fitted. `out` returns false to stop the animation there. Nothing is kept, so no byte limit applies.
    void forward_to(FrameOut out, std::size_t skip) {
        out_ = std::move(out);
        skip_ = skip;
    }

    // For containers whose orientation is only known once they are open.
    void set_orientation(std::uint32_t orientation) { orientation_ = orientation; }

    // Used for frames that carry no delay of their own (ISO-BMFF sequences: the first stts delta).
    void set_fallback_delay(double seconds) { fallback_seconds_ = seconds; }

    // Called before decoding each frame: an error when cancelled, false once no further frame may be kept.
    [[nodiscard]] DecodeResult<bool> want_more() const;

    // Called before decoding a frame of `pixels` (its own rectangle) that will be handed over on a canvas
    // of `canvas_pixels`: counts the decode against the work limit, or stops the animation (truncated)
    // when the decode and the canvas together would go past it; false means "do not decode". The canvas
    // itself is counted when the frame is added.
    [[nodiscard]] DecodeResult<bool> start_decode(std::uint64_t pixels, std::uint64_t canvas_pixels);

    // Takes one straight-alpha RGBA8 frame as stored (before orientation) and its own delay in seconds
    // (0 when none). Returns false when a limit stopped the animation (this frame may have been dropped).
    [[nodiscard]] DecodeResult<bool> add(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                         double delay_seconds);
    // The same for a frame the reader keeps composing on (its canvas): copied only when it is kept at
    // full size or turned, and fitted straight from the canvas otherwise.
    [[nodiscard]] DecodeResult<bool> add_view(std::span<const std::uint8_t> canvas, std::uint32_t width,
                                              std::uint32_t height, double delay_seconds);

    std::size_t decoded() const { return decoded_; }
    bool truncated() const { return truncated_; }

    // The animation, or "the animation could not be decoded" when no frame was decoded, or
    // "no frames decoded" when the first frame alone was over the byte limit.
    [[nodiscard]] DecodeResult<Animation> finish(std::string_view format, ColorTransform color,
                                                 std::uint32_t loop_count);

private:
    // Counts a frame against the limits and works out its delay; none once the sink has stopped.
    [[nodiscard]] DecodeResult<std::optional<std::chrono::nanoseconds>> count(std::uint32_t width, std::uint32_t height,
                                                                              double delay_seconds);
    [[nodiscard]] DecodeResult<bool> keep(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                          std::chrono::nanoseconds delay);

    // True when the frame just counted comes before the first one handed out.
    bool skipping() const { return out_ && decoded_ <= skip_; }

    AnimKind kind_;
    std::optional<FitBox> fit_;
    FrameOut out_;
    std::size_t skip_ = 0;
    std::uint32_t orientation_;
    const std::atomic<bool>& cancel_;
    FrameLimits limits_;
    double fallback_seconds_ = 0.0;
    std::size_t decoded_ = 0;  // frames the container gave, kept or not
    std::uint64_t bytes_ = 0;
    std::uint64_t work_ = 0;  // decode and canvas work of the frames so far
    bool stopped_ = false;
    bool truncated_ = false;
    std::vector<AnimFrame> frames_;
};

// The largest canvas or frame the readers allocate: 256 MiB, 8192 x 8192 RGBA8. A few bytes of a hostile
// file can claim any size; every frame is copied once on its way to the sink and fitted there, so this
// bounds what one step can hold.
inline constexpr std::uint64_t kMaxCanvasBytes = std::uint64_t{256} << 20;
inline bool canvas_fits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxCanvasBytes / 4 / height;
}

// The text every format uses when it cannot produce a single frame.
inline constexpr std::string_view kCannotDecode = "the animation could not be decoded";

}  // namespace kz::decode::animation
