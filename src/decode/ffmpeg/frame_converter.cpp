#include "decode/ffmpeg/frame_converter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/spawn.h"
#include "common/try.h"
#include "decode/color_transform.h"
#include "decode/ffmpeg/av_owners.h"
#include "decode/ffmpeg/ff_input.h"
#include "decode/hdr_transfer.h"
#include "decode/orientation.h"
#include "decode/pixel_budget.h"
#include "decode/pixel_recycler.h"
#include "decode/rotate.h"

namespace kz::decode::ffmpeg {

struct FrameConverter::Scaler {
    SwsContext* ctx = nullptr;
    int source_format = AV_PIX_FMT_NONE;
    bool threaded = false;  // runs through sws_scale_frame, which spreads slices over the context's threads
    ~Scaler() { sws_freeContext(ctx); }
};

namespace {

// Room past the last row for the scaler's vector output paths, which store whole blocks of pixels however
// narrow the row is (a 2-pixel row of a tall video overran its buffer).
constexpr std::size_t kScalerSlack = 1024;

bool standard_definition(std::uint32_t w, std::uint32_t h) { return w <= 1279 && h <= 719; }

std::uint8_t resolve_primaries(std::uint8_t code, bool sd) {
    if (code == 1 || (code >= 3 && code <= 12) || code == 22) return code;
    return sd ? 6 : 1;
}

std::uint8_t resolve_transfer(std::uint8_t code) {
    // 0 and 2 say nothing; 3 is reserved and codes past 18 are not defined.
    if (code == 0 || code == 2 || code == 3 || code > 18) return 1;
    return code;
}

// A colour field of an FFmpeg context or frame as a CICP byte. Decoders copy whatever the bitstream says into
// these enum fields, values outside the enumeration included, so the field is read as its bytes: loading such
// a value as the enum type is undefined.
template <class Enum>
std::uint8_t clamp_code(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &field, sizeof v);
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

std::array<float, 9> gamut_for(std::uint8_t primaries) {
    return ColorTransform::from_cicp(primaries, 8, 0, true).matrix;
}

AVPixelFormat destination(PixelFormat f) {
    switch (f) {
        case PixelFormat::Rgba8:
            return AV_PIX_FMT_RGBA;
        case PixelFormat::Rgba16F:
            return AV_PIX_FMT_RGBA64LE;
        case PixelFormat::Nv12:
            return AV_PIX_FMT_NV12;
        case PixelFormat::P010:
            return AV_PIX_FMT_P010LE;
    }
    return AV_PIX_FMT_RGBA;
}

StreamColor stream_color_of(const AVCodecContext& c) {
    return {clamp_code(c.color_primaries), clamp_code(c.color_trc), clamp_code(c.colorspace),
            clamp_code(c.color_range)};
}

// One band of rows: table look-ups, gamut matrix, half floats. Returns the largest channel value stored.
float pack_band_scalar(const std::uint16_t* src, std::uint16_t* out, std::size_t pixels, const float* lut,
                       const float* m) {
    float peak = 0.0f;
    for (std::size_t p = 0; p < pixels; ++p, src += 4, out += 4) {
        const float r = lut[src[0]], g = lut[src[1]], b = lut[src[2]];
        const float rgb[3] = {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                              m[6] * r + m[7] * g + m[8] * b};
        for (int c = 0; c < 3; ++c) {
            out[c] = std::bit_cast<std::uint16_t>(static_cast<_Float16>(rgb[c]));
            if (rgb[c] > peak) peak = rgb[c];  // false for NaN, so NaN never becomes the peak
        }
        out[3] = 0x3C00;  // 1.0
    }
    return peak;
}

// The same with the float-to-half conversion eight values at a time (F16C); identical results, both round to
// nearest even.
__attribute__((target("avx2,f16c,fma"))) float pack_band_f16c(const std::uint16_t* src, std::uint16_t* out,
                                                              std::size_t pixels, const float* lut, const float* m) {
    float peak = 0.0f;
    alignas(32) float tmp[8];
    std::size_t p = 0;
    for (; p + 2 <= pixels; p += 2, src += 8, out += 8) {
        for (int k = 0; k < 2; ++k) {
            const std::uint16_t* s = src + 4 * k;
            const float r = lut[s[0]], g = lut[s[1]], b = lut[s[2]];
            float* t = tmp + 4 * k;
            t[0] = m[0] * r + m[1] * g + m[2] * b;
            t[1] = m[3] * r + m[4] * g + m[5] * b;
            t[2] = m[6] * r + m[7] * g + m[8] * b;
            t[3] = 1.0f;
            for (int c = 0; c < 3; ++c)
                if (t[c] > peak) peak = t[c];
        }
        const __m128i h = _mm256_cvtps_ph(_mm256_load_ps(tmp), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), h);
    }
    if (p < pixels) peak = std::max(peak, pack_band_scalar(src, out, pixels - p, lut, m));
    return peak;
}

using PackBand = float (*)(const std::uint16_t*, std::uint16_t*, std::size_t, const float*, const float*);

bool has_f16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}

PackBand pick_pack_band() {
    static const PackBand chosen = __builtin_cpu_supports("avx2") && has_f16c() ? &pack_band_f16c : &pack_band_scalar;
    return chosen;
}

}  // namespace

HdrKind hdr_kind(std::uint8_t transfer) {
    if (transfer == 16) return HdrKind::Pq;
    if (transfer == 18) return HdrKind::Hlg;
    return HdrKind::None;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> band_split(std::uint32_t rows, unsigned cores) {
    const std::uint32_t workers = cores < 3 ? 1u : std::min<std::uint32_t>(cores - 2, std::max(rows, 1u));
    const std::uint32_t band = (rows + workers - 1) / workers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t start = 0; band > 0 && start < rows; start += band)
        out.emplace_back(start, std::min(start + band, rows));
    return out;
}

std::vector<float> build_hdr_lut(HdrKind kind, CodeLevels levels) {
    std::vector<float> lut(65536, 0.0f);
    const float black = levels.black;
    const float span = std::max(static_cast<float>(levels.white) - black, 1.0f);
    for (std::uint32_t i = 0; i < lut.size(); ++i) {
        const float x = std::clamp((static_cast<float>(i) - black) / span, 0.0f, 1.0f);
        if (kind == HdrKind::Pq) {
            lut[i] = hdr::pq_to_linear(x);
        } else if (kind == HdrKind::Hlg) {
            // Inverse OETF, then the system gamma of a 1000 cd/m² display per channel.
            const float e = std::max(hdr::hlg_to_scene(x), 0.0f);
            lut[i] = hdr::kHlgDisplayPeakNits * std::pow(e, 1.2f) / hdr::kReferenceWhiteNits;
        }
    }
    return lut;
}

FrameConverter::FrameConverter(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh,
                               std::int32_t rotation, const AVCodecContext& decoder, bool planar, bool p010)
    : FrameConverter(sw, sh, ow, oh, rotation, stream_color_of(decoder), planar, p010) {}

FrameConverter::FrameConverter(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh,
                               std::int32_t rotation, StreamColor stream, bool planar, bool p010)
    : source_width_(sw),
      source_height_(sh),
      out_width_(std::max(ow, 1u)),
      out_height_(std::max(oh, 1u)),
      rotation_(rotation),
      planar_allowed_(planar && rotation % 360 == 0),
      p010_allowed_(p010),
      stream_hdr_(hdr_kind(stream.transfer)),
      stream_(stream) {
    gamut_matrix_ = gamut_for(resolve_primaries(stream.primaries, standard_definition(sw, sh)));
}

FrameConverter::FrameConverter(FrameConverter&&) noexcept = default;
FrameConverter& FrameConverter::operator=(FrameConverter&&) noexcept = default;
FrameConverter::~FrameConverter() = default;

SourceColor FrameConverter::resolve_color(const StreamColor& frame) const {
    const bool sd = standard_definition(source_width_, source_height_);
    SourceColor c;
    c.primaries = resolve_primaries(frame.primaries == 2 ? stream_.primaries : frame.primaries, sd);
    c.transfer = resolve_transfer(frame.transfer == 2 ? stream_.transfer : frame.transfer);
    c.hdr = hdr_kind(c.transfer);
    std::uint8_t m = frame.matrix;
    if (m == 2 || m >= AVCOL_SPC_NB) m = stream_.matrix;
    if (m == 2) m = sd ? 6 : 1;
    c.matrix = m;
    if (frame.range == AVCOL_RANGE_MPEG)
        c.full_range = false;
    else if (frame.range == AVCOL_RANGE_JPEG)
        c.full_range = true;
    else
        c.full_range = stream_.range == AVCOL_RANGE_JPEG;
    return c;
}

SourceColor FrameConverter::source_color() const { return resolved_color_ ? *resolved_color_ : resolve_color(stream_); }

PixelFormat FrameConverter::choose_format(int f) const {
    // Planar frames carry chroma for pairs of rows and columns: an odd side has no exact layout, so such
    // sizes take the packed path instead of being refused frame after frame.
    const bool even = out_width_ % 2 == 0 && out_height_ % 2 == 0;
    if (planar_allowed_ && even &&
        (f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_NV12 || f == AV_PIX_FMT_NV21))
        return PixelFormat::Nv12;
    if (planar_allowed_ && even && p010_allowed_ && (f == AV_PIX_FMT_YUV420P10LE || f == AV_PIX_FMT_P010LE))
        return PixelFormat::P010;
    if (stream_hdr_ != HdrKind::None) return PixelFormat::Rgba16F;
    return PixelFormat::Rgba8;
}

void FrameConverter::apply_scaler_colorspace(int, SwsContext* scaler, const SourceColor& color, bool planar_output) {
    if (!scaler) return;
    int set = SWS_CS_ITU709;
    if (color.matrix == 5 || color.matrix == 6) set = SWS_CS_ITU601;
    if (color.matrix == 9 || color.matrix == 10) set = SWS_CS_BT2020;
    const int* coefficients = sws_getCoefficients(set);
    const int full = color.full_range ? 1 : 0;
    if (planar_output)
        sws_setColorspaceDetails(scaler, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(scaler, coefficients, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                 1 << 16);
}

CodeLevels FrameConverter::measure_code_levels(int source_format, const SourceColor& color) {
    const CodeLevels nominal;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source_format));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT)) ||
        desc->nb_components == 0 || desc->comp[0].depth < 1 || desc->comp[0].depth > 16)
        return nominal;
    constexpr int kSide = 16;
    FramePtr frame(av_frame_alloc());
    if (!frame) return nominal;
    frame->format = source_format;
    frame->width = kSide;
    frame->height = kSide;
    if (av_frame_get_buffer(frame.get(), 32) < 0) return nominal;
    const ScalerPtr scaler(sws_getContext(kSide, kSide, static_cast<AVPixelFormat>(source_format), kSide, kSide,
                                          AV_PIX_FMT_RGBA64LE, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return nominal;
    apply_scaler_colorspace(source_format, scaler.get(), color, false);

    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const int depth = desc->comp[0].depth;
    const std::uint32_t top = (1u << depth) - 1;
    const bool limited = !rgb && !color.full_range;
    const int luma_shift = std::max(depth - 8, 0);
    // Black and white: luma (or every RGB channel) at the ends of its range, chroma at its midpoint, alpha
    // opaque.
    const auto sample = [&](int component, bool white) -> std::uint32_t {
        const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) && component == desc->nb_components - 1;
        if (alpha) return (1u << desc->comp[component].depth) - 1;
        if (rgb) return white ? (1u << desc->comp[component].depth) - 1 : 0;
        if (component == 0) return limited ? (white ? 235u : 16u) << luma_shift : (white ? top : 0);
        return 1u << (desc->comp[component].depth - 1);
    };
    const auto level = [&](bool white) -> std::optional<std::uint16_t> {
        // The writer ORs bits into place, so the planes start cleared.
        for (int i = 0; i < 4 && frame->buf[i]; ++i) std::memset(frame->buf[i]->data, 0, frame->buf[i]->size);
        std::uint32_t line[kSide];
        for (int c = 0; c < desc->nb_components; ++c) {
            const bool chroma = !rgb && (c == 1 || c == 2);
            const int w = chroma ? (kSide + (1 << desc->log2_chroma_w) - 1) >> desc->log2_chroma_w : kSide;
            const int h = chroma ? (kSide + (1 << desc->log2_chroma_h) - 1) >> desc->log2_chroma_h : kSide;
            std::fill(std::begin(line), std::end(line), sample(c, white));
            for (int row = 0; row < h; ++row)
                av_write_image_line2(line, frame->data, frame->linesize, desc, 0, row, c, w, 4);
        }
        std::uint16_t out[kSide * kSide * 4];
        std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(out), nullptr, nullptr, nullptr};
        int strides[4] = {kSide * 8, 0, 0, 0};
        if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, kSide, planes, strides) != kSide)
            return std::nullopt;
        return out[(kSide / 2 * kSide + kSide / 2) * 4];  // red of a middle pixel; grey has R = G = B
    };
    const auto black = level(false);
    const auto white = level(true);
    // Anything far from the nominal ends is a conversion this probe does not understand: trust neither.
    if (!black || !white || *black > 4096 || *white < 61440) return nominal;
    return CodeLevels{*black, *white};
}

std::expected<void, std::string> FrameConverter::ensure_scaler(int source_format) {
    if (scaler_ && scaler_->source_format == source_format) return {};
    scaler_.reset();
    // The HDR path's 16-bit RGBA conversion costs several times the table and packing step after it, so it
    // runs on as many threads as the packing does; the other outputs stay on the calling thread.
    const unsigned threads =
        *output_format_ == PixelFormat::Rgba16F
            ? static_cast<unsigned>(band_split(out_height_, std::thread::hardware_concurrency()).size())
            : 1u;
    SwsContext* ctx = nullptr;
    if (threads > 1) {
        ctx = sws_alloc_context();
        const bool set =
            ctx && av_opt_set_int(ctx, "srcw", source_width_, 0) >= 0 &&
            av_opt_set_int(ctx, "srch", source_height_, 0) >= 0 &&
            av_opt_set_int(ctx, "src_format", source_format, 0) >= 0 &&
            av_opt_set_int(ctx, "dstw", out_width_, 0) >= 0 && av_opt_set_int(ctx, "dsth", out_height_, 0) >= 0 &&
            av_opt_set_int(ctx, "dst_format", destination(*output_format_), 0) >= 0 &&
            av_opt_set_int(ctx, "sws_flags", SWS_BILINEAR, 0) >= 0 && av_opt_set_int(ctx, "threads", threads, 0) >= 0;
        if (!set || sws_init_context(ctx, nullptr, nullptr) < 0) {
            sws_freeContext(ctx);
            ctx = nullptr;
        }
    } else {
        ctx = sws_getContext(static_cast<int>(source_width_), static_cast<int>(source_height_),
                             static_cast<AVPixelFormat>(source_format), static_cast<int>(out_width_),
                             static_cast<int>(out_height_), destination(*output_format_), SWS_BILINEAR, nullptr,
                             nullptr, nullptr);
    }
    if (!ctx) return std::unexpected("FFmpeg scaler: " + ff_error_text(AVERROR_INVALIDDATA));
    scaler_ = std::make_unique<Scaler>();
    scaler_->ctx = ctx;
    scaler_->source_format = source_format;
    scaler_->threaded = threads > 1;
    const bool planar = *output_format_ == PixelFormat::Nv12 || *output_format_ == PixelFormat::P010;
    if (resolved_color_) apply_scaler_colorspace(source_format, ctx, *resolved_color_, planar);
    return {};
}

bool FrameConverter::takes(const AVFrame& frame) const {
    return frame.width >= 0 && frame.height >= 0 && static_cast<std::uint32_t>(frame.width) == source_width_ &&
           static_cast<std::uint32_t>(frame.height) == source_height_;
}

std::expected<ConvertedFrame, std::string> FrameConverter::convert(const AVFrame& frame,
                                                                   PixelBuffer reuse) {
    if (!takes(frame)) return std::unexpected(std::string("video changed size mid-stream"));
    if (!output_format_) output_format_ = choose_format(frame.format);
    const PixelFormat format = *output_format_;
    const bool planar = format == PixelFormat::Nv12 || format == PixelFormat::P010;
    KZ_TRY_VOID(ensure_scaler(frame.format));
    if (!resolved_color_) {
        resolved_color_ = resolve_color({clamp_code(frame.color_primaries), clamp_code(frame.color_trc),
                                         clamp_code(frame.colorspace), clamp_code(frame.color_range)});
        apply_scaler_colorspace(frame.format, scaler_->ctx, *resolved_color_, planar);
        gamut_matrix_ = gamut_for(resolved_color_->primaries);
    }
    if (format == PixelFormat::Rgba16F && levels_format_ != frame.format) {
        levels_format_ = frame.format;
        const CodeLevels levels = measure_code_levels(frame.format, *resolved_color_);
        if (levels != code_levels_) hdr_lut_.clear();
        code_levels_ = levels;
    }

    const std::uint32_t w = out_width_, h = out_height_;
    const std::uint64_t sample = format == PixelFormat::P010 ? 2 : 1;
    const std::uint64_t rows = planar ? std::uint64_t{h} + h / 2 : h;
    const std::uint64_t row_bytes = planar ? sample * w : std::uint64_t{w} * bytes_per_pixel(format);
    const auto total = checked_pixel_bytes(row_bytes, rows, 1);
    if (!total)
        return std::unexpected("video frame of " + std::to_string(w) + " x " + std::to_string(h) + " is too large");

    PixelBuffer out = std::move(reuse);
    // The scaler writes every row, and past the last one (kScalerSlack): the slack goes once it has written.
    // Every byte is written over, so a buffer without room for the slack is handed back and a new block
    // taken: growing it would first copy its old bytes across, one at a time (its allocator constructs
    // each element), a whole frame of them.
    if (out.capacity() < *total + kScalerSlack) {
        give_back_pixel_buffer(std::move(out));
        out = PixelBuffer();
    }
    out.resize(*total + kScalerSlack);
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    if (format == PixelFormat::Rgba16F) {
        wide_.resize(std::size_t{w} * h * 4 + kScalerSlack / 2);
        planes[0] = reinterpret_cast<std::uint8_t*>(wide_.data());
        strides[0] = static_cast<int>(row_bytes);
    } else {
        planes[0] = out.data();
        strides[0] = static_cast<int>(row_bytes);
        if (planar) {
            planes[1] = out.data() + row_bytes * h;
            strides[1] = static_cast<int>(row_bytes);
        }
    }
    const int scaled = scaler_->threaded
                           ? scale_threaded(frame, planes[0], strides[0])
                           : sws_scale(scaler_->ctx, frame.data, frame.linesize, 0, frame.height, planes, strides);
    if (scaled < 0) return std::unexpected("FFmpeg scale: " + ff_error_text(scaled));
    out.resize(*total);

    if (planar) return ConvertedFrame{std::move(out), w, h};
    int turn = rotation_ % 360;
    if (turn < 0) turn += 360;
    if (format == PixelFormat::Rgba8) {
        auto rotated = common::rotate_rgba(std::move(out), w, h, turn);
        return ConvertedFrame{std::move(rotated.pixels), rotated.width, rotated.height};
    }
    pack_scrgb_f16(wide_.data(), out.data(), w, h);
    if (turn == 0 || w == 0 || h == 0) return ConvertedFrame{std::move(out), w, h};
    // Clockwise quarter turn is EXIF orientation 6, a half turn 3, anything else the counter-clockwise 8.
    const std::uint32_t orientation = turn == 90 ? 6 : turn == 180 ? 3 : 8;
    auto turned = orientation::apply_orientation_bytes(out, w, h, orientation, 8);
    return ConvertedFrame{std::move(turned.pixels), turned.width, turned.height};
}

int FrameConverter::scale_threaded(const AVFrame& frame, std::uint8_t* plane, int stride) {
    // sws_scale_frame writes into a reference-counted frame: lend it our buffer under a reference that frees
    // nothing.
    FramePtr dst(av_frame_alloc());
    if (!dst) return AVERROR(ENOMEM);
    dst->format = destination(*output_format_);
    dst->width = static_cast<int>(out_width_);
    dst->height = static_cast<int>(out_height_);
    dst->buf[0] = av_buffer_create(
        plane, static_cast<std::size_t>(stride) * out_height_, [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!dst->buf[0]) return AVERROR(ENOMEM);
    dst->data[0] = plane;
    dst->linesize[0] = stride;
    return sws_scale_frame(scaler_->ctx, dst.get(), &frame);
}

void FrameConverter::pack_scrgb_f16(const std::uint16_t* source, std::uint8_t* out, std::uint32_t width,
                                    std::uint32_t height) {
    if (hdr_lut_.empty()) hdr_lut_ = build_hdr_lut(stream_hdr_, code_levels_);
    const auto bands = band_split(height, std::thread::hardware_concurrency());
    if (bands.empty()) return;
    const PackBand pack = pick_pack_band();
    const float* lut = hdr_lut_.data();
    const float* m = gamut_matrix_.data();
    const std::size_t row = std::size_t{width} * 4;  // 16-bit values per row, in and out
    auto* halves = reinterpret_cast<std::uint16_t*>(out);
    const auto run = [&](std::pair<std::uint32_t, std::uint32_t> band) {
        const std::size_t first = band.first * row;
        return pack(source + first, halves + first, std::size_t{band.second - band.first} * width, lut, m);
    };
    std::vector<float> peaks(bands.size(), 0.0f);
    std::vector<std::thread> workers;
    workers.reserve(bands.size() - 1);
    // Every band but the last on its own thread; the last on this one. Bands write disjoint rows. A band
    // whose thread the system refuses is run here.
    for (std::size_t i = 0; i + 1 < bands.size(); ++i) {
        if (auto worker = spawn([&, i] { peaks[i] = run(bands[i]); }))
            workers.push_back(std::move(*worker));
        else
            peaks[i] = run(bands[i]);
    }
    peaks.back() = run(bands.back());
    for (auto& t : workers) t.join();
    for (const float p : peaks)
        if (p > peak_) peak_ = p;
}

}  // namespace kz::decode::ffmpeg
