/*
 * Moves samples from a pushing thread to a pulling callback through a ring indexed by two growing
 * sample counters. push advances written_ and pull advances pulled_, so their difference is what
 * waits. Only clear writes both.
 */
#include "audio/pcm_feed.h"

#include <algorithm>
#include <bit>

namespace kz::audio {

PcmFeed::PcmFeed(std::uint16_t channels, std::size_t capacity_frames)
    : channels_(std::max<std::uint16_t>(channels, 1)) {
    // A power-of-two size lets a mask do the wrapping: 100 frames of 6 channels need 600 samples
    // and get 1024. A frame may straddle the wrap, so each sample is masked.
    const std::size_t samples = std::bit_ceil(std::max<std::size_t>(capacity_frames, 1) * channels_);
    ring_.resize(samples);
    mask_ = samples - 1;
}

std::size_t PcmFeed::free_frames() const {
    const std::uint64_t used = written_.load(std::memory_order_relaxed) - pulled_.load(std::memory_order_acquire);
    return (ring_.size() - used) / channels_;
}

std::size_t PcmFeed::push(std::span<const float> samples) {
    const std::size_t frames = std::min(samples.size() / channels_, free_frames());
    const std::size_t n = frames * channels_;
    std::uint64_t w = written_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) ring_[(w + i) & mask_] = samples[i];
    // Release publishes the samples copied above to pull's acquire load.
    written_.store(w + n, std::memory_order_release);
    pushed_frames_ += frames;
    return frames;
}

std::size_t PcmFeed::pull(float* out, std::size_t frames) {
    const std::uint64_t r = pulled_.load(std::memory_order_relaxed);
    const std::uint64_t available = written_.load(std::memory_order_acquire) - r;
    const std::size_t sound = std::min<std::uint64_t>(frames, available / channels_);
    const std::size_t n = sound * channels_;
    const float gain = muted_.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
    for (std::size_t i = 0; i < n; ++i) out[i] = ring_[(r + i) & mask_] * gain;
    std::fill(out + n, out + frames * channels_, 0.0f);
    // Stored after the copy, since push may overwrite these slots once it sees the new value.
    pulled_.store(r + n, std::memory_order_release);
    // Asked for 512 with 300 in the ring, pull returns 512 when dry, otherwise 300 and one
    // underrun.
    if (runs_dry_.load(std::memory_order_relaxed)) return frames;
    if (sound < frames) underruns_.fetch_add(1, std::memory_order_relaxed);
    return sound;
}

void PcmFeed::clear() {
    written_.store(0, std::memory_order_relaxed);
    pulled_.store(0, std::memory_order_relaxed);
    pushed_frames_ = 0;
    runs_dry_.store(false, std::memory_order_relaxed);
}

}  // namespace kz::audio
