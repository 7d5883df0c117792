// CoreModel::generate_archive_poster: the poster frame and the facts of a video inside an archive,
// read through the entry's shared reader the core hands over, on two worker threads. Every request is
// answered: with 0 x 0 when there was no reader or no frame, which frees the core's slot for it. The
// answers are posted to the GUI thread and dropped there when the model is gone.

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "common/spawn.h"
#include "common/trace.h"
#include "decode/ffmpeg/archive_poster.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "shell/catch_exception.h"
#include "shell/core_model.h"

namespace kz::shell {

void CoreModel::generate_archive_poster(std::uint64_t request_id, std::uint64_t item, const std::string& name,
                                        std::uint32_t max_edge) {
    namespace ap = decode::ffmpeg::archive_poster;
    auto entry = core_->take_pending_poster_entry(request_id);
    if (!entry) {
        core_->video_poster_ready(request_id, item, 0, 0, {});
        return;
    }
    if (auto ready = decode::ffmpeg::ff_available(); !ready) {
        tracef("archive video poster failed: %s\n", ready.error().c_str());
        core_->video_poster_ready(request_id, item, 0, 0, {});
        return;
    }
    const auto input = decode::ffmpeg::VideoInput::from_reader(name, std::move(entry));
    const std::weak_ptr<bool> alive = alive_;
    CoreModel* self = this;
    // Runs on the GUI thread while the model lives.
    auto post = [alive, self](std::function<void(CoreModel&)> report) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, self, report = std::move(report)] {
                if (alive.expired()) return;
                report(*self);
                self->wake();
            },
            Qt::QueuedConnection);
    };
    auto start = [](std::function<void()> job) { return kz::spawn_detached(std::move(job)); };
    const bool poster_started = start([input, max_edge, request_id, item, post] {
        std::optional<ap::Candidate> poster;
        // Nothing leaves the thread: a throw is no poster.
        if (kz_catch_exception([&] { poster = ap::make_poster(input, max_edge); })) poster.reset();
        auto shared = std::make_shared<std::optional<ap::Candidate>>(std::move(poster));
        post([shared, request_id, item](CoreModel& m) {
            const auto& p = *shared;
            if (p)
                m.core().video_poster_ready(request_id, item, p->width, p->height, p->rgba);
            else
                m.core().video_poster_ready(request_id, item, 0, 0, {});
        });
    });
    if (!poster_started) core_->video_poster_ready(request_id, item, 0, 0, {});
    start([input, item, post] {
        std::optional<ap::Facts> facts;
        if (kz_catch_exception([&] { facts = ap::probe_facts(input); })) facts.reset();
        if (!facts) return;  // no readable video track: no facts
        post([facts = *facts, item](CoreModel& m) {
            m.core().archive_video_meta_ready(item, facts.codec, facts.fps_milli, facts.duration_ms, facts.has_audio,
                                              facts.width, facts.height);
        });
    });
}

}  // namespace kz::shell
