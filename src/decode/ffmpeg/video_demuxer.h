#pragma once
// The demuxer of the sample-buffer video path: the core opens the container and hands out the video
// stream's compressed packets one at a time, with the facts the shell needs to configure its own
// decoder (codec, coded size, configuration bytes, NAL length size, Dolby Vision configuration, time
// base, start time, frame rate, duration, audio presence). A packet without a decode timestamp gets one
// made up from the frame interval and the stream's reordering delay.
//
// Every read and seek runs under a 10-second deadline and the shared cancel flag; the arithmetic on
// time bases, frame rates and positions saturates at the limits of a signed 64-bit count, so absurd
// values in a file give defined (if useless) timestamps rather than overflow.
//
// A demuxer is used by one thread at a time; the cancel flag may be raised from any thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/stream_facts.h"

namespace kz::decode::ffmpeg {

enum class VideoCodecKind : std::uint8_t { H264 = 0, Hevc = 1, Other = 2 };

// A Dolby Vision decoder configuration and the box that carries it in a sample description.
struct DoviConfig {
    bool rpu_present = false;
    bool el_present = false;
    bool bl_present = false;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint8_t profile = 0;
    std::uint8_t level = 0;
    std::uint8_t bl_compat_id = 0;
    std::array<char, 4> box_type{};            // "dvcC" for profiles up to 7, else "dvvC"
    std::array<std::uint8_t, 24> box_payload{};
};

struct DemuxPacket {
    std::optional<std::int64_t> pts;
    std::int64_t dts = 0;  // made up when the container has none
    std::vector<std::uint8_t> data;
    std::int64_t duration = 0;  // 0 when the container gives none
    bool key = false;
};

// The pure rules of the demuxer, apart so they can be checked on their own.
namespace demux {

// One frame interval in time-base units: at least 1, saturated at the largest count.
std::int64_t frame_duration_units(double frame_rate, TimeBase time_base);

struct NalLayout {
    bool length_prefixed = false;
    std::uint8_t nal_length_size = 0;  // 1..4 when length-prefixed
    bool operator==(const NalLayout&) const = default;
};
// Whether packets carry length-prefixed NAL units, read from the codec configuration bytes.
NalLayout nal_layout(VideoCodecKind codec, std::span<const std::uint8_t> extradata);

// The configuration from the Dolby Vision side data; none under 8 bytes.
std::optional<DoviConfig> dovi_config(std::span<const std::uint8_t> side_data);

// The decode timestamp of a packet the container gave none: one frame after the last one, else the
// presentation time (0 when absent) less `reorder_delay` frames. Saturating.
std::int64_t synthesize_dts(std::optional<std::int64_t> last_dts, std::optional<std::int64_t> pts,
                            std::int64_t frame_duration_units, std::uint8_t reorder_delay);

// A position from the stream's start as a time-base timestamp, rounded to nearest and saturated; the
// start time alone for an unusable time base.
std::int64_t seek_target_units(std::optional<std::int64_t> start_time, std::chrono::nanoseconds position,
                               TimeBase time_base);

}  // namespace demux

class VideoDemuxer {
public:
    // Errors: those of FfInput::open, "no video stream", "selected video stream vanished".
    [[nodiscard]] static std::expected<VideoDemuxer, std::string> open(const VideoInput& input,
                                                                       std::shared_ptr<const std::atomic<bool>> cancel);

    VideoDemuxer(VideoDemuxer&& other) noexcept;
    VideoDemuxer& operator=(VideoDemuxer&& other) noexcept;
    VideoDemuxer(const VideoDemuxer&) = delete;
    VideoDemuxer& operator=(const VideoDemuxer&) = delete;
    ~VideoDemuxer();

    // The next packet of the video stream; none at the end. Errors: "cancelled", "demux read: ...".
    [[nodiscard]] std::expected<std::optional<DemuxPacket>, std::string> read_packet();
    // Goes to the key frame at or before `position` (from the stream's start), else anywhere FFmpeg can.
    // Error: "demux seek failed: ..." (the demuxer is then unchanged).
    [[nodiscard]] std::expected<void, std::string> seek(std::chrono::nanoseconds position);

    const VideoFacts& facts() const { return facts_; }
    const std::vector<std::uint8_t>& extradata() const { return extradata_; }
    const std::optional<DoviConfig>& dovi() const { return dovi_; }
    bool length_prefixed() const { return layout_.length_prefixed; }
    VideoCodecKind codec() const { return codec_; }
    // Bytes of one picture the stream decodes to (decoder_picture_bytes): its pixel format's.
    std::uint64_t picture_bytes() const { return picture_bytes_; }
    // The white an HDR stream is tone-mapped against (stream_peak of its light metadata), as its poster is.
    float hdr_peak() const { return hdr_peak_; }
    std::uint8_t nal_length_size() const { return layout_.nal_length_size; }
    std::uint8_t reorder_delay() const { return reorder_delay_; }
    std::optional<std::int64_t> last_dts() const { return last_dts_; }
    std::int64_t frame_duration_units() const { return frame_duration_units_; }
    bool at_end() const { return at_end_; }

private:
    VideoDemuxer() = default;

    VideoFacts facts_;
    std::vector<std::uint8_t> extradata_;
    std::optional<DoviConfig> dovi_;
    demux::NalLayout layout_;
    VideoCodecKind codec_ = VideoCodecKind::Other;
    std::uint64_t picture_bytes_ = 0;
    float hdr_peak_ = 1.0f;
    std::uint8_t reorder_delay_ = 0;
    std::optional<std::int64_t> last_dts_;
    std::unique_ptr<FfInput> input_;
    PacketPtr packet_;
    std::int64_t frame_duration_units_ = 1;
    bool at_end_ = false;
};

}  // namespace kz::decode::ffmpeg
