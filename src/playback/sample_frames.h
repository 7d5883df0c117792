#pragma once
// What the sample-buffer path's decoder hands the presenter: a small queue of decoded pictures, each
// with its presentation time on the playback clock and the seek epoch it belongs to. It stands where a
// display layer would: "ready for more" while it holds fewer than its capacity, flushed on a seek, and
// it remembers the first failure of the decoder behind it.
//
// The reader pushes on its own thread; the presenter takes on the GUI thread. Every member locks.

#include <algorithm>
#include <cmath>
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

// The fewest frames the queue holds: a few frames' time ahead of the clock.
inline constexpr std::uint32_t kSampleQueueFrames = 4;
// How much of the video the queue holds ahead of the clock. The presenter takes frames on the GUI
// thread, which a busy machine can keep from it for a few hundred milliseconds at a time (the window
// composed on a software rasteriser under the video line a seek shows); the frame due when it comes
// back must be in the queue already. A queue of a few frames held the reader to those few frames a
// tick, and the picture fell behind its sound by a few frames at each late tick.
inline constexpr double kSampleQueueSecs = 0.5;
inline constexpr std::uint32_t kSampleQueueMostFrames = 32;

// The frames to queue for a video of `fps` frames a second (none known: the fewest), before the room
// for them is counted.
inline std::uint32_t sample_queue_frames(double fps) {
    if (!(fps > 0) || !std::isfinite(fps)) return kSampleQueueFrames;
    const double wanted = std::ceil(std::min(fps, 1000.0) * kSampleQueueSecs);
    return std::clamp(static_cast<std::uint32_t>(wanted), kSampleQueueFrames, kSampleQueueMostFrames);
}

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
    // frame of another epoch. With `first` (an epoch's first frame) and none due, the earliest frame of the
    // epoch whatever its time: a paused seek shows where it landed. Once later frames are due (a tick that
    // came late after the seek), the latest of them, as without `first`: the landing frame would be seen
    // behind its sound.
    std::optional<SampleFrame> take_due(std::uint64_t epoch, double now, bool first) {
        std::lock_guard lock(mutex_);
        std::optional<SampleFrame> due;
        while (!frames_.empty()) {
            SampleFrame& f = frames_.front();
            if (f.epoch != epoch) {
                frames_.pop_front();
                continue;
            }
            if (f.pts_secs > now && !(first && !due)) break;
            const bool ahead = f.pts_secs > now;
            due = std::move(f);
            frames_.pop_front();
            if (ahead) break;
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
