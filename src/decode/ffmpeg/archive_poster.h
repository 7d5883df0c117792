#pragma once
// The poster and the facts of a video held in memory (an archive entry), for the shell to hand to the
// core: the frame at 0.5 s, 2.0 s or 5.0 s, the first of them brighter than 0.1, else the last dark one
// that converted; and the video codec's four-character name, frame rate, duration and sound.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg::archive_poster {

inline constexpr double kPosterTimes[] = {0.5, 2.0, 5.0};
inline constexpr double kBrightEnough = 0.1;

// A frame: RGBA8 rows top to bottom, width * 4 bytes each.
struct Candidate {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The mean of (r + g + b) / 3 / 255 over every eighth pixel (byte offsets 0, 32, 64, ...) whose three
// colour bytes lie in the buffer; 0 for fewer than 3 bytes.
double brightness(std::span<const std::uint8_t> rgba);

// Asks `frame_at` for each poster time in order: the first bright frame, else the last one given.
std::optional<Candidate> choose(const std::function<std::optional<Candidate>(double seconds)>& frame_at);

struct Facts {
    std::string codec;            // "H.264", "HEVC", ... as the on-disk details name it; "Video" when unknown
    std::uint32_t fps_milli = 0;  // frames per second x 1000, rounded; 0 unknown
    std::int64_t duration_ms = -1;  // truncated; -1 unknown
    bool has_audio = false;
    std::uint32_t width = 0;   // the picture as shown: coded width stretched by the sample aspect, turned
    std::uint32_t height = 0;  // by the rotation (as the poster of a clip on disk gives it); 0 unknown
};

// The four characters of a container's codec tag, which FFmpeg keeps least significant byte first
// (MKTAG('h','v','c','1') names "hvc1"); empty for a zero tag.
std::string fourcc_name(std::uint32_t codec_tag);
// Rounded thousandths of a frame rate (negative, NaN: 0).
std::uint32_t fps_milli(double fps);
// Milliseconds of a duration in seconds, truncated; -1 when not positive or not finite.
std::int64_t duration_ms(double seconds);

// The poster of the bytes, at most `max_edge` on its longer side (upright; never enlarged). None when no
// poster time gives a frame.
std::optional<Candidate> make_poster(const VideoInput& input, std::uint32_t max_edge);

// The facts of the bytes' main video stream; none without one.
std::optional<Facts> probe_facts(const VideoInput& input);

}  // namespace kz::decode::ffmpeg::archive_poster
