#pragma once
// The per-format frame readers behind decode_animation_cancellable. Each hands its composited frames to
// the sink one at a time and stops when the sink says so; a container that breaks part-way keeps the
// frames read so far. Errors are only the sink's (cancelled, a failed resample).

#include <cstdint>
#include <span>

#include "decode/animation/frame_sink.h"
#include "decode/color_transform.h"

namespace kz::decode::animation {

struct ContainerInfo {
    std::uint32_t loop_count = 0;
    ColorTransform color;
};

DecodeResult<ContainerInfo> read_gif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
DecodeResult<ContainerInfo> read_apng_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
DecodeResult<ContainerInfo> read_webp_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
DecodeResult<ContainerInfo> read_avif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
// HEIC (and other) image sequences through FFmpeg's ISO-BMFF demuxer and its decoders.
DecodeResult<ContainerInfo> read_ffmpeg_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);

}  // namespace kz::decode::animation
