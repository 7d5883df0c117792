#pragma once
// The media-details probe of a video through FFmpeg, run on a worker thread for the inspector: the track
// catalog, the main stream's facts and a colour description of its primaries (with the Dolby Vision
// profile when the stream declares one). Everything it opens is closed before it returns.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "decode/color_transform.h"
#include "decode/decode_error.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/track_catalog.h"

namespace kz::decode::ffmpeg {

struct DolbyVision {
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;  // base-layer signal compatibility id
    bool operator==(const DolbyVision&) const = default;
};

// What the details say of a video's main stream, its tracks aside.
struct VideoStreamDetails {
    std::optional<std::chrono::nanoseconds> duration;
    std::string_view codec;
    double frame_rate = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rotation = 0;
    bool has_audio = false;
    ColorTransform color;
    std::optional<DolbyVision> dovi;
};

struct VideoDetailsProbe : VideoStreamDetails {
    MediaTrackCatalog tracks;
};

namespace details {

struct StreamInfo {
    ColorTransform color;
    std::optional<DolbyVision> dovi;
    std::uint32_t rotation = 0;
};

// The CICP primaries and transfer the details colour is built from, given the stream's own codes and size.
std::pair<std::uint8_t, std::uint8_t> details_cicp(std::uint8_t primaries, std::uint8_t transfer, std::uint32_t width,
                                                   std::uint32_t height);

// The colour and Dolby Vision step: opens the stream's decoder to read its colour fields. Errors: "video
// stream vanished", "FFmpeg decoder: ...".
[[nodiscard]] std::expected<StreamInfo, std::string> stream_info(const FfInput& input, const VideoFacts& facts);

// Opens the video, reads its facts, tracks and colour; the first error ends the probe.
[[nodiscard]] DecodeResult<VideoDetailsProbe> ff_probe_video_details(const VideoInput& input, std::uint64_t owner);

}  // namespace details

}  // namespace kz::decode::ffmpeg
