#pragma once
// The facts of a video's main picture stream that every FFmpeg user starts from: which stream it is
// (cover art never counts), its time base, duration, frame rate, coded size, clockwise display rotation
// and whether the container also has sound; plus the small sizing and HDR-metadata helpers of the
// frame producer.
//
// Missing metadata is never an error: absent start time and duration, frame rate 0, aspect 1, rotation 0.
// Durations are nanoseconds; values beyond what that holds (absurd time bases) count as absent or zero.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kz::decode::ffmpeg {

class FfInput;

// A stream time base as FFmpeg gives it.
struct TimeBase {
    std::int32_t num = 0;
    std::int32_t den = 1;
    bool operator==(const TimeBase&) const = default;
};

// Seconds to whole nanoseconds (nearest); none for NaN, infinities, negative values and values too large
// for the duration type.
std::optional<std::chrono::nanoseconds> seconds_to_duration(double seconds);

struct VideoFacts {
    std::optional<std::int64_t> start_time;  // time-base units; none when FFmpeg has no value
    std::optional<std::chrono::nanoseconds> duration;
    std::string_view codec;  // display label, always a static string ("H.264", "Video", ...)
    std::uint32_t stream_index = 0;
    double sample_aspect = 1.0;
    double frame_rate = 0.0;  // average frames per second; 0 when unknown
    TimeBase time_base;
    std::uint32_t width = 0;  // coded size
    std::uint32_t height = 0;
    std::uint32_t rotation = 0;  // clockwise degrees, 0..359
    bool has_audio = false;

    // A timestamp in the stream's time base as time from the stream's origin; zero for timestamps below 1,
    // unusable time bases and values too large to hold.
    std::chrono::nanoseconds pts_to_duration(std::int64_t pts) const;
};

struct Dims {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Dims&) const = default;
};

namespace probe {

// The main picture stream's facts, or "no video stream".
[[nodiscard]] std::expected<VideoFacts, std::string> video_facts(const FfInput& input);

// How long the main picture stream plays, from its start time to its last picture's end: the facts'
// duration, except where FFmpeg estimated it from the timestamps near the end of an MPEG program or
// transport stream. There a stream whose packets seldom carry a timestamp (small pictures, several to a
// PES packet, as a cut program stream has them) comes out short, by seconds or by nearly all of it. When
// the container's data runs on more than two frames past the stream's estimate, the stream's last stretch
// is read once, each packet without a timestamp counted one frame after the one before, and the end found
// (never more than a second past the container's) replaces the estimate. The input is then back at the
// start of its data. Reading stops at a cancel, after 5 s, or after 64 MiB of packets.
std::optional<std::chrono::nanoseconds> played_duration(FfInput& input, const VideoFacts& facts);

// The display label of an FFmpeg codec id (an AVCodecID).
std::string_view codec_label(int codec_id);

// A counter-clockwise display-matrix angle as a clockwise rotation in 0..359; NaN gives 0.
std::uint32_t rotation_from_angle(double ccw_degrees);

// The output size of a source fitted into a box: never enlarged, each side at least 2 and even. A source
// side of 0 gives the box (each side at least 2).
Dims fit_dims(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t box_width,
              std::uint32_t box_height);

}  // namespace probe

namespace color {

struct HdrNits {
    std::optional<std::uint32_t> max_content_light;  // MaxCLL, cd/m²
    std::optional<double> mastering_max_luminance;   // cd/m²
};

// The stream's content light level and mastering display peak, when it carries them.
HdrNits hdr_metadata_nits(const FfInput& input, std::uint32_t stream_index);

}  // namespace color

}  // namespace kz::decode::ffmpeg
