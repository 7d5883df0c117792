#pragma once
// The limits every FFmpeg decoder and container in the viewer works under. Picture sizes come from
// untrusted headers: without a cap a 116-byte PNG claiming 16000 x 16000 16-bit RGBA (named like a video)
// makes the decoder allocate and fill 2 GB before anything can stop it, because a running decode never
// looks at the interrupt callback. Open every decoder through here (or call `limit_decoder` before
// `avcodec_open2`) so the cap holds everywhere.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "decode/ffmpeg/av_owners.h"
#include "decode/pixel_budget.h"

struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVStream;

namespace kz::decode::ffmpeg {

// Largest picture, in pixels, a decoder may allocate: the pixel buffer cap at the widest frame layout
// FFmpeg decodes into (four 32-bit float channels, 16 bytes a pixel), so 16384 x 8192.
inline constexpr std::int64_t kMaxDecodePixels = static_cast<std::int64_t>(kMaxPixelBufferBytes / 16);

// Largest block FFmpeg may allocate at once (av_max_alloc, process-wide, so the file player's FFmpeg too).
// The largest real one is a frame at kMaxDecodePixels in packed 16-bit RGBA, 8 bytes a pixel, plus the rows
// decoders pad it with; without this cap a size claimed by a header (a text tag, codec set-up data) is
// allocated, and often zeroed, up to FFmpeg's default of 2 GiB before a byte of it is read.
inline constexpr std::size_t kMaxAllocBytes = static_cast<std::size_t>(kMaxDecodePixels) * 8 + (std::size_t{64} << 20);

// Most streams one container may declare; past it an open fails with kTooManyTracks.
inline constexpr int kMaxTracks = 4096;
inline constexpr const char* kTooManyTracks = "too many tracks in this video";

// Puts the limits on a decoder context; call before avcodec_open2.
void limit_decoder(AVCodecContext& decoder);

// The same limits as decoder options, added to `options`, for decoders FFmpeg opens itself (the ones
// avformat_find_stream_info runs).
void add_decoder_limits(AVDictionary** options);

// avformat_find_stream_info with the limits on the decoders it opens for the streams the context has now
// (streams a demuxer only finds while probing get FFmpeg's defaults); `max_pixels` lowers the picture cap
// for callers whose own decoders take less. FFmpeg's result.
int find_stream_info_limited(AVFormatContext& ctx, std::int64_t max_pixels = kMaxDecodePixels);

// Opens a decoder for a stream with the limits on. `configure` may adjust the context before it opens
// (thread count, hardware device). Errors: "FFmpeg decoder: {FFmpeg text}".
[[nodiscard]] std::expected<CodecContextPtr, std::string> open_decoder(
    const AVStream& stream, const std::function<void(AVCodecContext&)>& configure = {});

}  // namespace kz::decode::ffmpeg
