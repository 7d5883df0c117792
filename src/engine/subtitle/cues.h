#pragma once
// Timed subtitle text: the SRT and WebVTT parser, the conversion of a video's embedded text cues, and
// the cue track that the subtitle engine keeps for one subtitle track. A track's cues are repaired
// (mis-decoded text, see mojibake.h), sorted by start and then source order, and every cue has at least
// one line and ends after it starts. Nothing here keeps state between calls; parsing runs on a loader
// thread, building and asking a track on the main thread.
//
// Times are durations from the start of the media; parsed timestamps are whole milliseconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/ffmpeg/text_cue.h"

namespace kz::engine {

// What one cue keeps: no screen shows more lines than these or longer ones, so a cue of ten million lines
// costs no more than this.
inline constexpr std::size_t kMaxCueLines = 32;
inline constexpr std::size_t kMaxLineBytes = 2048;

// One timed cue.
struct SubtitleCue {
    std::vector<std::string> lines;  // display lines, markup removed, at most kMaxCueLines of at most
                                     // kMaxLineBytes each; none empty once in a track
    std::chrono::nanoseconds start{0};
    std::chrono::nanoseconds end{0};
    std::uint64_t seq = 0;  // position in its source; the second sort key
    bool forced = false;    // from a forced track; set by the loader
    bool operator==(const SubtitleCue&) const = default;
};

// The sorted cues of one subtitle track.
class CueTrack {
public:
    CueTrack() = default;

    // Repairs every line, drops cues without lines, sorts stably by (start, seq) and gives each cue whose
    // end is not after its start an end: the next later start within 5 s, else 5 s, and at least 200 ms.
    static CueTrack from_cues(std::vector<SubtitleCue> cues);
    // Adds a batch: the track becomes what from_cues of its cues followed by the batch gives (an end fixed
    // before stays), at the cost of the batch and the cues after its first one. An empty batch changes nothing.
    static void extend(CueTrack& track, std::vector<SubtitleCue> cues);

    // The cues showing at `t` (start <= t < end), in track order, as pointers into the track; valid until
    // the track changes.
    std::vector<const SubtitleCue*> active_at(std::chrono::nanoseconds t) const;

    std::span<const SubtitleCue> cues() const { return cues_; }
    std::size_t size() const { return cues_.size(); }
    bool empty() const { return cues_.empty(); }

private:
    std::vector<SubtitleCue> cues_;
};

namespace cues {

// The cues of a subtitle file's text. `format` is the sidecar's codec name: exactly "srt" or "subrip"
// reads SRT, exactly "webvtt" reads WebVTT; anything else gives no cues.
std::vector<SubtitleCue> parse_cues(std::string_view text, std::string_view format);

// The SRT or WebVTT block parser, in source order. Line ends may be LF, CRLF or CR; an empty line ends a
// block; the first line holding "-->" times it. A block whose start does not parse is skipped; an end that
// does not parse is zero (the track build gives it one). WebVTT header, NOTE, STYLE and REGION blocks are
// skipped. A cue keeps its first kMaxCueLines lines that are not empty, each cut to kMaxLineBytes.
std::vector<SubtitleCue> parse_blocks(std::string_view text, bool webvtt);

// One cue per text cue, in order, numbered on from `first_seq`; lines split at LF (a CR before it
// dropped) and stripped of markup, empty ones dropped, as many and as long as a cue keeps. A cue left
// without lines is still returned.
std::vector<SubtitleCue> text_cues_to_cues(std::vector<decode::ffmpeg::TextCue> text_cues, std::uint64_t first_seq);

// The display text of one line: tags (<...>) and override blocks ({\...}) removed, the drawing commands
// of a {\p1}..{\p0} span removed, the entities &amp; &lt; &gt; &quot; &apos; &nbsp; &#39; &#160; decoded,
// white space trimmed.
std::string strip_markup(std::string_view line);

// The line cut to at most `n` bytes, not inside a UTF-8 sequence.
std::string cut_line(std::string line, std::size_t n = kMaxLineBytes);

// "[[hh:]mm:]ss[,.fff]" with fields of any length: 00:01:02,345, 1:02.5, 62, "0 : 1 : 2,3". None when it
// does not parse or is too large to hold (over about 292 years).
std::optional<std::chrono::nanoseconds> parse_timestamp(std::string_view text);

}  // namespace cues

}  // namespace kz::engine
