#pragma once
// Subtitles carried inside a video container, as timed text: one decoded FFmpeg subtitle (with the packet
// it came from and the stream's time base) becomes zero or more cues on the video's timeline. Plain-text
// and ASS rectangles give text; bitmap rectangles are skipped. A text packet that is not UTF-8 is read as
// windows-1252 (FFmpeg would drop it whole). An ASS event line is reduced to its
// dialogue text with the line-break and hard-space escapes resolved; override blocks are left as they are.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/ffmpeg/stream_facts.h"

struct AVSubtitle;
struct AVPacket;

namespace kz::decode::ffmpeg {

class FfInput;

struct TextCue {
    std::string text;                   // UTF-8 (invalid bytes replaced by U+FFFD), line breaks as '\n'
    std::chrono::nanoseconds start{0};  // from the start of the video
    std::chrono::nanoseconds end{0};
    bool operator==(const TextCue&) const = default;
};

namespace cues {

// A timestamp in a time base as time: zero for timestamps of 0 or less, a zero denominator, negative or NaN
// results and values too large to hold.
std::chrono::nanoseconds ts_to_duration(std::int64_t ts, TimeBase time_base);

// The cues of one decoded subtitle, all sharing its start and end. The caller frees the subtitle.
std::vector<TextCue> collect_cues(const AVSubtitle& subtitle, const AVPacket& packet, TimeBase time_base);

// The index of the input's first subtitle stream, or none.
std::optional<std::uint64_t> first_subtitle_stream(const FfInput& input);

// Reads subtitle stream `index` of an open input to its end, each read under `read_deadline`, and hands
// the cues of every decoded subtitle to `take`, which answers false to stop. True at the end of the
// file; false when `take` stopped it, for a stream that is not a subtitle stream or has no decoder, on a
// read error, or once the input's cancel flag rises.
[[nodiscard]] bool read_text_stream(FfInput& input, std::uint64_t index, std::chrono::nanoseconds read_deadline,
                                    const std::function<bool(std::vector<TextCue>)>& take);

}  // namespace cues

namespace text_cue {

// The dialogue text of one ASS event line: an optional "Dialogue:" prefix and the eight fields before the
// text dropped, \N and \n as line breaks, \h as U+00A0.
std::string ass_event_text(std::string_view line);

}  // namespace text_cue

}  // namespace kz::decode::ffmpeg
