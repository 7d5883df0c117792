#pragma once
// Hardware video decoding through VA-API, and the copy of hardware frames into memory for the frame
// converter. Hardware is tried only for H.264, HEVC, VP9 and AV1, only when a render node exists and
// KZ_NO_HWACCEL is not set (any value, an empty one included, turns it off). Everything else decodes
// in software.
//
// How a device is made and wired into a decoder is a DeviceFactory, so the fallback to software can be
// exercised on machines without the hardware.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "decode/ffmpeg/av_owners.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace kz::decode::ffmpeg::hw {

// A hardware device context.
using DeviceRef = BufferRef;

// The render node VA-API opens.
inline constexpr const char* kRenderNode = "/dev/dri/renderD128";

struct DeviceFactory {
    // Makes a device for a decoder of the codec and wires it into the context; null when there is none.
    std::function<DeviceRef(AVCodecContext& decoder, int codec_id)> enable;
    // The memory copy of a decoded frame that lives on the device; null for a frame already in memory.
    std::function<std::expected<FramePtr, std::string>(const AVFrame& frame)> transfer;
};

// VA-API on the render node.
const DeviceFactory& vaapi();

// False when KZ_NO_HWACCEL is set or the render node is missing.
bool hardware_allowed();

// H.264, HEVC, VP9, AV1.
bool codec_has_hardware(int codec_id);

// The factory's device for the decoder when hardware is allowed and the codec has it; null otherwise.
DeviceRef try_enable(AVCodecContext& decoder, int codec_id, const DeviceFactory& factory = vaapi());

// FFmpeg's get_format callback: VA-API when offered, else the first software format.
AVPixelFormat get_hw_format(AVCodecContext* decoder, const AVPixelFormat* offered);

// A VA-API frame copied into memory (NV12 or P010) with the frame's properties; null for a frame already
// in memory. Error: "hw frame transfer failed: {FFmpeg text}".
[[nodiscard]] std::expected<FramePtr, std::string> transfer_if_hw(const AVFrame& frame);

}  // namespace kz::decode::ffmpeg::hw
