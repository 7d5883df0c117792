// Animated WebP through libwebp's animation decoder, which composites the frames on its canvas.
#include <webp/demux.h>

#include <utility>

#include "common/try.h"
#include "decode/animation/frame_readers.h"
#include "decode/webp_anim_decoder.h"

namespace kz::decode::animation {

// Failure to open the data, read its header or decode a frame is not reported as an error: the
// function returns the info gathered so far, and frames already handed to the sink stay there.
DecodeResult<ContainerInfo> read_webp_frames(std::span<const std::uint8_t> bytes, FrameSink& sink) {
    ContainerInfo info;
    // WebPData only points at the bytes and the decoder goes on reading them, so the span must
    // outlive the loop.
    const WebPData data{bytes.data(), bytes.size()};
    auto opened = open_webp_anim_decoder(data);
    if (!opened) return info;
    const WebPAnimDecoderPtr decoder = std::move(*opened);
    WebPAnimInfo anim;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &anim)) return info;
    info.loop_count = anim.loop_count;
    if (!canvas_fits(anim.canvas_width, anim.canvas_height)) return info;
    const std::size_t frame_bytes = std::size_t{anim.canvas_width} * anim.canvas_height * 4;
    const WebPDemuxer* demux = WebPAnimDecoderGetDemuxer(decoder.get());
    int previous_ms = 0;
    // The demuxer counts frames from 1; asking it for frame 0 would give the last one.
    for (int number = 1; WebPAnimDecoderHasMoreFrames(decoder.get()); ++number) {
        // The frame's own rectangle is what libwebp decodes before composing it on its canvas.
        WebPIterator frame;
        std::uint64_t area = std::uint64_t{anim.canvas_width} * anim.canvas_height;
        if (demux && WebPDemuxGetFrame(demux, number, &frame)) {
            area = std::uint64_t(frame.width) * std::uint64_t(frame.height);
            WebPDemuxReleaseIterator(&frame);
        }
        // Asked before the frame is decoded, so a refusal costs no decoding work.
        if (!KZ_TRY(sink.start_decode(area, std::uint64_t{anim.canvas_width} * anim.canvas_height))) break;
        std::uint8_t* canvas = nullptr;
        int timestamp_ms = 0;  // when this frame ends, counted from the start
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp_ms)) break;
        // Timestamps are end times, so frames ending at 100 and 250 ms get delays of 0.1 and 0.15
        // s.
        const double delay = (timestamp_ms - previous_ms) / 1000.0;
        previous_ms = timestamp_ms;
        // The canvas belongs to the decoder and the next WebPAnimDecoderGetNext overwrites it, so
        // this view holds for the current pass only.
        const std::span<const std::uint8_t> pixels(canvas, frame_bytes);
        if (!KZ_TRY(sink.add_view(pixels, anim.canvas_width, anim.canvas_height, delay))) break;
    }
    return info;
}

}  // namespace kz::decode::animation
