// A subtitle file's bytes through the whole text road: decoding (marks, UTF-16, lossy UTF-8), the SRT or
// WebVTT parser (the first byte chooses), the same text as embedded cues, and the track build. The
// track must keep its promises: every cue has lines, none empty, no more or longer than a cue keeps, starts
// are in order, each cue ends after it starts, and the cues showing at a time do show then.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/utf8.h"
#include "engine/subtitle/cues.h"
#include "engine/subtitle/sidecar.h"

namespace {

void check(const kz::engine::CueTrack& track) {
    const auto cues = track.cues();
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const auto& c = cues[i];
        if (c.lines.empty() || c.end <= c.start || c.lines.size() > kz::engine::kMaxCueLines) std::abort();
        for (const auto& line : c.lines)
            if (line.empty() || !kz::is_utf8(line) || line.size() > kz::engine::kMaxLineBytes) std::abort();
        if (i > 0 && (cues[i - 1].start > c.start || (cues[i - 1].start == c.start && cues[i - 1].seq > c.seq)))
            std::abort();
    }
    for (const auto& c : cues.first(std::min<std::size_t>(cues.size(), 8)))
        for (auto t : {c.start, c.end - std::chrono::nanoseconds(1)})
            for (const auto* active : track.active_at(t))
                if (active->start > t || active->end <= t) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::string text = kz::engine::sidecar::decode_sidecar_text(bytes);
    if (!kz::is_utf8(text)) std::abort();
    const char* format = data[0] & 1 ? "webvtt" : "subrip";
    auto parsed = kz::engine::cues::parse_cues(text, format);
    for (std::size_t i = 0; i < parsed.size(); ++i)
        if (parsed[i].seq != i) std::abort();
    kz::engine::CueTrack track = kz::engine::CueTrack::from_cues(std::move(parsed));
    check(track);

    // The same text as two embedded cues, added in a second batch.
    std::vector<kz::decode::ffmpeg::TextCue> embedded = {
        {text, std::chrono::milliseconds(data[0]), std::chrono::nanoseconds(0)},
        {text, std::chrono::milliseconds(0), std::chrono::milliseconds(data[0] * 10)},
    };
    kz::engine::CueTrack::extend(track, kz::engine::cues::text_cues_to_cues(std::move(embedded), track.size()));
    check(track);
    return 0;
}
