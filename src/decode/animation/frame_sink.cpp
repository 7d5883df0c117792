/*
 * Copies and clears canvas rectangles for the readers, and carries each finished frame from a
 * reader to its destination. A frame is first counted and timed, then turned, then fitted, and at
 * last either handed to the callback or stored. Work is charged in two parts: start_decode() takes
 * the decoding before it begins, count() the canvas once the frame arrives. Once `stopped_` is set
 * it stays set, and frames offered later are refused. finish() moves the stored frames out, so it
 * belongs at the very end.
 */
#include "decode/animation/frame_sink.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common/saturating.h"
#include "common/try.h"
#include "decode/animation/frame_readers.h"
#include "decode/cancel.h"
#include "decode/downscale.h"
#include "decode/orientation.h"

namespace kz::decode::animation {

// The caller must have clipped `r` to the canvas, as nothing is checked here. Pixels take 4 bytes:
// on a canvas 100 wide, a rectangle at x 10, y 2 starts at byte (2 * 100 + 10) * 4 = 840.
void SavedRect::save(const std::vector<std::uint8_t>& canvas, std::uint32_t canvas_w, const CanvasRect& r) {
    rect_ = r;
    pixels_.resize(std::size_t{r.w} * r.h * 4);
    if (pixels_.empty()) return;  // a frame wholly off the canvas covers nothing to put back
    for (std::uint32_t y = 0; y < r.h; ++y)
        std::memcpy(pixels_.data() + std::size_t{y} * r.w * 4,
                    canvas.data() + (std::size_t{r.y + y} * canvas_w + r.x) * 4, std::size_t{r.w} * 4);
}

// `canvas_w` must be the width given to save(), or the rows land in the wrong place. The saved
// pixels stay, so they can be put back again.
void SavedRect::restore(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_w) const {
    if (pixels_.empty()) return;
    for (std::uint32_t y = 0; y < rect_.h; ++y)
        std::memcpy(canvas.data() + (std::size_t{rect_.y + y} * canvas_w + rect_.x) * 4,
                    pixels_.data() + std::size_t{y} * rect_.w * 4, std::size_t{rect_.w} * 4);
}

void clear_rect(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_w, const CanvasRect& r) {
    if (r.w == 0) return;
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
        std::memset(canvas.data() + (std::size_t{y} * canvas_w + r.x) * 4, 0, std::size_t{r.w} * 4);
}

// Cancellation is an error and discards the animation, while a stop is a plain false that lets the
// frames so far survive.
DecodeResult<bool> FrameSink::want_more() const {
    if (cancel_raised(&cancel_)) return cancelled("cancelled");
    return !stopped_;
}

DecodeResult<bool> FrameSink::start_decode(std::uint64_t pixels, std::uint64_t canvas_pixels) {
    if (!KZ_TRY(want_more())) return false;
    const std::uint64_t cost = saturating_mul(pixels, kDecodeWeight);
    // Saturating sums make a huge declared rectangle hit the limit instead of wrapping to a small
    // number. The canvas is tested but not added, since count() charges it later. With a limit of
    // 20873216, one full 2048 x 2048 frame takes 8388608 + 4194304 = 12582912; a second would
    // reach 25165824 and is refused.
    if (saturating_add(saturating_add(work_, cost), canvas_pixels) > limits_.work) {
        truncated_ = true;
        stopped_ = true;
        return false;
    }
    work_ += cost;
    return true;
}

DecodeResult<bool> FrameSink::add(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                  double delay_seconds) {
    // Counting comes first, so a skipped or refused frame costs no turning or fitting.
    const auto delay = KZ_TRY(count(width, height, delay_seconds));
    if (!delay) return false;
    if (skipping()) return !stopped_;
    // Turned before fitting, so that the box applies to the picture as displayed: a 400 x 300
    // frame with orientation 6 is fitted as 300 x 400.
    if (orientation_ >= 2 && orientation_ <= 8) {
        auto turned = orientation::apply_orientation_bytes(pixels, width, height, orientation_, 4);
        pixels = std::move(turned.pixels);
        width = turned.width;
        height = turned.height;
    }
    if (fit_) {
        auto fitted =
            common::downscale_to_fit(std::move(pixels), width, height, fit_->max_width, fit_->max_height, &cancel_);
        if (!fitted) return fail_or_cancelled(std::move(fitted).error(), &cancel_);
        pixels = std::move(fitted->pixels);
        width = fitted->width;
        height = fitted->height;
    }
    return keep(std::move(pixels), width, height, *delay);
}

DecodeResult<bool> FrameSink::add_view(std::span<const std::uint8_t> canvas, std::uint32_t width, std::uint32_t height,
                                       double delay_seconds) {
    const bool upright = orientation_ < 2 || orientation_ > 8;
    const auto size = fit_ ? common::fit_size(width, height, fit_->max_width, fit_->max_height) : std::nullopt;
    // Frames to be skipped stay out of add() even when turned or unfitted, because calling it
    // would copy the whole canvas for nothing.
    if ((!upright || !size) && !(out_ && decoded_ < skip_))
        return add(PixelBuffer(canvas.begin(), canvas.end()), width, height, delay_seconds);
    // Fitted straight from the reader's canvas: no copy of the whole canvas for every frame.
    const auto delay = KZ_TRY(count(width, height, delay_seconds));
    if (!delay) return false;
    // `size` may be empty for a skipped frame, and this return comes before it is dereferenced.
    // The test above used the count before this frame, skipping() the count after it: with a skip
    // of 3, that is 2 < 3 and then 3 <= 3.
    if (skipping()) return !stopped_;
    auto fitted = common::resample_rgba8(canvas, width, height, size->width, size->height);
    if (!fitted) return fail_or_cancelled(std::move(fitted).error(), &cancel_);
    return keep(std::move(fitted->pixels), fitted->width, fitted->height, *delay);
}

DecodeResult<std::optional<std::chrono::nanoseconds>> FrameSink::count(std::uint32_t width, std::uint32_t height,
                                                                       double delay_seconds) {
    if (cancel_raised(&cancel_)) return cancelled("cancelled");
    if (stopped_) return std::nullopt;
    ++decoded_;
    // Reaching the frame cap counts as truncation even when the container had exactly that many. Each
    // frame costs work in proportion to its canvas (copy, orientation, fit): a frame that would take the
    // total past the work limit, judged by this one, is not started.
    work_ += std::uint64_t{width} * height;
    // The frame that trips a limit here is still passed on: a delay is returned although
    // `stopped_` is set, and add() or add_view() then reports false.
    if (decoded_ >= limits_.frames || work_ + std::uint64_t{width} * height > limits_.work) {
        truncated_ = true;
        stopped_ = true;
    }

    double seconds = delay_seconds > 0 ? delay_seconds : fallback_seconds_;
    if (!(seconds > 0)) seconds = 0;                               // negative and NaN
    if (seconds > 9e9) return fail("animation decoder panicked");  // past what the duration type holds
    // At the largest accepted value, 9e9 s, this gives 9e18 ns, just under the 64-bit maximum of
    // about 9.22e18.
    std::chrono::nanoseconds delay(std::llround(seconds * 1e9));
    // The cast drops fractions: 19.9 ms counts as 19 and becomes 100 ms in a GIF, and 0.4 ms
    // counts as 0 and does so in any format.
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // GIF delays under 20 ms are a known authoring habit meaning "as fast as possible": browsers play
    // them at 100 ms, and so do we. Other formats only replace a missing delay.
    if (kind_ == AnimKind::Gif ? whole_ms < 20 : whole_ms == 0) delay = std::chrono::milliseconds(100);
    return delay;
}

DecodeResult<bool> FrameSink::keep(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                   std::chrono::nanoseconds delay) {
    if (out_) {
        // A refusal by the callback stops the sink without marking the animation as truncated.
        if (!out_(AnimFrame{std::move(pixels), delay, width, height})) stopped_ = true;
        return !stopped_;
    }
    // Measured on the turned and fitted pixels. The frame that would go over is dropped whole, and
    // the earlier ones stay.
    if (bytes_ + pixels.size() > limits_.bytes) {
        truncated_ = true;
        stopped_ = true;
        return false;
    }
    bytes_ += pixels.size();
    frames_.push_back({std::move(pixels), delay, width, height});
    return !stopped_;
}

DecodeResult<Animation> FrameSink::finish(std::string_view format, ColorTransform color, std::uint32_t loop_count) {
    if (cancel_raised(&cancel_)) return cancelled("cancelled");
    if (decoded_ == 0) return fail(std::string(kCannotDecode));
    // A sink that forwards its frames stores none and would also end here, which is why streaming
    // does not call finish().
    if (frames_.empty()) return fail("no frames decoded");
    Animation a;
    // The size is that of the first stored frame and has to be read before the vector is moved
    // away.
    a.width = frames_.front().width;
    a.height = frames_.front().height;
    a.frames = std::move(frames_);
    a.format = format;
    a.color = color;
    a.loop_count = loop_count;
    a.truncated = truncated_;
    a.kind = kind_;
    return a;
}

}  // namespace kz::decode::animation
