#include "decode/downscale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "common/spawn.h"
#include "decode/pixel_recycler.h"

// Every 8-lane vector here stays inside this file, so the ABI note about passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kz::decode::common {
namespace {

// One RGBA pixel in float lanes; GCC maps the arithmetic onto SSE/AVX registers.
typedef float V4 __attribute__((vector_size(16)));

constexpr double kSupport = 3.0;  // Lanczos-3

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x) { return std::abs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0; }

// Precomputed weights of one axis: output i reads source [start[i], start[i] + count[i]) with the weights
// at i * stride.
struct Taps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    std::uint32_t stride = 0;
};

Taps make_taps(std::uint32_t src, std::uint32_t dst) {
    const double ratio = double(src) / dst;
    const double filter_scale = std::max(ratio, 1.0);  // widen the kernel when reducing
    const double support = kSupport * filter_scale;
    Taps t;
    t.stride = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
    t.start.resize(dst);
    t.count.resize(dst);
    t.weights.assign(std::size_t{dst} * t.stride, 0.0f);
    std::vector<double> w(t.stride);
    for (std::uint32_t i = 0; i < dst; ++i) {
        const double center = (i + 0.5) * ratio;
        auto lo = static_cast<std::int64_t>(std::floor(center - support + 0.5));
        auto hi = static_cast<std::int64_t>(std::floor(center + support + 0.5));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, src);
        hi = std::min<std::int64_t>(hi, lo + t.stride);
        double sum = 0;
        std::uint32_t n = 0;
        for (std::int64_t x = lo; x < hi; ++x, ++n) {
            w[n] = lanczos3((double(x) + 0.5 - center) / filter_scale);
            sum += w[n];
        }
        // Drop zero weights at both ends (the kernel is exactly 0 at its edges).
        std::uint32_t first = 0;
        while (first + 1 < n && w[first] == 0.0) ++first;
        while (n > first + 1 && w[n - 1] == 0.0) --n;
        t.start[i] = static_cast<std::uint32_t>(lo) + first;
        t.count[i] = n - first;
        float* out = &t.weights[std::size_t{i} * t.stride];
        for (std::uint32_t k = first; k < n; ++k) out[k - first] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
    }
    return t;
}

// std::clamp without a library template call, so the kernels compiled per target need nothing outside them.
[[gnu::always_inline]] inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pixel access for 8-bit straight alpha: colour is premultiplied on the way in and divided out on the
// way back; values stay on the 0..255 scale.
struct Rgba8Io {
    using Sample = std::uint8_t;
    [[gnu::always_inline]] static void load_row(const std::uint8_t* src, std::uint32_t width, V4* out) {
        constexpr float inv255 = 1.0f / 255.0f;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = src + std::size_t{x} * 4;
            const float a = p[3];
            const float m = a * inv255;
            out[x] = V4{p[0] * m, p[1] * m, p[2] * m, a};
        }
    }
    [[gnu::always_inline]] static void store_row(const V4* in, std::uint32_t width, std::uint8_t* dst) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const V4 v = in[x];
            const float a = clampf(v[3], 0.0f, 255.0f);
            std::uint8_t* p = dst + std::size_t{x} * 4;
            if (a < 0.5f) {
                std::memset(p, 0, 4);
                continue;
            }
            const float k = 255.0f / a;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(clampf(v[c] * k, 0.0f, 255.0f) + 0.5f);
            p[3] = static_cast<std::uint8_t>(a + 0.5f);
        }
    }
};

struct RgbaF32Io {
    using Sample = float;
    [[gnu::always_inline]] static void load_row(const float* src, std::uint32_t width, V4* out) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const float* p = src + std::size_t{x} * 4;
            const float a = clampf(p[3], 0.0f, 1.0f);
            out[x] = V4{p[0] * a, p[1] * a, p[2] * a, a};
        }
    }
    [[gnu::always_inline]] static void store_row(const V4* in, std::uint32_t width, float* dst) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const V4 v = in[x];
            const float a = clampf(v[3], 0.0f, 1.0f);
            float* p = dst + std::size_t{x} * 4;
            const float k = a > 0.0f ? 1.0f / a : 0.0f;
            p[0] = v[0] * k;
            p[1] = v[1] * k;
            p[2] = v[2] * k;
            p[3] = a;
        }
    }
};

// The horizontal taps in pairs: each pair is one 8-lane vector of two weights, four lanes each, so one
// multiply-add covers two neighbouring source pixels. Odd counts get a zero-weight partner.
// Declared 16-byte aligned: without AVX the compiler only guarantees 16, and the AVX clone must not assume more
// of buffers the baseline code allocated.
typedef float V8 __attribute__((vector_size(32), aligned(16)));

struct PairedTaps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> pairs;
    std::vector<float> weights;  // 8 floats per pair
    std::uint32_t stride = 0;    // pairs per output pixel
};

PairedTaps pair_taps(const Taps& t) {
    PairedTaps p;
    p.stride = (t.stride + 1) / 2;
    p.start = t.start;
    p.pairs.resize(t.count.size());
    p.weights.assign(t.count.size() * p.stride * 8, 0.0f);
    for (std::size_t i = 0; i < t.count.size(); ++i) {
        p.pairs[i] = (t.count[i] + 1) / 2;
        for (std::uint32_t k = 0; k < t.count[i]; ++k) {
            const float w = t.weights[i * t.stride + k];
            float* v = &p.weights[(i * p.stride + k / 2) * 8];
            for (int lane = 0; lane < 4; ++lane) v[(k % 2) * 4 + lane] = w;
        }
    }
    return p;
}

struct Job {
    std::uint32_t src_w, src_h, dst_w, dst_h;
    const PairedTaps* tx;
    const Taps* ty;
    CancelRef cancel;  // read every kRowsPerLook output rows; a raised flag leaves the rest unwritten
};

constexpr std::uint32_t kRowsPerLook = 8;

[[gnu::always_inline]] inline V8 load8(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One source row through the horizontal filter: two accumulators keep two multiply-add chains in flight.
[[gnu::always_inline]] inline void filter_row(const PairedTaps& tx, std::uint32_t dst_w, const float* in, V4* out) {
    for (std::uint32_t x = 0; x < dst_w; ++x) {
        const float* p = in + std::size_t{tx.start[x]} * 4;
        const float* w = &tx.weights[std::size_t{x} * tx.stride * 8];
        const std::uint32_t n = tx.pairs[x];
        V8 s0 = {}, s1 = {};
        std::uint32_t k = 0;
        for (; k + 1 < n; k += 2) {
            s0 += load8(w + k * 8) * load8(p + k * 8);
            s1 += load8(w + k * 8 + 8) * load8(p + k * 8 + 8);
        }
        if (k < n) s0 += load8(w + k * 8) * load8(p + k * 8);
        const V8 s = s0 + s1;
        out[x] = V4{s[0] + s[4], s[1] + s[5], s[2] + s[6], s[3] + s[7]};
    }
}

// The vertical filter: for each stretch of 16 floats (four pixels) the taps are summed in registers and
// stored once.
[[gnu::always_inline]] inline void sum_rows(const float* const* rows, const float* w, std::uint32_t count,
                                            std::size_t floats, float* out) {
    std::size_t i = 0;
    for (; i + 16 <= floats; i += 16) {
        V8 a = {}, b = {};
        for (std::uint32_t k = 0; k < count; ++k) {
            a += w[k] * load8(rows[k] + i);
            b += w[k] * load8(rows[k] + i + 8);
        }
        std::memcpy(out + i, &a, sizeof a);
        std::memcpy(out + i + 8, &b, sizeof b);
    }
    for (; i < floats; ++i) {
        float v = 0;
        for (std::uint32_t k = 0; k < count; ++k) v += w[k] * rows[k][i];
        out[i] = v;
    }
}

// Working rows of one band, allocated by the caller so the (cloned) kernels below hold no owning locals.
struct Scratch {
    std::vector<V4> loaded;  // one source row, premultiplied, plus a zero pixel a padded pair may read
    std::vector<V4> ring;    // horizontally filtered rows, indexed by source row modulo the ring size
    std::vector<V4> acc;     // one output row before unpremultiplying
    std::vector<const float*> rows;

    explicit Scratch(const Job& job)
        : loaded(std::size_t{job.src_w} + 1, V4{0, 0, 0, 0}),
          ring(std::size_t{job.ty->stride} * job.dst_w),
          acc(job.dst_w),
          rows(job.ty->stride) {}
};

// Output rows [y0, y1): each source row in their reach is loaded and filtered horizontally once into a
// ring of rows, then the vertical filter combines whole rows, which vectorises along the row.
template <class Io>
[[gnu::always_inline]] inline void resample_rows(const Job& job, Scratch& scratch, const typename Io::Sample* src,
                                                 typename Io::Sample* dst, std::uint32_t y0, std::uint32_t y1) {
    const std::uint32_t ring_rows = job.ty->stride;
    V4* loaded = scratch.loaded.data();
    V4* ring = scratch.ring.data();
    V4* acc = scratch.acc.data();
    const float** rows = scratch.rows.data();
    std::uint32_t next_row = job.ty->start[y0];
    for (std::uint32_t y = y0; y < y1; ++y) {
        if ((y - y0) % kRowsPerLook == 0 && cancel_raised(job.cancel)) return;
        const std::uint32_t first = job.ty->start[y];
        const std::uint32_t count = job.ty->count[y];
        next_row = next_row > first ? next_row : first;
        for (; next_row < first + count; ++next_row) {
            Io::load_row(src + std::size_t{next_row} * job.src_w * 4, job.src_w, loaded);
            filter_row(*job.tx, job.dst_w, reinterpret_cast<const float*>(loaded),
                       ring + std::size_t{next_row % ring_rows} * job.dst_w);
        }
        for (std::uint32_t k = 0; k < count; ++k)
            rows[k] = reinterpret_cast<const float*>(ring + std::size_t{(first + k) % ring_rows} * job.dst_w);
        sum_rows(rows, &job.ty->weights[std::size_t{y} * job.ty->stride], count, std::size_t{job.dst_w} * 4,
                 reinterpret_cast<float*>(acc));
        Io::store_row(acc, job.dst_w, dst + std::size_t{y} * job.dst_w * 4);
    }
}

// The row loops compiled twice on x86-64: for the baseline and for AVX2 with FMA, picked at load time; the
// fused multiply-add halves the work of the inner loops.
#if defined(__x86_64__) && defined(__GNUC__)
#define KZ_VECTOR_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define KZ_VECTOR_CLONES
#endif

KZ_VECTOR_CLONES void resample_rows_rgba8(const Job& job, Scratch& scratch, const std::uint8_t* src, std::uint8_t* dst,
                                          std::uint32_t y0, std::uint32_t y1) {
    resample_rows<Rgba8Io>(job, scratch, src, dst, y0, y1);
}

KZ_VECTOR_CLONES void resample_rows_f32(const Job& job, Scratch& scratch, const float* src, float* dst,
                                        std::uint32_t y0, std::uint32_t y1) {
    resample_rows<RgbaF32Io>(job, scratch, src, dst, y0, y1);
}

void run_rows(const Job& job, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t y0, std::uint32_t y1) {
    Scratch scratch(job);
    resample_rows_rgba8(job, scratch, src, dst, y0, y1);
}
void run_rows(const Job& job, const float* src, float* dst, std::uint32_t y0, std::uint32_t y1) {
    Scratch scratch(job);
    resample_rows_f32(job, scratch, src, dst, y0, y1);
}

// Below this many multiply-adds a thread costs more to start than it saves.
constexpr double kWorkPerThread = 4e6;

// When reducing, the kernel's table holds 6 x ratio weights for every output pixel, so about 6 weights
// for every source pixel of the axis, and filling it costs a sine pair for each: a 5 x 16,000,000 strip
// fitted into 64 pixels wanted 390 MB of weights and seconds of work. An axis that is both very long
// and reduced far goes through a box average first; everything else (a whole 8192-pixel canvas into 64
// included) keeps the direct kernel, which is the faster of the two there.
constexpr std::uint32_t kMaxKernelRatio = 64;
constexpr std::uint32_t kMaxKernelSource = 1u << 20;
constexpr std::uint32_t kRatioAfterBox = 16;

bool needs_box(std::uint32_t src, std::uint32_t dst) { return src >= kMaxKernelSource && src / dst > kMaxKernelRatio; }

// Averages blocks of kx x ky source pixels (premultiplied by alpha) into straight-alpha RGBA floats,
// alpha 0..1 and colour on the source's own scale, as RgbaF32Io reads them.
template <class Io>
std::vector<float> box_reduce(const typename Io::Sample* src, std::uint32_t src_w, std::uint32_t src_h,
                              std::uint32_t kx, std::uint32_t ky, std::uint32_t mid_w, std::uint32_t mid_h,
                              CancelRef cancel) {
    std::vector<float> mid(std::size_t{mid_w} * mid_h * 4);
    std::vector<V4> row(src_w);
    std::vector<V4> sums(mid_w);
    // Io's rows: colour premultiplied, alpha on Io's scale (255 for 8-bit, 1 for floats).
    const float alpha_scale = sizeof(typename Io::Sample) == 1 ? 1.0f / 255.0f : 1.0f;
    for (std::uint32_t my = 0; my < mid_h; ++my) {
        if (cancel_raised(cancel)) break;
        std::fill(sums.begin(), sums.end(), V4{0, 0, 0, 0});
        const std::uint32_t y0 = my * ky, y1 = std::min(src_h, y0 + ky);
        for (std::uint32_t y = y0; y < y1; ++y) {
            Io::load_row(src + std::size_t{y} * src_w * 4, src_w, row.data());
            for (std::uint32_t x = 0; x < src_w; ++x) sums[x / kx] += row[x];
        }
        for (std::uint32_t mx = 0; mx < mid_w; ++mx) {
            const std::uint32_t cols = std::min(src_w, (mx + 1) * kx) - mx * kx;
            const V4 v = sums[mx] / static_cast<float>(std::uint64_t{cols} * (y1 - y0));
            float* p = &mid[(std::size_t{my} * mid_w + mx) * 4];
            const float a = v[3] * alpha_scale;
            const float k = v[3] > 0.0f ? 1.0f / v[3] : 0.0f;  // premultiplied colour back to straight
            for (int c = 0; c < 3; ++c) p[c] = v[c] * k * (sizeof(typename Io::Sample) == 1 ? 255.0f : 1.0f);
            p[3] = a;
        }
    }
    return mid;
}

template <class Io>
void resample_direct(const typename Io::Sample* src, std::uint32_t src_w, std::uint32_t src_h, typename Io::Sample* dst,
                     std::uint32_t dst_w, std::uint32_t dst_h, unsigned max_threads, CancelRef cancel);

// Straight RGBA floats (as box_reduce writes them) to Io's samples.
template <class Io>
void store_straight(const float* in, std::size_t pixels, typename Io::Sample* out) {
    for (std::size_t i = 0; i < pixels * 4; i += 4) {
        if constexpr (sizeof(typename Io::Sample) == 1) {
            for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>(clampf(in[i + c], 0.0f, 255.0f) + 0.5f);
            out[i + 3] = static_cast<std::uint8_t>(clampf(in[i + 3], 0.0f, 1.0f) * 255.0f + 0.5f);
        } else {
            for (int c = 0; c < 4; ++c) out[i + c] = in[i + c];
        }
    }
}

template <class Io>
void resample(const typename Io::Sample* src, std::uint32_t src_w, std::uint32_t src_h, typename Io::Sample* dst,
              std::uint32_t dst_w, std::uint32_t dst_h, unsigned max_threads, CancelRef cancel) {
    const bool box_x = needs_box(src_w, dst_w), box_y = needs_box(src_h, dst_h);
    if (!box_x && !box_y) {
        resample_direct<Io>(src, src_w, src_h, dst, dst_w, dst_h, max_threads, cancel);
        return;
    }
    const std::uint32_t kx = box_x ? src_w / dst_w / kRatioAfterBox : 1;
    const std::uint32_t ky = box_y ? src_h / dst_h / kRatioAfterBox : 1;
    const std::uint32_t mid_w = (src_w + kx - 1) / kx, mid_h = (src_h + ky - 1) / ky;
    const std::vector<float> mid = box_reduce<Io>(src, src_w, src_h, kx, ky, mid_w, mid_h, cancel);
    if (cancel_raised(cancel)) return;
    if constexpr (sizeof(typename Io::Sample) == 1) {
        std::vector<float> out(std::size_t{dst_w} * dst_h * 4);
        resample_direct<RgbaF32Io>(mid.data(), mid_w, mid_h, out.data(), dst_w, dst_h, max_threads, cancel);
        store_straight<Io>(out.data(), std::size_t{dst_w} * dst_h, dst);
    } else {
        resample_direct<RgbaF32Io>(mid.data(), mid_w, mid_h, dst, dst_w, dst_h, max_threads, cancel);
    }
}

template <class Io>
void resample_direct(const typename Io::Sample* src, std::uint32_t src_w, std::uint32_t src_h, typename Io::Sample* dst,
                     std::uint32_t dst_w, std::uint32_t dst_h, unsigned max_threads, CancelRef cancel) {
    const PairedTaps tx = pair_taps(make_taps(src_w, dst_w));
    const Taps ty = make_taps(src_h, dst_h);
    const Job job{src_w, src_h, dst_w, dst_h, &tx, &ty, cancel};
    const double work = double(src_h) * dst_w * tx.stride + double(dst_h) * dst_w * ty.stride;
    unsigned threads = max_threads ? max_threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    threads = std::min<unsigned>(threads, static_cast<unsigned>(work / kWorkPerThread) + 1);
    threads = std::min<unsigned>(threads, std::max<std::uint32_t>(dst_h / 8, 1));
    if (threads <= 1) {
        run_rows(job, src, dst, 0, dst_h);
        return;
    }
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    const std::uint32_t band = (dst_h + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t) {
        const std::uint32_t y0 = std::min(dst_h, t * band);
        const std::uint32_t y1 = std::min(dst_h, y0 + band);
        if (y0 >= y1) continue;
        // A thread that cannot be started leaves its band to the calling thread.
        if (auto worker = spawn_stoppable([&, y0, y1] { run_rows(job, src, dst, y0, y1); }))
            workers.push_back(std::move(*worker));
        else
            run_rows(job, src, dst, y0, y1);
    }
    run_rows(job, src, dst, 0, std::min(dst_h, band));
}

std::string size_error(std::size_t have, std::uint32_t width, std::uint32_t height, std::size_t want_elems,
                       const char* unit) {
    return "resize: pixel buffer holds " + std::to_string(have) + " " + unit + ", " + std::to_string(width) + "x" +
           std::to_string(height) + " RGBA needs " + std::to_string(want_elems);
}

}  // namespace

std::optional<Size> fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                             std::uint32_t max_height) {
    const double scale = std::min({double(max_width) / width, double(max_height) / height, 1.0});
    if (!(scale < 0.999)) return std::nullopt;
    const auto side = [scale](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(std::round(scale * v), 1.0));  // std::round: half away from 0
    };
    return Size{side(width), side(height)};
}

std::expected<ResizedRgba8, std::string> resample_rgba8(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t dst_width,
                                                        std::uint32_t dst_height, unsigned max_threads,
                                                        CancelRef cancel) {
    const std::size_t want = std::size_t{width} * height * 4;
    if (width == 0 || height == 0 || dst_width == 0 || dst_height == 0)
        return std::unexpected("resize: zero-size image");
    if (pixels.size() != want) return std::unexpected(size_error(pixels.size(), width, height, want, "bytes"));
    ResizedRgba8 out{PixelBuffer(std::size_t{dst_width} * dst_height * 4), dst_width, dst_height};
    resample<Rgba8Io>(pixels.data(), width, height, out.pixels.data(), dst_width, dst_height, max_threads, cancel);
    if (cancel_raised(cancel)) return std::unexpected(kCancelledText);
    return out;
}

std::expected<ResizedRgba8, std::string> downscale_to_fit(PixelBuffer pixels, std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t max_width, std::uint32_t max_height,
                                                          CancelRef cancel) {
    const auto size = fit_size(width, height, max_width, max_height);
    if (!size) return ResizedRgba8{std::move(pixels), width, height};
    auto out = resample_rgba8(pixels, width, height, size->width, size->height, 0, cancel);
    give_back_pixel_buffer(std::move(pixels));  // the larger buffer serves the next decode
    return out;
}

std::expected<ResizedRgbaF32, std::string> downscale_rgba_f32_to_fit(std::vector<float> pixels, std::uint32_t width,
                                                                     std::uint32_t height, std::uint32_t max_width,
                                                                     std::uint32_t max_height, CancelRef cancel) {
    const auto size = fit_size(width, height, max_width, max_height);
    if (!size) return ResizedRgbaF32{std::move(pixels), width, height};
    const std::size_t want = std::size_t{width} * height * 4;
    if (width == 0 || height == 0) return std::unexpected("resize: zero-size image");
    if (pixels.size() != want) return std::unexpected(size_error(pixels.size(), width, height, want, "floats"));
    ResizedRgbaF32 out{std::vector<float>(std::size_t{size->width} * size->height * 4), size->width, size->height};
    resample<RgbaF32Io>(pixels.data(), width, height, out.pixels.data(), size->width, size->height, 0, cancel);
    if (cancel_raised(cancel)) return std::unexpected(kCancelledText);
    return out;
}

}  // namespace kz::decode::common
