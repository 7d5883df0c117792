#include "decode/webp_anim_decoder.h"

#include <algorithm>
#include <cstdint>

namespace kz::decode {
namespace {

struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Any canvas up to this many pixels is taken as it is.
constexpr std::uint64_t kPlainCanvasPixels = 16ull << 20;
// Above it, the canvas may be at most this many times the area of its largest frame.
constexpr std::uint64_t kCanvasPerFrameArea = 64;
// Frames looked at for their sizes; the rest cannot make the largest smaller.
constexpr int kFramesMeasured = 100'000;

// libwebp allocates two canvases before the first frame is read, and a few bytes can claim a canvas of
// hundreds of megapixels around frames a few pixels wide: seconds of work and gigabytes for nothing to
// see. Such a canvas, far larger than every frame drawn on it, is refused before anything is allocated.
[[nodiscard]] std::expected<void, std::string> check_canvas(const WebPData& data) {
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&data));
    if (!demux) return std::unexpected(std::string("cannot parse the animation"));
    const std::uint64_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint64_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (width * height <= kPlainCanvasPixels) return {};
    std::uint64_t largest = 0, largest_w = 0, largest_h = 0;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        int seen = 0;
        do {
            const auto area = std::uint64_t(frame.width) * std::uint64_t(frame.height);
            if (area > largest) {
                largest = area;
                largest_w = std::uint64_t(frame.width);
                largest_h = std::uint64_t(frame.height);
            }
        } while (++seen < kFramesMeasured && WebPDemuxNextFrame(&frame));
        WebPDemuxReleaseIterator(&frame);
    }
    if (width * height <= kCanvasPerFrameArea * largest) return {};
    return std::unexpected("canvas " + std::to_string(width) + " x " + std::to_string(height) +
                           " is far larger than its largest frame (" + std::to_string(largest_w) + " x " +
                           std::to_string(largest_h) + ")");
}

}  // namespace

std::expected<WebPAnimDecoderPtr, std::string> open_webp_anim_decoder(const WebPData& data) {
    if (auto canvas = check_canvas(data); !canvas) return std::unexpected(canvas.error());
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(std::string("decoder version mismatch"));
    options.color_mode = MODE_RGBA;  // straight alpha
    options.use_threads = 0;
    WebPAnimDecoderPtr decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return std::unexpected(std::string("cannot create the animation decoder"));
    return decoder;
}

}  // namespace kz::decode
