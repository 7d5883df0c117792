/*
 * Turns counted frames into the position a listener hears, and runs an output without a device.
 * There, open stores the pull function and zeroes the counters, start allows pulling, and consume
 * calls the function on the caller's thread, updating what consumed reports. close drops the
 * function but leaves the counters readable.
 */
#include "audio/output.h"

#include <algorithm>

namespace kz::audio {

double heard_seconds(std::uint64_t frames, std::uint32_t rate, double latency_seconds, std::uint32_t buffer_frames,
                     bool advancing, std::chrono::nanoseconds since_last_callback) {
    if (rate == 0) return 0;
    double heard = static_cast<double>(frames) / rate - latency_seconds;
    if (advancing && since_last_callback.count() > 0) {
        const double one_buffer = static_cast<double>(buffer_frames) / rate;
        // At 48000 Hz with 480-frame buffers, 48000 frames, 0.02 s latency and 25 ms since the
        // callback give 1 - 0.02 + 0.01 = 0.99.
        heard += std::min(std::chrono::duration<double>(since_last_callback).count(), one_buffer);
    }
    return std::max(0.0, heard);
}

// A buffer holds at least one frame, or consume would step by 0 and never finish.
NullOutput::NullOutput(Clock clock, std::uint32_t buffer_frames, double latency_seconds)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      buffer_frames_(std::max<std::uint32_t>(buffer_frames, 1)),
      latency_(latency_seconds) {}

// A failed attempt still counts in opens_, and leaves the output closed with lost_ unchanged.
std::expected<void, std::string> NullOutput::open(Format format, PullFn pull) {
    close();
    ++opens_;
    if (no_device_) return std::unexpected(std::string("no audio device"));
    if (refused_ && refused_(format)) return std::unexpected(std::string("format refused"));
    format_ = format;
    pull_ = std::move(pull);
    buffer_.assign(std::size_t{buffer_frames_} * std::max<std::uint16_t>(format.channels, 1), 0.0f);
    frames_ = 0;
    at_ns_ = clock_().time_since_epoch().count();
    last_full_ = false;
    lost_ = false;
    open_ = true;
    return {};
}

void NullOutput::close() {
    running_ = false;
    open_ = false;
    pull_ = nullptr;
}

Consumed NullOutput::consumed() const {
    return {frames_.load(), SteadyTime(std::chrono::nanoseconds(at_ns_.load())), last_full_.load()};
}

std::size_t NullOutput::consume(std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && running_ && pull_) {
        // With 512-frame buffers, 1200 frames go as 512, 512 and 176; the short one is full if all
        // 176 count.
        const std::size_t n = std::min<std::size_t>(buffer_frames_, frames - done);
        const std::size_t counted = pull_(buffer_.data(), n);
        if (recording_) heard_.insert(heard_.end(), buffer_.begin(), buffer_.begin() + n * format_.channels);
        frames_ += counted;
        last_full_ = counted == n;
        at_ns_ = clock_().time_since_epoch().count();
        done += n;
    }
    return done;
}

}  // namespace kz::audio
