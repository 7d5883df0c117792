#pragma once
// The per-format frame readers behind decode_animation_cancellable. Each hands its composited frames to
// the sink one at a time and stops when the sink says so; a container that breaks part-way keeps the
// frames read so far. Errors are only the sink's (cancelled, a failed resample).

#include <cstdint>
#include <span>
#include <vector>

#include "decode/animation/frame_sink.h"
#include "decode/color_transform.h"

namespace kz::decode::animation {

// A rectangle of the canvas, clipped to it.
struct CanvasRect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// What a frame disposed "to previous" covers, kept so that only its rectangle is put back: the rest of
// the canvas is unchanged, so copying the whole canvas twice a frame would redo it for nothing.
class SavedRect {
public:
    void save(const std::vector<std::uint8_t>& canvas, std::uint32_t canvas_w, const CanvasRect& r);
    void restore(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_w) const;
    bool empty() const { return pixels_.empty(); }

private:
    CanvasRect rect_;
    std::vector<std::uint8_t> pixels_;
};

// Clears a rectangle of the canvas to transparent black.
void clear_rect(std::vector<std::uint8_t>& canvas, std::uint32_t canvas_w, const CanvasRect& r);

struct ContainerInfo {
    std::uint32_t loop_count = 0;
    ColorTransform color;
};

[[nodiscard]] DecodeResult<ContainerInfo> read_gif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
[[nodiscard]] DecodeResult<ContainerInfo> read_apng_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
[[nodiscard]] DecodeResult<ContainerInfo> read_webp_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
[[nodiscard]] DecodeResult<ContainerInfo> read_avif_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);
// HEIC (and other) image sequences through FFmpeg's ISO-BMFF demuxer and its decoders.
[[nodiscard]] DecodeResult<ContainerInfo> read_ffmpeg_frames(std::span<const std::uint8_t> bytes, FrameSink& sink);

}  // namespace kz::decode::animation
