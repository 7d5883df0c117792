#pragma once
// The engine's bookkeeping around its videos (owned by media/video_*.cpp): the producer threads of core
// sessions, the item a failed shell player hands to a core session, the remembered positions, the progress text and the diagnostics line's memory.
//
// Producer threads are never waited for on the main thread while the engine runs: a stopped session
// sets its cancel flag and the thread ends on its own; finished threads are joined as they are seen,
// the rest when the engine goes (after the sessions, so that every producer has been told to stop).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decode/fit_box.h"
#include "engine/media/active_video.h"
#include "source/cached_entry.h"
#include "source/item_source.h"

namespace kz::engine {

// Everything a producer thread needs: it owns these; the engine keeps nothing of them but the cell.
struct VideoProducerJob {
    VideoSessionId session = 0;
    source::SharedSource source;
    std::size_t item = 0;
    std::optional<std::filesystem::path> path;  // a file on disk; none for an archive entry
    // An archive entry's shared reader (media/archive_reads.h), opened on the thread; none when no
    // reader was given (the thread then opens one of its own).
    std::shared_ptr<source::CachedEntry> entry;
    std::string name;                           // the item's name
    std::optional<decode::FitBox> fit;
    bool planar = false;
    bool p010 = false;
    std::uint64_t frame_room = 0;  // what the video's pictures may hold in all (VideoProducerOptions)
    std::shared_ptr<VideoInputCell> video_input;
    ProducerEnds ends;
};

// The producer threads. Tests replace `start` to drive a session's producer side by hand.
class VideoProducers {
public:
    using StartFn = std::function<void(VideoProducerJob)>;

    VideoProducers() = default;
    VideoProducers(const VideoProducers&) = delete;
    VideoProducers& operator=(const VideoProducers&) = delete;
    ~VideoProducers() { join_all(); }

    void start(VideoProducerJob job);
    // Joins the threads that have finished.
    void reap();
    void join_all();
    std::size_t running() const { return threads_.size(); }

    StartFn start_fn;  // empty: an FFmpeg producer thread

private:
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Thread> threads_;
};

// The producer thread's body: reads an entry's bytes when the item has no path, then decodes.
void run_video_producer_job(VideoProducerJob job);

struct VideoControl {
    VideoProducers producers;
    std::optional<std::size_t> force_session_item;  // set by a recoverable failure of a shell player
    std::map<std::size_t, Duration> positions;       // where each item was left
    std::optional<std::string> progress_text;        // "1:15/1:02:05" of the displayed core session
    // The session diagnostics line: when it was last printed, for which session, at which drop count.
    std::optional<Instant> diag_at;
    VideoSessionId diag_session = 0;
    std::uint64_t diag_dropped = 0;
};

}  // namespace kz::engine
