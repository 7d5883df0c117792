#pragma once
// What the sample-buffer path's decoder hands the presenter: a small queue of decoded pictures, each
// with its presentation time on the playback clock and the seek epoch it belongs to. It stands where a
// display layer would: "ready for more" while it holds fewer than its capacity, flushed on a seek, and
// it remembers the first failure of the decoder behind it.
//
// The reader pushes on its own thread; the presenter takes on the GUI thread. Every member locks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "decode/ffmpeg/video_producer.h"

namespace kz::playback {

struct SampleFrame {
    decode::ffmpeg::VideoFrame frame;
    double pts_secs = 0;  // on the playback clock (the stream's origin is 0)
    std::uint64_t epoch = 0;
};

// The most frames the queue holds: a few frames' time ahead of the clock.
inline constexpr std::uint32_t kSampleQueueFrames = 4;

class SampleFrameQueue {
public:
    explicit SampleFrameQueue(std::size_t capacity = kSampleQueueFrames) : capacity_(capacity) {}

    // Fewer frames for a video whose frames are large (at least 1).
    void set_capacity(std::size_t capacity) {
        std::lock_guard lock(mutex_);
        capacity_ = std::max<std::size_t>(capacity, 1);
    }

    bool ready() const {
        std::lock_guard lock(mutex_);
        return frames_.size() < capacity_;
    }
    void push(SampleFrame frame) {
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
    }
    void flush() {
        std::lock_guard lock(mutex_);
        frames_.clear();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // The time of the earliest frame of `epoch` held; none when there is none.
    std::optional<double> first_time(std::uint64_t epoch) const {
        std::lock_guard lock(mutex_);
        for (const SampleFrame& f : frames_)
            if (f.epoch == epoch) return f.pts_secs;
        return std::nullopt;
    }
    // The latest frame of `epoch` due at `now` (its time reached), dropping those it passes and every
    // frame of another epoch; with `first` the earliest frame of the epoch whatever its time.
    std::optional<SampleFrame> take_due(std::uint64_t epoch, double now, bool first) {
        std::lock_guard lock(mutex_);
        std::optional<SampleFrame> due;
        while (!frames_.empty()) {
            SampleFrame& f = frames_.front();
            if (f.epoch != epoch) {
                frames_.pop_front();
                continue;
            }
            if (!(first && !due) && f.pts_secs > now) break;
            due = std::move(f);
            frames_.pop_front();
            if (first) break;
        }
        return due;
    }
    // The first decoder failure; later ones are forgotten.
    void fail(std::string message) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(message);
    }
    std::optional<std::string> failure() const {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<SampleFrame> frames_;  // guarded by mutex_
    std::optional<std::string> failure_;  // guarded by mutex_
    std::size_t capacity_;  // guarded by mutex_
};

}  // namespace kz::playback
