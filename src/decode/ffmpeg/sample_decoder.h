#pragma once
// The picture decoder of the sample-buffer path: libavcodec configured from what the demuxer recorded
// (the codec and its avcC or hvcC record) rather than from an open container, fed the packets the shell
// reads through the demux handle, giving frames in presentation order with the timestamps of the packets
// they came from. Frames to be shown are converted to NV12 or P010 planes for the renderer (or RGBA
// when the picture must be turned); frames held back after a seek are never converted.
//
// Threads and hardware as every video decoder in the viewer (video_decoder.h): frame and slice threads,
// VA-API tried first where a render node exists, software when it will not open. Pictures above
// kMaxVideoPixels are refused at open and by the decoder itself.
//
// One thread at a time.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/ffmpeg/hw.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/ffmpeg/video_decoder.h"
#include "decode/ffmpeg/video_demuxer.h"
#include "decode/ffmpeg/video_producer.h"

namespace kz::decode::ffmpeg {

struct SampleDecoderConfig {
    VideoCodecKind codec = VideoCodecKind::Other;
    std::vector<std::uint8_t> extradata;  // the configuration record
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TimeBase time_base;
    std::uint32_t rotation = 0;  // clockwise degrees
    bool p010 = true;            // the renderer samples 16-bit planes
    bool hardware = true;
    std::uint32_t threads = 0;  // 0: decoder_threads()
    // The white a PQ or HLG stream is tone-mapped against: the stream's (VideoDemuxer::hdr_peak), so that
    // its pictures look as its poster does.
    float hdr_peak = 1000.0f / 203.0f;
};

// What the path holds of one video, planned from the stream before its decoder opens: the decoder on
// `threads` threads (decoder_hold_bytes), `queued` converted frames waiting for their time and the one
// on screen. The decoder gets the threads that fit beside two frames, the queue what is left (at least
// one frame); a video whose decoder on one thread and two frames do not fit is not decoded.
struct SampleMemoryPlan {
    std::uint32_t threads = 1;
    std::uint32_t queued = 1;
    std::uint64_t need = 0;  // the bytes held with those
    std::string refusal;     // why the video cannot fit ("video needs ..."); empty when it fits
};

// Bytes of a frame the path converts a picture of `width` x `height` to: NV12, P010 for a stream of
// more than 8 bits (`picture_bytes` above 8-bit 4:2:0) when the renderer takes it, RGBA (half floats for
// such a stream) when the picture must be turned or P010 is not taken.
std::uint64_t sample_frame_bytes(std::uint32_t width, std::uint32_t height, std::uint64_t picture_bytes,
                                 std::uint32_t rotation, bool p010);

// The plan for pictures of `picture_bytes` (decoder_picture_bytes) converted to frames of `frame_bytes`,
// with at most `wanted` threads (0: decoder_threads()) and `most_queued` frames (at least 1) in `room`.
SampleMemoryPlan plan_sample_memory(VideoCodecKind codec, std::uint64_t picture_bytes, std::uint64_t frame_bytes,
                                    std::uint32_t wanted, std::uint32_t most_queued, std::uint64_t room);

struct DecodedSample {
    FramePtr frame;
    std::optional<std::int64_t> pts;  // time-base units
    std::int64_t dts = 0;             // of the packet the frame came from (its pts matched), else the frame's
};

class SampleDecoder {
public:
    // Errors: "unsupported codec", "video is too large ({w} × {h})", "FFmpeg decoder: ...".
    [[nodiscard]] static std::expected<SampleDecoder, std::string> open(const SampleDecoderConfig& config);

    SampleDecoder(SampleDecoder&&) noexcept;
    SampleDecoder& operator=(SampleDecoder&&) noexcept;
    ~SampleDecoder();

    // Decodes one packet; the frames it completes, in presentation order. Errors: "FFmpeg decode: ...",
    // among them a stream that gives no picture for many packets in a row. A `droppable` packet's picture
    // is not wanted (it comes before a seek target): when no other picture refers to it the decoder
    // leaves it out, and it never comes out; a reference picture is decoded as always.
    [[nodiscard]] std::expected<std::vector<DecodedSample>, std::string> decode(std::span<const std::uint8_t> data,
                                                                                std::optional<std::int64_t> pts,
                                                                                std::int64_t dts, std::int64_t duration,
                                                                                bool droppable = false);
    // The end of the stream: the frames still inside the decoder.
    [[nodiscard]] std::expected<std::vector<DecodedSample>, std::string> drain();
    // Forgets everything decoded (a seek); the decoder takes a new key frame next.
    void flush();
    // The frame in planes the renderer shows, with its colour. Errors: the converter's.
    [[nodiscard]] std::expected<VideoFrame, std::string> convert(const AVFrame& frame);

    bool hardware() const { return static_cast<bool>(opened_.device); }

private:
    SampleDecoder() = default;
    [[nodiscard]] std::expected<std::vector<DecodedSample>, std::string> receive_all();

    SampleDecoderConfig config_;
    OpenedDecoder opened_;
    std::optional<FrameConverter> converter_;
    FrameColourCache colour_cache_;
    std::deque<std::pair<std::int64_t, std::int64_t>> recent_;  // (pts, dts) of the last packets sent
    PacketPtr packet_;
    bool drained_ = false;
    int barren_packets_ = 0;  // packets in a row that completed no frame
};

}  // namespace kz::decode::ffmpeg
