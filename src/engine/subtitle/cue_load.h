#pragma once
// The cue load thread: reads the cues of one subtitle track and sends them to the subtitle engine in
// batches, so that the first subtitles of a long film show while the rest of the file is still read. An
// embedded text stream is read through FFmpeg from the item's file, or from an archive entry in pieces;
// a sidecar file through the item source. The thread owns everything it uses and shares only the channel's sending end and the cancel
// flag with the engine; it ends by dropping the sender, which tells the engine the load is complete.
// SRT and WebVTT sidecars are parsed here; the other sidecar formats (ASS, SSA, MicroDVD, SAMI) are read
// by FFmpeg from their bytes, as the same formats inside a container are. A sidecar that cannot be read
// or holds no cue says why on the failure channel before the load ends, so that the engine never shows
// it as chosen while it shows nothing. An embedded stream that fails ends early, silently, and the engine
// keeps what was sent.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "decode/ffmpeg/text_cue.h"
#include "decode/ffmpeg/track_catalog.h"
#include "engine/subtitle/cues.h"
#include "source/item_source.h"

namespace kz::decode::ffmpeg {
class FfInput;
}

namespace kz::engine::cue_load {

using CueBatch = std::vector<SubtitleCue>;

inline constexpr std::size_t kBatchCues = 32;
// A batch is due once it is older than this.
inline constexpr std::chrono::nanoseconds kBatchAge{99'999'999};
inline constexpr std::chrono::seconds kReadDeadline{10};
// A load ends once this many cues have been sent.
inline constexpr std::uint64_t kMaxCues = 50'000;

// Everything one load needs, moved into its thread.
struct LoadJob {
    Sender<CueBatch> tx;
    Sender<std::string> failed;                 // why a sidecar gave no cues; sent before `tx` closes
    std::string codec;                          // picks the sidecar parser
    std::optional<std::filesystem::path> path;  // the item's file; none for archive entries
    decode::ffmpeg::TrackLocator locator;
    source::SharedSource source;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::size_t item = 0;
    bool forced = false;  // the track's forced flag, given to every cue
};

// The thread body: dispatches on the locator. Never throws.
void run(LoadJob job);

using Clock = std::chrono::steady_clock::time_point (*)();

// The batches of a stream load: decoded text cues gather until 32 are pending or the batch is older than
// 100 ms, then go out as one batch of SubtitleCues numbered on from the cues sent before.
class StreamBatcher {
public:
    StreamBatcher(Sender<CueBatch> tx, bool forced, Clock now = &std::chrono::steady_clock::now);

    // Adds the cues of one decoded subtitle and sends the batch when it is due. False when the load should
    // end: the engine dropped it, or 50,000 cues have been sent.
    [[nodiscard]] bool add(std::vector<decode::ffmpeg::TextCue> cues);
    // End of file: sends what is pending.
    void finish();
    std::uint64_t total() const { return total_; }

private:
    bool flush();

    Sender<CueBatch> tx_;
    Clock now_;
    std::vector<decode::ffmpeg::TextCue> pending_;
    std::chrono::steady_clock::time_point batch_start_;
    std::uint64_t produced_ = 0;
    std::uint64_t total_ = 0;
    bool forced_ = false;
};

// A sidecar's text (already UTF-8) read by FFmpeg as a subtitle file named `name`: the cues of its first
// subtitle stream go to the batcher. The reason when nothing could be read: the file is no subtitle file
// FFmpeg knows, or it holds no cue.
std::optional<std::string> read_with_ffmpeg(std::string_view name, std::string text, StreamBatcher& batcher,
                                            std::shared_ptr<std::atomic<bool>> cancel);

// Reads stream `index` of an open input to its end, or until the batcher says stop, a read fails or the
// input's cancel flag rises. Each read runs under the 10 s deadline.
void read_stream(decode::ffmpeg::FfInput& input, std::uint64_t index, StreamBatcher& batcher);

}  // namespace kz::engine::cue_load
