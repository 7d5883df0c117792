#pragma once
// Video posters through FFmpeg: one representative frame of a video, decoded at the size the engine asks
// for. Many videos open on black or faded frames, so the walk decodes frames from the start, judges each
// on a small copy (at most 256 pixels wide, one pixel in eight) by its brightness and detail, and takes the
// first good one. When the first 30 frames hold none and the video runs 10 seconds or more, it probes a few
// later positions (8, 20, 45, 90, 150 and 240 s, none past half the video) and keeps the best-scoring frame
// it saw. The whole walk is bounded by 15 seconds and by 30 + 6 x 12 judged frames; only the chosen frame is
// converted at full size.
//
// Everything runs on the calling thread (a decode-pool worker). The cancel flag may be raised from any
// thread; it is read before each frame and each seek and by FFmpeg's interrupt callback.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_error.h"
#include "decode/decoded_image.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/hw.h"
#include "decode/fit_box.h"

namespace kz::decode::ffmpeg {

namespace video {

// The smaller of half the duration and 300 seconds: no deep position lies past it.
std::chrono::nanoseconds poster_deep_cap(std::chrono::nanoseconds duration);

// Mean absolute luma step between neighbouring grid pixels of an RGBA8 image `width` wide, 0..1; 0 below a
// width of 4 or for fewer than `width` pixels.
float luma_detail_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width);

// How good a dark or plain RGBA8 frame is as a poster: dark frames score their mean luma x 0.01, others
// 0.03 x mean + 0.1 x deviation + detail.
float poster_frame_score(std::span<const std::uint8_t> rgba, std::uint32_t width);

// Mean integer luma of every eighth RGBA8 pixel, / 255; 0 for an empty buffer.
double mean_luma_rgba8(std::span<const std::uint8_t> rgba);

// The same judgement for scene-linear half-float RGBA (1.0 = SDR white): bright enough when the mean
// scRGB luma of every eighth pixel is above 0.01; scored 1 then, else min(mean, 0.01) x 0.01.
bool poster_frame_bright_enough_scrgb(std::span<const std::uint8_t> rgba16f);
float poster_frame_score_scrgb(std::span<const std::uint8_t> rgba16f);

}  // namespace video

namespace poster_walk {

// The message of a walk abandoned because its cancel flag rose.
inline constexpr const char* kCancelled = "poster walk cancelled";
inline std::string cancelled_err() { return kCancelled; }

}  // namespace poster_walk

namespace poster {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The sizes of one poster, all in display orientation.
struct PosterSizes {
    Size display;  // coded width stretched by the sample aspect, turned by the rotation
    Size output;   // fitted into the box, even sides of at least 2
    Size scan;     // the judging copy: the output size when at most 256 wide, else 256 wide
    bool operator==(const PosterSizes&) const = default;
};

PosterSizes poster_sizes(std::uint32_t coded_width, std::uint32_t coded_height, double sample_aspect,
                         std::uint32_t rotation, std::optional<FitBox> fit);

// The positions the deep search tries after a first scan found no good frame, in seconds: none below 10 s
// of video (or without a duration), else 8, 20, 45, 90, 150, 240 each capped at poster_deep_cap, dropping
// those of 1 s or less and those not later than the one before.
std::vector<double> deep_positions(std::optional<std::chrono::nanoseconds> duration);

enum class [[nodiscard]] ScanOutcome{Good, KeepLooking, OutOfTime};
enum class [[nodiscard]] SeekOutcome{Seeked, Failed, Cancelled};

using Clock = std::chrono::steady_clock;

// What the search needs of a frame walker; the FFmpeg walker is one, tests script another.
class PosterBackend {
public:
    virtual ~PosterBackend() = default;
    // Judges up to `budget` frames from the current position, keeping the best; errors end the walk.
    [[nodiscard]] virtual std::expected<ScanOutcome, std::string> scan(std::uint32_t budget,
                                                                       Clock::time_point deadline) = 0;
    virtual SeekOutcome seek(double seconds) = 0;
    virtual bool cancelled() const = 0;
};

// Steps 1..5 of the walk: 30 frames from the start, then the deep positions (12 frames each) until a good
// frame, the deadline or the end of the list. Errors: the scan's, "poster walk cancelled".
[[nodiscard]] std::expected<void, std::string> search(PosterBackend& backend,
                                                      std::optional<std::chrono::nanoseconds> duration,
                                                      Clock::time_point deadline,
                                                      Clock::time_point (*now)() = &Clock::now);

struct PosterOptions {
    const hw::DeviceFactory* devices = nullptr;  // null: VA-API
    bool hardware = true;
    std::chrono::milliseconds budget{15'000};  // the walk's deadline and the input's interrupt window
};

// The poster of a video: RGBA8 (or half floats for PQ and HLG), fitted into `fit` when given. Errors are
// FFmpeg's open and decode texts, "no video stream", "video decoded no frames", "poster walk cancelled".
[[nodiscard]] DecodeResult<DecodedImage> ff_decode_video_poster(const VideoInput& input, std::optional<FitBox> fit,
                                                                const std::atomic<bool>& cancel,
                                                                const PosterOptions& options = {});

}  // namespace poster

}  // namespace kz::decode::ffmpeg
