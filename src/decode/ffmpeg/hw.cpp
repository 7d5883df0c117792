/*
 * Sets up a VA-API device on an FFmpeg decoder and brings decoded frames back into system memory.
 * try_enable runs the checks and then the factory's enable, which attaches the device and the
 * format callback to the context. FFmpeg later calls get_hw_format to choose the output format,
 * and transfer_if_hw handles each decoded frame. A null device means software decoding, not an
 * error.
 */
#include "decode/ffmpeg/hw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include <unistd.h>

#include <cstdlib>

#include "decode/ffmpeg/ff_input.h"

namespace kz::decode::ffmpeg::hw {

namespace {

DeviceRef enable_vaapi(AVCodecContext& decoder, int) {
    AVBufferRef* raw = nullptr;
    if (av_hwdevice_ctx_create(&raw, AV_HWDEVICE_TYPE_VAAPI, kRenderNode, nullptr, 0) < 0 || !raw) return nullptr;
    DeviceRef device(raw);
    // The context gets its own reference, which FFmpeg releases with the context, so the returned
    // one can be dropped independently.
    AVBufferRef* ref = av_buffer_ref(device.get());
    if (!ref) return nullptr;
    decoder.hw_device_ctx = ref;
    decoder.get_format = &get_hw_format;
    return device;
}

}  // namespace

const DeviceFactory& vaapi() {
    // One static instance keeps the address constant, which try_enable compares to recognise the
    // real device.
    static const DeviceFactory factory{&enable_vaapi, &transfer_if_hw};
    return factory;
}

bool hardware_allowed() {
    if (std::getenv("KZ_NO_HWACCEL") != nullptr) return false;
    // A node that exists but denies this user read or write access also counts as missing.
    return ::access(kRenderNode, R_OK | W_OK) == 0;
}

bool codec_has_hardware(int codec_id) {
    switch (static_cast<AVCodecID>(codec_id)) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_AV1:
            return true;
        default:
            return false;
    }
}

DeviceRef try_enable(AVCodecContext& decoder, int codec_id, const DeviceFactory& factory) {
    if (std::getenv("KZ_NO_HWACCEL") != nullptr || !codec_has_hardware(codec_id) || !factory.enable) return nullptr;
    // The real device needs the render node; an injected factory decides for itself.
    if (&factory == &vaapi() && !hardware_allowed()) return nullptr;
    return factory.enable(decoder, codec_id);
}

AVPixelFormat get_hw_format(AVCodecContext*, const AVPixelFormat* offered) {
    AVPixelFormat software = AV_PIX_FMT_NONE;
    // The whole list is scanned, so VA-API wins even after a software entry: CUDA, YUV420P, VAAPI
    // gives VAAPI, while CUDA, YUV420P gives YUV420P.
    for (const AVPixelFormat* p = offered; p && *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == AV_PIX_FMT_VAAPI) return *p;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
        if (software == AV_PIX_FMT_NONE && d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) software = *p;
    }
    // Another hardware format without its device would fail to set up: take the first software one.
    return software != AV_PIX_FMT_NONE ? software : (offered ? offered[0] : AV_PIX_FMT_NONE);
}

std::expected<FramePtr, std::string> transfer_if_hw(const AVFrame& frame) {
    if (frame.format != AV_PIX_FMT_VAAPI && frame.format != AV_PIX_FMT_VIDEOTOOLBOX) return FramePtr();
    FramePtr copy(av_frame_alloc());
    if (!copy) return std::unexpected("hw frame transfer failed: " + ff_error_text(AVERROR(ENOMEM)));
    int rc = av_hwframe_transfer_data(copy.get(), &frame, 0);
    // The transfer fills only the picture data; timestamps and colour fields need this second
    // copy.
    if (rc >= 0) rc = av_frame_copy_props(copy.get(), &frame);
    if (rc < 0) return std::unexpected("hw frame transfer failed: " + ff_error_text(rc));
    return copy;
}

}  // namespace kz::decode::ffmpeg::hw
