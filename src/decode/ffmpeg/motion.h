#pragma once
// Motion photos and the file player's view of a movie.
//
// The motion reader decodes a movie frame by frame into RGBA8 (fitted to a long-side limit, turned by the
// display matrix) and hands each frame to a sink as a MotionChunk, so playback can start after the first
// frame; decode_live_motion collects the same stream into a whole Animation and checks the chunk protocol.
// The reader reads any container FFmpeg opens.
//
// The probes answer as the file player sees a movie: size, rotation, frame rate, codec, duration and
// sound, and the audio and subtitle tracks it can switch. They answer only for the containers the file
// player plays (MP4, QuickTime, AVI, 3GP, and files with no or an unknown extension); the others (MKV,
// WebM, WMV, MPEG, AVCHD) play in a core session, so the probes refuse them with a short text and callers
// fall back to the FFmpeg probes.
//
// Chunk protocol: at most one Header, then Frames of the header's size, then exactly one terminal chunk
// (Done after at least one Frame, or Failed at any point). A stream ended by cancellation has no terminal
// chunk. The reader runs on the caller's thread and calls the sink synchronously there; the cancel flag
// may be raised from any thread and is read before the reader starts and before each frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "decode/animation/animation.h"
#include "decode/color_transform.h"
#include "decode/decode_error.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/media_details.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/track_catalog.h"
#include "decode/pixel_buffer.h"

namespace kz::decode::ffmpeg::motion {

// The format label of every motion stream.
inline constexpr std::string_view kMotionLabel = "Motion photo";
// At most this many frames, and this many bytes of frame pixels, are sent; past either the stream ends
// truncated.
inline constexpr std::size_t kMaxMotionFrames = 600;
inline constexpr std::uint64_t kMaxMotionBytes = 1'610'612'736;

struct MotionChunk {
    struct Header {
        std::string_view format;  // kMotionLabel
        std::uint32_t width = 0;  // of every frame, after the limit and the rotation
        std::uint32_t height = 0;
        ColorTransform color;
    };
    struct Frame {
        PixelBuffer pixels;  // RGBA8, straight alpha
        std::chrono::nanoseconds delay{0};
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct Done {
        std::uint32_t loop_count = 1;
        bool truncated = false;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Header, Frame, Done, Failed> value;
};

using MotionSink = std::function<void(MotionChunk)>;

// Streams the movie at `path` to `sink`. `max_edge` limits the longer side (0: no limit). Never fails
// otherwise than through the sink. `also_cancel`, when given, stops the stream like `cancel` (a caller's
// own stop flag beside a job's cancel flag).
void decode_live_motion_streaming(const std::filesystem::path& path, std::uint32_t max_edge,
                                  const std::atomic<bool>& cancel, const MotionSink& sink,
                                  const std::atomic<bool>* also_cancel = nullptr);
// The same for a video the user opened rather than a motion photo's movie: failures name the video.
void stream_video_frames(const std::filesystem::path& path, std::uint32_t max_edge, const std::atomic<bool>& cancel,
                         const MotionSink& sink, const std::atomic<bool>* also_cancel = nullptr);
// The same for any input (an archive entry in memory).
void stream_motion(const VideoInput& input, std::uint32_t max_edge, const std::atomic<bool>& cancel,
                   const MotionSink& sink, const std::atomic<bool>* also_cancel = nullptr);

// How long a frame stays: its duration in the stream's time base clamped to 1 ms .. 2 s, or `fallback` when
// the frame has no usable duration.
std::chrono::nanoseconds frame_delay(std::int64_t duration, TimeBase time_base, std::chrono::nanoseconds fallback);

// The sink state of decode_live_motion: the frames and the first protocol violation.
class MotionCollector {
public:
    void operator()(MotionChunk chunk);
    // The animation, or "motion photo stream contract violated: {}", a received failure, or "motion photo
    // stream ended without a terminal chunk".
    [[nodiscard]] DecodeResult<animation::Animation> finish() &&;

    const std::optional<std::string>& violation() const { return violation_; }

private:
    std::vector<animation::AnimFrame> frames_;
    std::optional<std::string> failure_;
    std::optional<MotionChunk::Done> done_;
    std::optional<MotionChunk::Header> header_;
    std::optional<std::string> violation_;
};

// The whole stream as an Animation of kind LivePhoto. Not cancellable.
[[nodiscard]] DecodeResult<animation::Animation> decode_live_motion(const std::filesystem::path& path,
                                                                    std::uint32_t max_edge);

// What the file player knows of a movie: the facts of a details probe without its tracks. The codec is
// "H.264", "HEVC", ... "Video"; the size is the coded size; the rotation is clockwise quarter turns in
// degrees, 0 for any other matrix; the colour is always the identity and there is never Dolby Vision.
struct PlatformFacts : VideoStreamDetails {
    bool hdr = false;  // a PQ or HLG transfer
};

// The file player's facts of a movie. Errors: "video path has an interior NUL", the refusal of a
// core-session container, the open errors, "the container has no video track".
[[nodiscard]] std::expected<PlatformFacts, std::string> probe_video_stream(const std::filesystem::path& path,
                                                                           const std::atomic<bool>* cancel = nullptr);

// The facts with the audio and subtitle tracks the file player switches. Track ids run from the audio set
// into the subtitle set. An audio track's locator is an AvOption whose bytes are the decimal digits of its
// FFmpeg stream index; a subtitle track's is its FfStream, since the subtitle engine draws them.
[[nodiscard]] DecodeResult<VideoDetailsProbe> probe_video_details(const std::filesystem::path& path,
                                                                  std::uint64_t owner);

// One track set of an opened movie: its audio streams (Audible) or subtitle streams (Legible). No stream
// of the kind gives an empty set with no total and state 3. `next_id` numbers the tracks; the locators
// found are appended to `locators`.
TrackSet catalog_from_asset(const FfInput& input, AvGroup group, std::uint64_t owner, std::uint64_t& next_id,
                            std::vector<std::pair<std::uint64_t, TrackLocator>>& locators);

// The codec name of a track from its four-character sample type (lower-cased and trimmed first); unknown
// types come back as they are.
std::string codec_name_from_subtype(std::string_view subtype, AvGroup group);
// The video codec label of a four-character sample type; "Video" for unknown ones.
std::string_view video_codec_from_subtype(std::string_view subtype);

// The label of a file by its extension: "MOV", "MP4", "AVI", "MKV", "WMV", "MPEG", "3GP", "AVCHD", "WebM",
// else "Video".
std::string_view label_from_extension(const std::filesystem::path& path);

// Whether the file player plays this file (by extension), else the refusal text.
[[nodiscard]] std::expected<void, std::string> check_platform_container(const std::filesystem::path& path);

}  // namespace kz::decode::ffmpeg::motion
