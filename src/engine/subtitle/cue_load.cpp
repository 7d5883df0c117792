/*
 * Loads one subtitle track and sends its cues over a channel, in batches for a stream and in one
 * piece for a sidecar parsed here. The track's locator decides the route: a stream inside the
 * video goes through FFmpeg, while a sidecar file is fetched through the source, decoded to text
 * and then parsed here or handed to FFmpeg. Both FFmpeg routes meet in read_stream, which feeds a
 * StreamBatcher. Sidecar problems are reported on a second channel; a stream that cannot be opened
 * just ends the load without cues.
 */
#include "engine/subtitle/cue_load.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/utf8.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/ff_plugin.h"
#include "engine/subtitle/sidecar.h"
#include "source/cached_entry.h"

namespace kz::engine::cue_load {
namespace {

namespace ff = decode::ffmpeg;

void stream_load(LoadJob& job, std::uint64_t index) {
    if (!ff::ff_available()) return;
    ff::ff_init();
    std::optional<ff::VideoInput> from;
    if (job.path) {
        from = ff::VideoInput::from_path(*job.path);
    } else {
        // An archive entry: read in pieces through a small cache of the load's own, never whole; the
        // load's cancel stops the reads.
        if (!job.source || job.item >= job.source->len()) return;
        // At most eight blocks of 256 KiB are held, 2 MiB in all. The reader gets a bare pointer
        // to the cancel flag, which the job keeps alive until after the input is gone.
        from = ff::VideoInput::from_reader(
            std::string(job.source->name(job.item)),
            source::CachedEntry::deferred(job.source, job.item, {.block_bytes = 256u << 10, .max_blocks = 8, .cancel = job.cancel.get()}));
    }
    auto input = ff::FfInput::open(*from);
    if (!input) return;
    input->set_cancel(job.cancel);
    // The batcher takes over the sending end, so job.tx must not be used after this.
    StreamBatcher batcher(std::move(job.tx), job.forced);
    read_stream(*input, index, batcher);
}

// The sidecar formats parsed here; FFmpeg reads the others.
bool parsed_here(std::string_view codec) { return codec == "subrip" || codec == "srt" || codec == "webvtt"; }

std::string in_quotes(std::string_view name) { return "\u201c" + utf8_lossy(name) + "\u201d"; }

void sidecar_load(LoadJob& job, const ff::SidecarOrigin& origin) {
    std::string name;
    // Just the file name is kept from a path, because the bytes are then looked up beside the item
    // through its source.
    if (const auto* p = std::get_if<ff::SidecarOrigin::Path>(&origin.where)) {
        name = p->path.filename().native();
    } else {
        name = std::get<ff::SidecarOrigin::ArchiveEntry>(origin.where).entry;
    }
    // Sent while the batch channel is still open, so the engine has it when it sees the load end.
    const auto fail = [&](std::string why) { (void)job.failed.send("Can\u2019t show " + in_quotes(name) + ": " + why); };
    if (name.empty() || !is_utf8(name)) return fail("its name is not readable text");
    if (!job.source) return fail("its folder is gone");
    const auto bytes = job.source->sibling_bytes(job.item, name);
    if (!bytes) return fail(bytes.error().to_string());
    std::string text = sidecar::decode_sidecar_text(*bytes);
    if (!parsed_here(job.codec)) {
        StreamBatcher batcher(std::move(job.tx), job.forced);
        // The batcher still holds the sending end while fail runs, so the reason goes out before
        // the channel closes.
        if (auto why = read_with_ffmpeg(name, std::move(text), batcher, job.cancel)) fail(std::move(*why));
        return;
    }
    CueBatch cues = cues::parse_cues(text, job.codec);
    // Cues without lines show nothing, so a file holding none but those counts as empty, as does
    // one with no cues at all.
    if (std::ranges::none_of(cues, [](const SubtitleCue& c) { return !c.lines.empty(); }))
        return fail("no subtitles found in it");
    for (SubtitleCue& cue : cues) cue.forced = job.forced;
    (void)job.tx.send(std::move(cues));
}

}  // namespace

// Takes the job by value so that its sending ends are destroyed on return, which is how the
// receiver learns that the load is over.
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

// Returns false when reading should stop. Cues are held until there are kBatchCues of them or the
// batch is older than kBatchAge; the age is looked at only when new cues arrive, so a quiet
// stretch sends nothing by itself.
bool StreamBatcher::add(std::vector<ff::TextCue> cues) {
    if (cues.empty()) return true;
    pending_.insert(pending_.end(), std::make_move_iterator(cues.begin()), std::make_move_iterator(cues.end()));
    if (pending_.size() < kBatchCues && now_() - batch_start_ <= kBatchAge) return true;
    return flush();
}

// Sends what is left below the batch size. Without this call after the last add, those cues would
// be lost.
void StreamBatcher::finish() {
    if (!pending_.empty()) (void)flush();
}

bool StreamBatcher::flush() {
    const std::size_t count = pending_.size();
    // The exchange leaves the pending list empty for the next batch. produced_ counts converted
    // cues and total_ the text cues taken in, since the two numbers need not agree.
    CueBatch batch = cues::text_cues_to_cues(std::exchange(pending_, {}), produced_);
    produced_ += batch.size();
    for (SubtitleCue& cue : batch) cue.forced = forced_;
    if (!tx_.send(std::move(batch))) return false;
    batch_start_ = now_();
    total_ += count;
    // The batch that reaches the limit has already been sent; false only stops further reading.
    return total_ < kMaxCues;
}

// Returns the reason for a failure, or nothing on success. Cues go out through the batcher along
// the way, so the return value does not carry them.
std::optional<std::string> read_with_ffmpeg(std::string_view name, std::string text, StreamBatcher& batcher,
                                            std::shared_ptr<std::atomic<bool>> cancel) {
    if (!ff::ff_available()) return "the video plugin is missing";
    ff::ff_init();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    text = {};
    auto input = ff::FfInput::open(ff::VideoInput::from_bytes(std::string(name), std::move(bytes)));
    if (!input) return "not a subtitle file this viewer can read";
    input->set_cancel(std::move(cancel));
    const auto index = ff::cues::first_subtitle_stream(*input);
    if (!index) return "not a subtitle file this viewer can read";
    read_stream(*input, *index, batcher);
    // The total counts cues already sent, so it is tested after the read has flushed its rest. A
    // cancelled load may well have none and is not reported as an empty file.
    if (batcher.total() == 0 && !input->cancelled()) return "no subtitles found in it";
    return std::nullopt;
}

void read_stream(ff::FfInput& input, std::uint64_t index, StreamBatcher& batcher) {
    const auto take = [&](std::vector<ff::TextCue> cues) { return batcher.add(std::move(cues)); };
    // The batcher's answer goes back to the reader as its signal to carry on or stop. The rest is
    // flushed only if the read reports success.
    if (ff::cues::read_text_stream(input, index, kReadDeadline, take)) batcher.finish();
}

}  // namespace kz::engine::cue_load
