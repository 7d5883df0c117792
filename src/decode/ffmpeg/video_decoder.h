#pragma once
// Opening a video stream's decoder, the one way every core video decode does it (the frame producer,
// posters, the sample-buffer path): as many threads as the process may use (at most 16), frame and slice
// threads together (FFmpeg decodes on one thread unless told, below real time for 4K), the hardware
// device tried first where there is one, software when it fails to open. Pictures larger than
// kMaxVideoPixels are refused before the decoder allocates a frame of them.
//
// Frame threads delay the first frame by (threads - 1) frames: a caller that wants one frame of a
// short clip may pass fewer threads. Each frame thread holds pictures of its own, so large pictures get
// fewer threads (threads_for_pictures), and what the decoder holds in all is counted as decoder_hold_bytes
// says.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/hw.h"

struct AVCodecContext;
struct AVCodecParameters;

namespace kz::decode::ffmpeg {

class FfInput;

// 8192 x 8192: the largest picture a video decoder may produce.
inline constexpr std::uint64_t kMaxVideoPixels = std::uint64_t{8192} * 8192;

// "video is too large ({w} × {h})" for pictures past kMaxVideoPixels, else empty: the first reason a
// video cannot play, said alike by the poster, the core's session and the shell's players (inline: the
// shell says it without this library).
inline std::string too_large_refusal(std::uint64_t width, std::uint64_t height) {
    // height <= kMaxVideoPixels / width is width * height <= kMaxVideoPixels without the overflow.
    if (width == 0 || height == 0 || (width <= kMaxVideoPixels && height <= kMaxVideoPixels / width)) return {};
    return "video is too large (" + std::to_string(width) + " \u00d7 " + std::to_string(height) + ")";
}

struct VideoDecoderOptions {
    bool hardware = true;                          // try a hardware device first
    const hw::DeviceFactory* devices = nullptr;    // null: VA-API
    std::uint32_t threads = 0;                     // 0: decoder_threads()
    // Room for what the decoder holds (decoder_hold_bytes); 0: kDecoderPictureBudget. One thread is
    // given whatever the room.
    std::uint64_t picture_room = 0;
};

struct OpenedDecoder {
    CodecContextPtr decoder;
    hw::DeviceRef device;  // null when decoding in software
    // The bytes the decoder holds at most with its threads (decoder_hold_bytes).
    std::uint64_t picture_bytes = 0;
};

// Room for what a decoder holds (decoder_hold_bytes): enough for a 3840 x 2160 stream on eight threads,
// or a 5760 x 3240 one on six; larger pictures get fewer threads, and one thread however large.
inline constexpr std::uint64_t kDecoderPictureBudget = 597'196'800;
// What a video's pictures may hold in one of the shell's players (its decoder, the frames it keeps, its
// textures and its packet cache): twice a core session's queue of frames. The image budget is charged
// this while such a player plays, until the player says what it holds, and the player keeps within it.
inline constexpr std::uint64_t kShellPlayerBytes = 398'131'200;

// What a decoder holds of a stream, in quarters of one of its pictures (decoder_picture_bytes): for each
// frame thread (the picture it decodes, the one it has finished and keeps until its next packet, the
// motion data kept beside each) and beside the threads (references, pictures waiting to come out in
// order). Measured as resident growth while decoding 5760 x 3240 clips with references and B-frames.
struct DecoderHold {
    std::uint32_t per_thread = 9;  // quarters of a picture
    std::uint32_t fixed = 24;
};

// The hold of a decoder of `codec_id` (an AVCodecID); what H.264 holds for codecs not measured.
DecoderHold decoder_hold(int codec_id);

// The bytes a decoder with `hold` holds on `threads` threads (at least 1) for pictures of `picture_bytes`;
// saturating.
std::uint64_t decoder_hold_bytes(DecoderHold hold, std::uint32_t threads, std::uint64_t picture_bytes);

// The available cores, at least 1 and at most 16.
std::uint32_t decoder_threads();

// `wanted` threads (at least 1) lowered until what the decoder holds with them (decoder_hold_bytes for
// pictures of `picture_bytes`) fits in `room`; always at least 1.
std::uint32_t threads_for_pictures(std::uint32_t wanted, std::uint64_t picture_bytes,
                                   std::uint64_t room = kDecoderPictureBudget, DecoderHold hold = {});

// Bytes of one decoded picture of a stream: its pixel format's planes, 8-bit 4:2:0 while the format is
// unknown; 0 without a size.
std::uint64_t decoder_picture_bytes(const AVCodecParameters& par);

// Opens the decoder of the stream at `stream_index`. Errors: "video stream vanished", "video is too large
// ({w} × {h})", "FFmpeg decoder: {FFmpeg text}".
[[nodiscard]] std::expected<OpenedDecoder, std::string> open_video_decoder(const FfInput& input,
                                                                           std::uint32_t stream_index,
                                                                           const VideoDecoderOptions& options = {});

}  // namespace kz::decode::ffmpeg
