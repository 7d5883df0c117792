#pragma once
// What an output's callback plays: interleaved float samples that one producer thread pushes and the
// device callback pulls, through a lock-free single-producer, single-consumer ring. The callback never
// locks or allocates; muting multiplies by 0 and the frames still count, so the clock runs on.
//
// Frames count toward the position only when they carry sound from the ring; the silence that fills a
// gap while the source refills does not, so the clock waits for the sound. Once the source has nothing
// more (`set_runs_dry`), silence counts too and the clock keeps running past the end.
//
// clear() may be called only while the consumer is stopped (the output paused).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kz::audio {

class PcmFeed {
public:
    // Room for at least `capacity_frames` frames of `channels` samples.
    PcmFeed(std::uint16_t channels, std::size_t capacity_frames);

    // Producer: appends whole frames, as many as fit; the frames taken.
    std::size_t push(std::span<const float> samples);
    std::size_t free_frames() const;
    // Frames ever pushed and ever pulled (sound, not silence) since the last clear.
    std::uint64_t pushed_frames() const { return pushed_frames_; }
    std::uint64_t pulled_frames() const { return pulled_.load(std::memory_order_acquire) / channels_; }

    // Consumer: fills `frames` frames, silence past what the ring holds; the frames that count.
    std::size_t pull(float* out, std::size_t frames);

    // Pulls that found less sound than asked while the source was not dry: the device ran short.
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

    void set_muted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
    void set_runs_dry(bool dry) { runs_dry_.store(dry, std::memory_order_relaxed); }
    std::uint16_t channels() const { return channels_; }

    void clear();

private:
    std::vector<float> ring_;
    std::size_t mask_;
    std::uint16_t channels_;
    std::uint64_t pushed_frames_ = 0;  // producer's
    std::atomic<std::uint64_t> written_{0};  // samples, producer-owned
    std::atomic<std::uint64_t> pulled_{0};   // samples, consumer-owned
    std::atomic<bool> muted_{false};
    std::atomic<bool> runs_dry_{false};
    std::atomic<std::uint64_t> underruns_{0};
};

}  // namespace kz::audio
