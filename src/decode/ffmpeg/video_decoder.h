#pragma once
// Opening a video stream's decoder, the one way every core video decode does it (the frame producer,
// posters, the sample-buffer path): as many threads as the process may use (at most 16), frame and slice
// threads together (FFmpeg decodes on one thread unless told, below real time for 4K), the hardware
// device tried first where there is one, software when it fails to open. Pictures larger than
// kMaxVideoPixels are refused before the decoder allocates a frame of them.
//
// Frame threads delay the first frame by (threads - 1) frames: a caller that wants one frame of a
// short clip may pass fewer threads. Each frame thread holds a picture of its own, so large pictures get
// fewer threads (threads_for_pictures).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "decode/ffmpeg/hw.h"

struct AVCodecContext;
struct AVCodecParameters;

namespace kz::decode::ffmpeg {

class FfInput;

// 8192 x 8192: the largest picture a video decoder may produce.
inline constexpr std::uint64_t kMaxVideoPixels = std::uint64_t{8192} * 8192;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct VideoDecoderOptions {
    bool hardware = true;                          // try a hardware device first
    const hw::DeviceFactory* devices = nullptr;    // null: VA-API
    std::uint32_t threads = 0;                     // 0: decoder_threads()
    // Room for the pictures of the frame threads; 0: kDecoderPictureBudget.
    std::uint64_t picture_room = 0;
};

struct OpenedDecoder {
    CodecContextPtr decoder;
    hw::DeviceRef device;  // null when decoding in software
    // Bytes of the pictures the decoder decodes at once: one per thread (decoder_picture_bytes each).
    std::uint64_t picture_bytes = 0;
};

// Room for the pictures a decoder's frame threads decode at once, one each: as much as the frames a video
// session may queue (six 3840 x 2160 RGBA frames), so a 4K stream keeps every thread and an 8K one
// keeps a few.
inline constexpr std::uint64_t kDecoderPictureBudget = 199'065'600;
// What a video's pictures may hold in one of the shell's players (its decoder, the frames it keeps, its
// textures and its packet cache): as much as a core session's decoder and queue together. The image
// budget is charged this while such a player plays, and the player keeps within it.
inline constexpr std::uint64_t kShellPlayerBytes = 2 * kDecoderPictureBudget;

// The available cores, at least 1 and at most 16.
std::uint32_t decoder_threads();

// `wanted` threads (at least 1) lowered until their pictures of `picture_bytes` each fit in `room`;
// always at least 1.
std::uint32_t threads_for_pictures(std::uint32_t wanted, std::uint64_t picture_bytes,
                                   std::uint64_t room = kDecoderPictureBudget);

// Bytes of one decoded picture of a stream: its pixel format's planes, 8-bit 4:2:0 while the format is
// unknown; 0 without a size.
std::uint64_t decoder_picture_bytes(const AVCodecParameters& par);

// Opens the decoder of the stream at `stream_index`. Errors: "video stream vanished", "video is too large
// ({w} × {h})", "FFmpeg decoder: {FFmpeg text}".
std::expected<OpenedDecoder, std::string> open_video_decoder(const FfInput& input, std::uint32_t stream_index,
                                                             const VideoDecoderOptions& options = {});

}  // namespace kz::decode::ffmpeg
