// The producer threads of core video sessions: started one per session, joined once finished.
//
// A producer works ahead of the picture by as many frames as its session's queue holds (half a second
// of 60 fps video), while each frame of the window has one refresh to be made in: the GUI thread's
// tick and paint, and with software GL the rasteriser's threads that the swap waits for. When the
// cores are short, a producer at the same priority takes its turns from the window's frame, the
// refresh comes late and the engine passes over a frame it had in hand all along. So the producer
// runs below the rest of the process, and so do the decoder threads it starts (they begin at its
// level); with the cores free it runs as fast as before.

#include <cstdio>
#include <exception>
#include <system_error>

#include "common/spawn.h"
#include "common/thread_priority.h"
#include "common/trace.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "engine/media/video_control.h"

namespace kz::engine {
namespace {

// Nice levels below the thread that starts the producer.
constexpr int kProducerLevelsBelow = 10;

}  // namespace

void run_video_producer_job(VideoProducerJob job) {
    using decode::ffmpeg::VideoInput;
    if (auto ready = decode::ffmpeg::ff_available(); !ready) {
        (void)job.ends.events.send({decode::ffmpeg::VideoProducerEvent::Failed{ready.error(), job.session}});
        return;
    }
    decode::ffmpeg::ff_init();
    std::optional<VideoInput> input;
    if (job.path) {
        input = VideoInput::from_path(*job.path);
    } else {
        // Read in pieces through the entry's shared reader, never whole; a read that fails says so first.
        if (!job.entry) job.entry = source::CachedEntry::deferred(job.source, job.item);
        if (auto warmed = job.entry->warm(); !warmed) {
            (void)job.ends.events.send({decode::ffmpeg::VideoProducerEvent::Failed{
                "couldn't read the video from the archive: " + warmed.error().message, job.session}});
            return;
        }
        input = VideoInput::from_reader(job.name, job.entry);
        (void)job.video_input->set(*input);
    }
    decode::ffmpeg::VideoProducerOptions options;
    options.fit = job.fit;
    options.planar = job.planar;
    options.p010 = job.p010;
    options.frame_room = job.frame_room;
    decode::ffmpeg::run_ff_video_producer(*input, job.session, 0, std::move(job.ends.events),
                                          std::move(job.ends.commands), std::move(job.ends.cancel), options);
}

void VideoProducers::start(VideoProducerJob job) {
    reap();
    if (start_fn) return start_fn(std::move(job));
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto body = [job = std::move(job), done]() mutable {
        (void)lower_this_thread_priority(kProducerLevelsBelow);  // where it cannot, it plays as before
        // Nothing may leave the thread: an allocation failure ends this video only, and its session
        // sees the producer gone.
        try {
            run_video_producer_job(std::move(job));
        } catch (const std::exception& e) {
            tracef("[kz-video] producer stopped: %s\n", e.what());
        } catch (...) {
            tracef("[kz-video] producer stopped\n");
        }
        done->store(true);
    };
    threads_.reserve(threads_.size() + 1);  // the push below must not throw with a thread running
    // Without a thread the job's ends go with the body, and the session fails as its producer vanished.
    if (auto thread = kz::spawn(std::move(body))) threads_.push_back(Thread{std::move(*thread), std::move(done)});
}

void VideoProducers::reap() {
    std::erase_if(threads_, [](Thread& t) {
        if (!t.done->load()) return false;
        t.thread.join();
        return true;
    });
}

void VideoProducers::join_all() {
    for (auto& t : threads_) t.thread.join();
    threads_.clear();
}

}  // namespace kz::engine
