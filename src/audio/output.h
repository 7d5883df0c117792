#pragma once
// Where decoded sound goes: a device that pulls interleaved 32-bit float frames from a callback on its own
// thread, and says how many frames it has consumed and when. Two kinds: SdlOutput (the desktop's default
// device through SDL2, loaded at first use from kz_sdl.so) and NullOutput (no device; consumes only when a
// test tells it to, on the test's clock, and can lose its device or refuse a format).
//
// Conventions every caller can rely on:
// - open, close, start and pause come from one thread (the player's); consumed, lost and running may be
//   read from any thread.
// - pause returns only once the callback is not running and will not run again before start, so the
//   caller may reset what the callback reads.
// - The callback neither locks nor allocates: what `PullFn` does must not either.
// - The position a listener hears is computed by `heard_seconds` from `consumed()`; an output never counts
//   frames the pull function says do not count (silence while the source refills).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kz::audio {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Format {
    std::uint32_t rate = 0;      // frames per second
    std::uint16_t channels = 0;  // interleaved
    bool operator==(const Format&) const = default;
};

// Fills `out` with `frames` × channels samples (silence where there is nothing to play) and returns how
// many of those frames count toward the position.
using PullFn = std::function<std::size_t(float* out, std::size_t frames)>;

struct Consumed {
    std::uint64_t frames = 0;  // counted frames since open
    SteadyTime at{};           // when the last callback handed its buffer over
    bool last_full = false;    // the last callback counted every frame it gave (no refill gap)
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the device for `format` (closing what was open), stopped. Errors: the backend's words.
    [[nodiscard]] virtual std::expected<void, std::string> open(Format format, PullFn pull) = 0;
    virtual void close() = 0;
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual bool running() const = 0;
    virtual Consumed consumed() const = 0;
    // Sound handed over but not yet heard: the device's and the backend's buffering, estimated.
    virtual double latency_seconds() const = 0;
    // Frames per callback; the position is advanced by at most one buffer between callbacks.
    virtual std::uint32_t buffer_frames() const = 0;
    // The device went away (unplugged, the server died); it must be opened again.
    virtual bool lost() const = 0;
    virtual std::string_view name() const = 0;
};

// Seconds heard of `frames` counted since a schedule began: frames ÷ rate − latency, plus the steady time
// since the last callback when the output runs and that callback was full (at most one buffer), and never
// below 0.
double heard_seconds(std::uint64_t frames, std::uint32_t rate, double latency_seconds, std::uint32_t buffer_frames,
                     bool advancing, std::chrono::nanoseconds since_last_callback);

// The desktop's default device through SDL2 (kz_sdl.so). Errors: why the plugin or the device could not be had.
[[nodiscard]] std::expected<std::unique_ptr<AudioOutput>, std::string> make_sdl_output();

class NullOutput final : public AudioOutput {
public:
    using Clock = std::function<SteadyTime()>;
    explicit NullOutput(Clock clock = {}, std::uint32_t buffer_frames = 512, double latency_seconds = 0);

    [[nodiscard]] std::expected<void, std::string> open(Format format, PullFn pull) override;
    void close() override;
    void start() override { running_ = open_ && !lost_; }
    void pause() override { running_ = false; }
    bool running() const override { return running_; }
    Consumed consumed() const override;
    double latency_seconds() const override { return latency_; }
    std::uint32_t buffer_frames() const override { return buffer_frames_; }
    bool lost() const override { return lost_; }
    std::string_view name() const override { return "null"; }

    // What a test does to the device.
    // Pulls `frames` in buffer-sized callbacks, as a device would, while running; the frames pulled.
    std::size_t consume(std::size_t frames);
    void lose() { lost_ = true, running_ = false; }
    // Opens of a format for which `refused` answers true fail ("format refused"); so do all while `no_device`.
    void refuse(std::function<bool(Format)> refused) { refused_ = std::move(refused); }
    void set_no_device(bool no_device) { no_device_ = no_device; }
    void set_latency(double seconds) { latency_ = seconds; }
    // Keeps every sample pulled, for tests that listen.
    void record(bool on) { recording_ = on; }
    const std::vector<float>& heard() const { return heard_; }
    bool is_open() const { return open_; }
    Format format() const { return format_; }
    int opens() const { return opens_; }

private:
    Clock clock_;
    PullFn pull_;
    std::function<bool(Format)> refused_;
    std::vector<float> buffer_;
    std::vector<float> heard_;
    Format format_;
    std::uint32_t buffer_frames_;
    double latency_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::int64_t> at_ns_{0};
    std::atomic<bool> last_full_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> lost_{false};
    bool open_ = false;
    bool no_device_ = false;
    bool recording_ = false;
    int opens_ = 0;
};

}  // namespace kz::audio
