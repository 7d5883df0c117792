#include "decode/animation/frame_sink.h"

#include <cmath>
#include <string>

#include "decode/downscale.h"
#include "decode/orientation.h"

namespace kz::decode::animation {

DecodeResult<bool> FrameSink::want_more() const {
    if (cancel_.load(std::memory_order_relaxed)) return fail("cancelled");
    return !stopped_;
}

DecodeResult<bool> FrameSink::add(std::vector<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                  double delay_seconds) {
    if (cancel_.load(std::memory_order_relaxed)) return fail("cancelled");
    if (stopped_) return false;
    ++decoded_;
    // Reaching the frame cap counts as truncation even when the container had exactly that many.
    if (decoded_ >= limits_.frames) {
        truncated_ = true;
        stopped_ = true;
    }

    double seconds = delay_seconds > 0 ? delay_seconds : fallback_seconds_;
    if (!(seconds > 0)) seconds = 0;                               // negative and NaN
    if (seconds > 9e9) return fail("animation decoder panicked");  // past what the duration type holds
    std::chrono::nanoseconds delay(std::llround(seconds * 1e9));
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // GIF delays under 20 ms are a known authoring habit meaning "as fast as possible": browsers play
    // them at 100 ms, and so do we. Other formats only replace a missing delay.
    if (kind_ == AnimKind::Gif ? whole_ms < 20 : whole_ms == 0) delay = std::chrono::milliseconds(100);

    if (orientation_ >= 2 && orientation_ <= 8) {
        auto turned = orientation::apply_orientation_bytes(pixels, width, height, orientation_, 4);
        pixels = std::move(turned.pixels);
        width = turned.width;
        height = turned.height;
    }
    if (fit_) {
        auto fitted = common::downscale_to_fit(std::move(pixels), width, height, fit_->max_width, fit_->max_height);
        if (!fitted) return fail(std::move(fitted).error());
        pixels = std::move(fitted->pixels);
        width = fitted->width;
        height = fitted->height;
    }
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
    if (cancel_.load(std::memory_order_relaxed)) return fail("cancelled");
    if (decoded_ == 0) return fail(std::string(kCannotDecode));
    if (frames_.empty()) return fail("no frames decoded");
    Animation a;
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
