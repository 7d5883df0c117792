#pragma once
// DemuxReader: the picture half of the sample-buffer path for one playback session. It takes over the
// core's demuxer through its demux handle (demux_handle.h), opens a libavcodec decoder from the stream's
// codec and configuration record (length-prefixed H.264 or HEVC only), decodes the packets whenever the
// frame queue has room and puts the pictures in it on a timeline that starts at 0. After a seek it holds
// back the frames before the target and reports, once per seek epoch, the time at which the clock must
// start (the seek frame policy); it also reports the end of the stream and read errors, and a decoder
// failure once. Its decoder threads and the frames the queue may hold are fitted to the room before the
// decoder opens; a video that cannot fit is refused undecoded.
//
// Every use of the handle and the decoder runs on the reader's own serial queue; every completion and
// report is posted to `main` and dropped once the reader is gone. The handle is freed on the queue when
// the reader goes, after everything asked before.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "playback/demux_handle.h"
#include "playback/sample_frames.h"
#include "playback/task_queue.h"

namespace kz::playback {

struct DemuxOpen {
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double duration_secs = 0;
    double fps = 0;
    bool has_audio = false;
    std::uint8_t dovi_profile = 0;
    double origin_secs = 0;  // the stream time the pictures' time 0 stands for (0 when not known yet)
    // What the reader holds of the video (decode::ffmpeg::plan_sample_memory): the frames the queue may
    // hold and the bytes in all; when it cannot fit, why (ok is then false).
    std::uint32_t queued = 1;
    std::uint64_t memory = 0;
    std::string refusal;
};

struct DemuxReaderOptions {
    bool hardware = true;  // VA-API where there is a render node
    bool p010 = true;      // the renderer samples 16-bit planes
    std::uint32_t threads = 0;  // at most; 0: the available cores
    // What the video's pictures may hold (the decoder, the frames queued and the one on screen); 0:
    // what a shell player is charged (kShellPlayerBytes).
    std::uint64_t room = 0;
};

class DemuxReader {
public:
    struct Feed {
        std::function<void(double anchor_secs, std::uint64_t epoch)> on_first_frame;
        std::function<void(std::uint64_t epoch)> on_end;  // the stream ended in this seek epoch
        std::function<void()> on_error;                       // a read error
        std::function<void(std::string)> on_display_failure;  // the decoder gave up (once)
    };

    DemuxReader(std::shared_ptr<TaskQueue> queue, TaskQueue& main, DemuxReaderOptions options = {});
    ~DemuxReader();
    DemuxReader(const DemuxReader&) = delete;
    DemuxReader& operator=(const DemuxReader&) = delete;

    // Takes the handle `opener` gives (on the queue) and opens the decoder; `then` gets ok false when
    // either failed.
    void open(std::function<DemuxHandle()> opener, std::function<void(DemuxOpen)> then);
    // Positions the demuxer before feeding starts; the first feed then anchors at `seconds`.
    void seek_before_start(double seconds);
    // Starts epoch 0 into `frames`.
    void start_feeding(std::shared_ptr<SampleFrameQueue> frames, Feed feed);
    // Flushes, seeks and feeds epoch `epoch`; `then` gets whether the demuxer took the seek. With
    // `to_key_frame` no frame is held back: the epoch anchors at the key frame the demuxer lands on.
    void seek(double seconds, std::uint64_t epoch, bool to_key_frame, std::function<void(bool)> then);
    void seek(double seconds, std::uint64_t epoch, std::function<void(bool)> then) {
        seek(seconds, epoch, false, std::move(then));
    }
    // The frame queue has room again: feed when not already feeding.
    void wake();
    // Stops feeding for good; the handle stays until the reader goes.
    void stop();

    // What tests look at (read on the queue's thread or after it is idle).
    std::uint64_t frames_fed() const;
    std::uint64_t frames_withheld() const;

private:
    struct State;
    static void feed_loop(const std::shared_ptr<State>& s);
    static void arm(const std::shared_ptr<State>& s);
    static void end_of_stream(const std::shared_ptr<State>& s);

    std::shared_ptr<State> state_;
    std::shared_ptr<TaskQueue> queue_;
};

}  // namespace kz::playback
