// Video frame conversion for the renderer beside a plain libswscale call doing the same work: the same
// source frames, the same destination format and size, the same bilinear scaler and colour details,
// into a buffer allocated once.
// - 8-bit 4:2:0 to RGBA8 and to NV12, 10-bit 4:2:0 to P010, at 1080p and 4K (and 4K fitted to 1080p);
// - 10-bit PQ to scene-linear half floats (frames per second; the plain call only produces the 16-bit
//   RGBA the table then reads, so the ratio shows what the table, matrix and packing cost).
// Ours is measured twice: refilling the previous frame's buffer (as a producer recycling buffers does) and
// with a fresh buffer per frame, which pays first-touch page faults (about 5 ms per MiB here).
extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/frame_converter.h"

namespace {

using kz::decode::PixelFormat;
using kz::decode::ffmpeg::FrameConverter;
using kz::decode::ffmpeg::FramePtr;
using kz::decode::ffmpeg::SourceColor;
using kz::decode::ffmpeg::StreamColor;

// A frame with smooth ramps and some detail in every plane, made once per format and size.
const AVFrame& source_frame(AVPixelFormat fmt, int w, int h) {
    static std::map<std::tuple<int, int, int>, FramePtr> frames;
    auto& slot = frames[{fmt, w, h}];
    if (slot) return *slot;
    slot.reset(av_frame_alloc());
    AVFrame* f = slot.get();
    f->format = fmt;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 32);
    const bool ten = fmt == AV_PIX_FMT_YUV420P10LE;
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? (w + 1) / 2 : w, ph = plane ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; ++y) {
            std::uint8_t* row = f->data[plane] + static_cast<std::ptrdiff_t>(y) * f->linesize[plane];
            for (int x = 0; x < pw; ++x) {
                const int v = (x * 3 + y * 2 + ((x ^ y) & 31) + plane * 40) & 1023;
                if (ten) {
                    const std::uint16_t s = static_cast<std::uint16_t>(64 + v * 876 / 1023);
                    std::memcpy(row + 2 * x, &s, 2);
                } else {
                    row[x] = static_cast<std::uint8_t>(16 + (v >> 2) * 219 / 255);
                }
            }
        }
    }
    return *f;
}

enum Target { ToRgba8, ToNv12, ToP010, ToHalf };

struct Case {
    AVPixelFormat source;
    StreamColor stream;
    bool planar, p010;
    AVPixelFormat sws_destination;
};

Case case_for(Target t) {
    switch (t) {
        case ToRgba8:
            return {AV_PIX_FMT_YUV420P, {1, 1, 1, 1}, false, false, AV_PIX_FMT_RGBA};
        case ToNv12:
            return {AV_PIX_FMT_YUV420P, {1, 1, 1, 1}, true, false, AV_PIX_FMT_NV12};
        case ToP010:
            return {AV_PIX_FMT_YUV420P10LE, {9, 16, 9, 1}, true, true, AV_PIX_FMT_P010LE};
        case ToHalf:
            return {AV_PIX_FMT_YUV420P10LE, {9, 16, 9, 1}, false, false, AV_PIX_FMT_RGBA64LE};
    }
    return {};
}

// Arguments: target, source width, source height, output width, output height, reuse (ours only).
void BM_Ours(benchmark::State& state) {
    const auto target = static_cast<Target>(state.range(0));
    const int sw = static_cast<int>(state.range(1)), sh = static_cast<int>(state.range(2));
    const auto ow = static_cast<std::uint32_t>(state.range(3)), oh = static_cast<std::uint32_t>(state.range(4));
    const bool reuse = state.range(5) != 0;
    const Case c = case_for(target);
    const AVFrame& frame = source_frame(c.source, sw, sh);
    FrameConverter conv(sw, sh, ow, oh, 0, c.stream, c.planar, c.p010);
    kz::decode::PixelBuffer recycled;
    for (auto _ : state) {
        auto out = conv.convert(frame, reuse ? std::move(recycled) : kz::decode::PixelBuffer{});
        if (!out) {
            state.SkipWithError(out.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(out->pixels.data());
        if (reuse) recycled = std::move(out->pixels);
    }
    state.SetItemsProcessed(state.iterations());  // frames per second
    state.SetLabel(std::string(kz::decode::to_string(*conv.output_format())) + (reuse ? " reused" : " fresh"));
}

// The reference: sws_scale of the same frame into a destination allocated once, with the same colour details.
void BM_PlainSwsScale(benchmark::State& state) {
    const auto target = static_cast<Target>(state.range(0));
    const int sw = static_cast<int>(state.range(1)), sh = static_cast<int>(state.range(2));
    const int ow = static_cast<int>(state.range(3)), oh = static_cast<int>(state.range(4));
    const Case c = case_for(target);
    const AVFrame& frame = source_frame(c.source, sw, sh);
    SwsContext* sws =
        sws_getContext(sw, sh, c.source, ow, oh, c.sws_destination, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const SourceColor color{false, kz::decode::ffmpeg::hdr_kind(c.stream.transfer), c.stream.primaries,
                            c.stream.transfer, c.stream.matrix};
    FrameConverter::apply_scaler_colorspace(c.source, sws, color, c.planar);
    FramePtr dst(av_frame_alloc());
    dst->format = c.sws_destination;
    dst->width = ow;
    dst->height = oh;
    av_frame_get_buffer(dst.get(), 32);
    for (auto _ : state) {
        sws_scale(sws, frame.data, frame.linesize, 0, sh, dst->data, dst->linesize);
        benchmark::DoNotOptimize(dst->data[0]);
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}

// The table, matrix and half-float packing step of the PQ path alone, on the banded threads.
void BM_PackHalfFloats(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    FrameConverter conv(w, h, w, h, 0, {9, 16, 9, 1}, false, false);
    std::vector<std::uint16_t> codes(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
    std::vector<std::uint8_t> out(std::size_t{w} * h * 8);
    for (auto _ : state) {
        conv.pack_scrgb_f16(codes.data(), out.data(), w, h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackHalfFloats)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

void ours_args(benchmark::internal::Benchmark* b) {
    for (const int reuse : {1, 0}) {
        for (const Target t : {ToRgba8, ToNv12, ToP010, ToHalf}) {
            b->Args({t, 1920, 1080, 1920, 1080, reuse});
            b->Args({t, 3840, 2160, 3840, 2160, reuse});
        }
        b->Args({ToRgba8, 3840, 2160, 1920, 1080, reuse});
    }
}

void sws_args(benchmark::internal::Benchmark* b) {
    for (const Target t : {ToRgba8, ToNv12, ToP010, ToHalf}) {
        b->Args({t, 1920, 1080, 1920, 1080});
        b->Args({t, 3840, 2160, 3840, 2160});
    }
    b->Args({ToRgba8, 3840, 2160, 1920, 1080});
}

BENCHMARK(BM_Ours)->Apply(ours_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSwsScale)->Apply(sws_args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
