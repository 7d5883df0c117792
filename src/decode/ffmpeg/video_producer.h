#pragma once
// The video producer: one thread per core-decoded video session that opens the input, announces the
// stream's facts, then delivers exactly as many converted frames as the session asks for (one per
// RequestFrame credit), seeking when told. It talks to the session only through two unbounded channels,
// commands in and events out, and never paces itself: the session keeps the clock.
//
// Short forward seeks (up to 4 s of stream time past the last decoded frame) decode forward; others seek
// the demuxer to a key frame and decode up to the target. A key-frame seek always seeks the demuxer and
// sends the first frame it decodes there. Frames of an older seek epoch are never sent
// after a seek. Output time stays monotonic across timestamp jumps of containers whose clock may restart
// (MPEG-TS). When the hardware decoder fails on one of the first frames, the producer reopens the
// decoder in software at the last position and goes on.
//
// The loop is written against VideoProducerBackend so that it can be driven by a scripted backend.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "common/channel.h"
#include "decode/color_transform.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/ffmpeg/frame_converter.h"
#include "decode/ffmpeg/hw.h"
#include "decode/ffmpeg/stream_facts.h"
#include "decode/fit_box.h"
#include "decode/pixel_buffer.h"
#include "decode/pixel_format.h"

namespace kz::decode::ffmpeg {

// The renderer's largest texture side: converted frames never exceed it.
inline constexpr std::uint32_t kMaxFrameSide = 16'384;

// One decoded, converted frame, moved from the producer to its session.
struct VideoFrame {
    PixelBuffer pixels;  // packed in the layout of pixel_format
    std::chrono::nanoseconds time{0};  // from the first delivered frame (or the seek that set the base)
    std::optional<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>> cicp;  // primaries, transfer, matrix
    ColorTransform color;
    float peak = 1.0f;       // brightest value relative to SDR white
    bool full_range = true;  // planar frames: full-range YUV
    std::uint8_t yuv_matrix = 1;     // planar frames: 0 BT.601, 1 BT.709, 2 BT.2020
    std::uint8_t transfer_kind = 0;  // planar frames: 0/1 SDR (the colour's mode), 2 PQ, 3 HLG
    std::uint64_t session_id = 0;
    std::uint64_t epoch = 0;
    std::uint32_t width = 0;  // displayed size (after rotation)
    std::uint32_t height = 0;
    PixelFormat pixel_format = PixelFormat::Rgba8;

    // Non-zero sides (even for planar formats) and exactly the byte count the format and size need.
    bool is_well_formed() const;
};

struct VideoProducerMsg {
    struct RequestFrame {};
    struct Seek {
        std::uint64_t epoch = 0;
        std::chrono::nanoseconds position{0};
        // Land on the key frame at or before the position instead of decoding on to it: quick enough for
        // a picture to follow a dragged scrubber.
        bool key_frame = false;
    };
    struct Stop {};
    // The session's clock has passed `before`: frames of `epoch` before it would be shown late, so they
    // are decoded (the later ones need them) but neither converted nor sent, until the decoder has caught
    // up with the clock.
    struct CatchUp {
        std::uint64_t epoch = 0;
        std::chrono::nanoseconds before{0};
    };
    std::variant<RequestFrame, Seek, Stop, CatchUp> value;
};

struct VideoProducerEvent {
    struct Facts {
        std::optional<std::chrono::nanoseconds> duration;
        std::uint64_t session_id = 0;
        std::uint64_t frame_bytes = 0;
        std::uint32_t width = 0;  // displayed frame size
        std::uint32_t height = 0;
        bool has_audio = false;
        // The stream time, in seconds, of the pictures' time 0 (the first frame's pts); none for a
        // stream without frames or a time base. Sound is put on the pictures' timeline with it.
        std::optional<double> origin_secs;
        // The bytes the decoder holds at most with its threads (decoder_hold_bytes).
        std::uint64_t decoder_bytes = 0;
    };
    struct Ended {
        std::uint64_t session_id = 0;
        std::uint64_t epoch = 0;
        // Why the stream stopped short of the end its container gives (a cut or damaged file); empty
        // when it played to the end.
        std::string cut_short;
    };
    struct Failed {
        std::string message;
        std::uint64_t session_id = 0;
    };
    std::variant<Facts, VideoFrame, Ended, Failed> value;
};

// Bytes of one frame of w x h in `format`: 4wh, 8wh, or b·w·h + b·(w & ~1)·(h / 2) for the planar
// formats (b = 1 or 2); saturates rather than overflows.
std::uint64_t frame_bytes(std::uint32_t width, std::uint32_t height, PixelFormat format);

// The HDR peak relative to 203 cd/m² white: MaxCLL, else the mastering display's peak, else 1000 cd/m²;
// never below 1.
float stream_peak(const color::HdrNits& nits);

// stream_peak of the video stream's own metadata, read from the container as the poster and the
// session's frames read it: the white another player's pictures of this HDR stream are tone-mapped
// against. The 1000 cd/m² default when the input does not open or has no video stream.
float stream_peak_of(const VideoInput& input, const std::atomic<bool>* cancel);

// The colour transform of one stream's frames, kept from frame to frame: building it from CICP codes
// builds tone curves, work for once a stream rather than once a frame. Rebuilt when the codes differ.
struct FrameColourCache {
    std::uint8_t primaries = 0;
    std::uint8_t transfer = 0;
    std::optional<ColorTransform> transform;
};

// Fills a frame's colour fields (transform, peak, range, matrix, transfer kind, CICP) for pixels the
// converter wrote in `format` from a source of colour `c`. `cache` keeps the transform between frames
// of one stream.
void describe_frame_colour(VideoFrame& f, const SourceColor& c, PixelFormat format, float peak,
                           FrameColourCache* cache = nullptr);

// A frame decoded before it was asked for.
struct PendingFrame {
    struct Empty {};
    struct Frame {
        std::int64_t pts = 0;
        PixelBuffer pixels;
    };
    struct EndOfStream {};
    std::variant<Empty, Frame, EndOfStream> value;
};

// What the command loop reads and moves of its backend's decoding state.
struct ProducerState {
    TimeBase time_base;
    std::optional<std::int64_t> start_time;
    std::optional<std::int64_t> base_pts;  // pts of time 0
    std::int64_t last_pts = 0;             // pts of the last frame the decoder returned
    PendingFrame pending;
    bool eof_sent = false;  // the container is exhausted and the decoder told
    bool ended = false;     // the decoder is drained
};

// The decoding side of the producer loop.
class VideoProducerBackend {
public:
    virtual ~VideoProducerBackend() = default;
    virtual ProducerState& state() = 0;
    // One decoded and converted frame (pts, pixels); none at the end of the stream.
    [[nodiscard]] virtual std::expected<std::optional<std::pair<std::int64_t, PixelBuffer>>, std::string>
    next_frame() = 0;
    // One decoded frame, held unconverted; its pts, or none at the end of the stream.
    [[nodiscard]] virtual std::expected<std::optional<std::int64_t>, std::string> decode_held() = 0;
    // Converts the held frame (and lets go of it).
    [[nodiscard]] virtual std::expected<PixelBuffer, std::string> convert_held() = 0;
    // Lets go of the held frame unconverted.
    virtual void drop_held() = 0;
    virtual VideoFrame make_frame(std::uint64_t session_id, std::uint64_t epoch, std::int64_t pts,
                                  PixelBuffer pixels) = 0;
    // Moves the demuxer to a key frame at or before `target` (stream ticks).
    [[nodiscard]] virtual std::expected<void, std::string> seek(std::int64_t target) = 0;
    virtual void seek_diag(bool forward, std::uint32_t skipped, std::chrono::milliseconds demux,
                           std::chrono::milliseconds total, std::chrono::nanoseconds position) = 0;
    // At the end of the stream: why it stopped short of its container's end, or empty.
    virtual std::string cut_short() const { return {}; }
};

// Why a stream whose packets end `reached` seconds in stopped short of the `stated` seconds its
// container gives: more than a second and more than a twentieth of it missing. Empty otherwise, and
// without a stated length.
std::string cut_short_reason(double reached, std::optional<double> stated);

// Why `input` stops short of the length its container gives (as cut_short_reason, where its packets end),
// reading its packets from the key frame at or before `from` seconds to where its data ends: another
// player's end position, which falls short of the length by a last picture's time on a whole clip. Empty
// for a whole clip, one whose length is guessed from its bit rate, one that does not open, and when
// `cancel` (which must outlive the call) is raised.
std::string ff_cut_short_from(const VideoInput& input, double from, const std::atomic<bool>* cancel);

// The command loop: runs until Stop, a closed command channel, a failure (sent as Failed) or a frame the
// session no longer takes. `epoch` is the starting epoch.
void run_producer_loop(VideoProducerBackend& backend, std::uint64_t session_id, std::uint64_t epoch,
                       Sender<VideoProducerEvent>& events, Receiver<VideoProducerMsg>& commands);

struct VideoProducerOptions {
    std::optional<FitBox> fit;
    bool planar = false;  // Nv12 / P010 frames where the stream allows
    bool p010 = false;    // the renderer takes P010
    const hw::DeviceFactory* devices = nullptr;  // null: VA-API
    std::uint32_t threads = 0;                   // decoder threads; 0: the available cores (at most 16)
    // The bytes the video's pictures may hold in all: the decoder's, the frames queued and the one on
    // screen. A video whose decoder on one thread and two frames do not fit fails before decoding
    // ("video needs ..."); the decoder gets as many threads as fit beside two frames. 0: no limit.
    std::uint64_t frame_room = 0;
};

// The check of frame_room: a message when a decoder holding `decoder_bytes` (decoder_hold_bytes on one
// thread) and two frames of `frame_bytes` do not fit in `room` (0: no limit), empty otherwise.
std::string frame_room_refusal(std::uint64_t decoder_bytes, std::uint64_t frame_bytes, std::uint64_t room);
// "{what} needs more memory than the viewer allows ({need} MB for its pictures, {room} MB allowed)": the
// need rounded up, the room down, in decimal megabytes.
inline std::string memory_refusal(std::string_view what, std::uint64_t need, std::uint64_t room) {
    return std::string(what) + " needs more memory than the viewer allows (" + std::to_string(need / 1'000'000 + 1) +
           " MB for its pictures, " + std::to_string(room / 1'000'000) + " MB allowed)";
}
// The message of a video whose pictures need `need` bytes where `room` are allowed (inline: the shell's
// players say it too, without this library).
inline std::string memory_refusal(std::uint64_t need, std::uint64_t room) { return memory_refusal("video", need, room); }

// The producer thread's body: opens `input`, sends Facts (or Failed) and runs the command loop.
void run_ff_video_producer(const VideoInput& input, std::uint64_t session_id, std::uint64_t epoch,
                           Sender<VideoProducerEvent> events, Receiver<VideoProducerMsg> commands,
                           std::shared_ptr<const std::atomic<bool>> cancel, const VideoProducerOptions& options);

}  // namespace kz::decode::ffmpeg
