#include "engine/subtitle/cue_load.h"

#include <utility>
#include <variant>

#include "common/utf8.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "engine/subtitle/sidecar.h"

namespace kz::engine::cue_load {
namespace {

namespace ff = decode::ffmpeg;

void stream_load(LoadJob& job, std::uint64_t index) {
    if (!job.path) return;  // an archive entry: FFmpeg reads files only
    if (!ff::ff_available()) return;
    ff::ff_init();
    auto input = ff::FfInput::open(ff::VideoInput::from_path(*job.path));
    if (!input) return;
    input->set_cancel(job.cancel);
    StreamBatcher batcher(std::move(job.tx), job.forced);
    read_stream(*input, index, batcher);
}

void sidecar_load(LoadJob& job, const ff::SidecarOrigin& origin) {
    std::string name;
    if (const auto* p = std::get_if<ff::SidecarOrigin::Path>(&origin.where)) {
        if (!p->path.has_filename()) return;
        name = p->path.filename().native();
        if (!is_utf8(name)) return;
    } else {
        name = std::get<ff::SidecarOrigin::ArchiveEntry>(origin.where).entry;
    }
    if (!job.source) return;
    const auto bytes = job.source->sibling_bytes(job.item, name);
    if (!bytes) return;
    CueBatch cues = cues::parse_cues(sidecar::decode_sidecar_text(*bytes), job.codec);
    for (SubtitleCue& cue : cues) cue.forced = job.forced;
    (void)job.tx.send(std::move(cues));
}

}  // namespace

void run(LoadJob job) {
    try {
        std::visit(
            [&](const auto& where) {
                using T = std::decay_t<decltype(where)>;
                if constexpr (std::is_same_v<T, ff::TrackLocator::FfStream>) stream_load(job, where.index);
                if constexpr (std::is_same_v<T, ff::TrackLocator::Sidecar>) sidecar_load(job, where.origin);
                // MfStream and AvOption tracks are the platform player's: nothing to read here.
            },
            job.locator.where);
    } catch (...) {
        // Out of memory or no thread resources deeper down: the load ends with what it sent.
    }
}

StreamBatcher::StreamBatcher(Sender<CueBatch> tx, bool forced, Clock now)
    : tx_(std::move(tx)), now_(now), batch_start_(now()), forced_(forced) {}

bool StreamBatcher::add(std::vector<ff::TextCue> cues) {
    if (cues.empty()) return true;
    pending_.insert(pending_.end(), std::make_move_iterator(cues.begin()), std::make_move_iterator(cues.end()));
    if (pending_.size() < kBatchCues && now_() - batch_start_ <= kBatchAge) return true;
    return flush();
}

void StreamBatcher::finish() {
    if (!pending_.empty()) (void)flush();
}

bool StreamBatcher::flush() {
    const std::size_t count = pending_.size();
    CueBatch batch = cues::text_cues_to_cues(std::exchange(pending_, {}), produced_);
    produced_ += batch.size();
    for (SubtitleCue& cue : batch) cue.forced = forced_;
    if (!tx_.send(std::move(batch))) return false;
    batch_start_ = now_();
    total_ += count;
    return total_ < kMaxCues;
}

void read_stream(ff::FfInput& input, std::uint64_t index, StreamBatcher& batcher) {
    const auto take = [&](std::vector<ff::TextCue> cues) { return batcher.add(std::move(cues)); };
    if (ff::cues::read_text_stream(input, index, kReadDeadline, take)) batcher.finish();
}

}  // namespace kz::engine::cue_load
