#pragma once
// Animated images: a cheap test of the leading bytes for GIF, APNG, animated WebP and HEIF/AVIF image
// sequences, and the decode of every frame with its timing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/anim_kind.h"
#include "decode/color_transform.h"
#include "decode/decode_error.h"
#include "decode/fit_box.h"
#include "decode/pixel_buffer.h"

namespace kz::decode::animation {

struct AnimFrame {
    PixelBuffer pixels;                 // RGBA8, straight alpha, width x height x 4
    std::chrono::nanoseconds delay{0};  // how long the frame stays on screen
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Animation {
    std::vector<AnimFrame> frames;  // display order, at least one
    std::string_view format;        // "GIF", "APNG", "WebP", the ISO-BMFF brand label, "Live Photo"
    ColorTransform color;           // of every frame
    std::uint32_t width = 0;        // of the first frame, after orientation and fit
    std::uint32_t height = 0;
    std::uint32_t loop_count = 0;  // as stored; 0 when none is stored (conventionally: forever)
    bool truncated = false;        // a frame or byte limit cut the animation short
    AnimKind kind = AnimKind::Gif;
};

// At most this many frames are read from a container, and the kept frames' pixels total at most this.
inline constexpr std::size_t kMaxFrames = 2048;
inline constexpr std::uint64_t kMaxFrameBytes = 1'610'612'736;

// The kind of animation the bytes hold, judged from headers and block lengths only (bounded work); none
// for still images and anything else. Never LivePhoto.
std::optional<AnimKind> detect_animation(std::span<const std::uint8_t> bytes);

// Every frame (up to the limits) as RGBA8 with its delay, fitted into `fit` when given. The cancel flag is
// read before each frame; a raised flag fails with "cancelled". Not animated: DecodeError::Unsupported.
[[nodiscard]] DecodeResult<Animation> decode_animation_cancellable(std::span<const std::uint8_t> bytes,
                                                                   std::optional<FitBox> fit,
                                                                   const std::atomic<bool>& cancel);

// Takes one decoded frame; false stops the decode there.
using FrameOut = std::function<bool(AnimFrame)>;

// What one pass over a streamed animation found.
struct StreamedPass {
    std::size_t frames = 0;        // the frames the pass gave, those skipped included
    std::uint32_t loop_count = 0;  // as stored (see Animation)
    bool truncated = false;        // a frame or work limit ended the pass early
    ColorTransform color;
};

// True for the kinds stream_animation reads: GIF, APNG and animated WebP.
bool streams(AnimKind kind);

// Decodes the animation frame by frame, as decode_animation_cancellable does, and hands each frame from
// number `skip` on to `out` as soon as it is ready instead of keeping it: the caller decides how many to
// hold. The frames before `skip` are composed (they build the picture the later ones are drawn on) but
// not copied. Only the kinds of `streams`; others fail with DecodeError::Unsupported. Errors: "cancelled",
// a failed resample, or "the animation could not be decoded" when the container gave no frame.
[[nodiscard]] DecodeResult<StreamedPass> stream_animation(std::span<const std::uint8_t> bytes,
                                                          std::optional<FitBox> fit, const std::atomic<bool>& cancel,
                                                          std::size_t skip, const FrameOut& out);

}  // namespace kz::decode::animation
