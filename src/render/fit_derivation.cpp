/*
 * Works out image sizes, mip levels and filter weights by plain arithmetic, with no shared state.
 * kernel_shape turns two lengths into a scale and a tap count; lanczos_taps reports the count
 * alone and lanczos_axis_kernel fills its tables from the same shape, so a limit checked on the
 * first holds for the second.
 */
#include "render/fit_derivation.h"

#include <algorithm>
#include <cmath>

namespace kz::render {

std::pair<std::uint32_t, std::uint32_t> contain_dims(std::uint32_t sw, std::uint32_t sh, std::uint32_t bw,
                                                     std::uint32_t bh) {
    if (sw == 0 || sh == 0) return {sw, sh};
    const double s = std::min({static_cast<double>(bw) / sw, static_cast<double>(bh) / sh, 1.0});
    if (s >= 0.999) return {sw, sh};
    // std::round rounds halves away from zero.
    const auto side = [&](std::uint32_t v) {
        // A 5000x2 image in a 100x100 box has s = 0.02: its height of 0.04 rounds to 0 and is
        // raised to 1.
        return std::max(static_cast<std::uint32_t>(std::round(s * static_cast<double>(v))), 1u);
    };
    return {side(sw), side(sh)};
}

std::uint32_t select_derive_mip(std::uint32_t sw, std::uint32_t sh, std::uint32_t levels, std::uint32_t fw,
                                std::uint32_t fh, std::int32_t bias) {
    const std::int64_t last = levels == 0 ? 0 : std::int64_t{levels} - 1;
    const auto level_side = [](std::uint32_t side, std::int64_t level) {
        // Shifting a 32-bit value by 32 or more is undefined.
        return level >= 32 ? 1u : std::max(side >> level, 1u);
    };
    // For 4000x3000 and a fit of 900x675, level 2 (1000x750) still covers and level 3 (500x375)
    // does not, so the loop stops at 2; a bias of -1 then gives 1.
    std::int64_t level = 0;
    while (level < last && level_side(sw, level + 1) >= fw && level_side(sh, level + 1) >= fh) ++level;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(level + bias, 0, last));
}

namespace {

struct KernelShape {
    double scale = 1;
    double support = 1;
    double radius = 0;
    std::uint64_t taps = 1;
};

KernelShape kernel_shape(std::uint32_t n_in, std::uint32_t n_out, std::uint32_t lobes) {
    KernelShape k;
    k.scale = static_cast<double>(n_in) / static_cast<double>(n_out);
    k.support = std::max(k.scale, 1.0);
    k.radius = k.support * lobes;
    k.taps = static_cast<std::uint64_t>(std::ceil(2.0 * k.radius)) + 1;
    return k;
}

}  // namespace

std::uint64_t lanczos_taps(std::uint32_t n_in, std::uint32_t n_out, std::uint32_t lobes) {
    if (n_in == 0 || n_out == 0) return 0;
    return kernel_shape(n_in, n_out, lobes).taps;
}

std::optional<AxisKernel> lanczos_axis_kernel(std::uint32_t n_in, std::uint32_t n_out, std::uint32_t lobes) {
    if (n_in == 0 || n_out == 0) return std::nullopt;
    const KernelShape shape = kernel_shape(n_in, n_out, lobes);
    AxisKernel k;
    k.out_len = n_out;
    k.taps = static_cast<std::uint32_t>(shape.taps);
    k.starts.resize(n_out);
    k.weights.resize(std::size_t{n_out} * k.taps);
    constexpr float pi = 3.1415927f;
    const float a = static_cast<float>(lobes);
    for (std::uint32_t i = 0; i < n_out; ++i) {
        // Samples sit at the middle of their cells: at scale 4, output 0 is centred on 1.5. With 3
        // lobes the radius is 12, so its taps start at ceil(-10.5) = -10.
        const double centre = shape.scale * (i + 0.5) - 0.5;
        const auto start = static_cast<std::int32_t>(std::ceil(centre - shape.radius));
        k.starts[i] = start;
        float* w = k.weights.data() + std::size_t{i} * k.taps;
        float sum = 0;
        for (std::uint32_t t = 0; t < k.taps; ++t) {
            const float x = static_cast<float>((static_cast<double>(start) + t - centre) / shape.support);
            float weight = 0;
            if (x == 0.0f)
                weight = 1.0f;
            else if (std::abs(x) < a)
                weight = a * std::sin(pi * x) * std::sin(pi * x / a) / (pi * x * pi * x);
            w[t] = weight;
            sum += weight;
        }
        if (sum != 0.0f) {
            // Makes the weights add up to 1, so that a flat area keeps its value.
            const float inv = 1.0f / sum;
            for (std::uint32_t t = 0; t < k.taps; ++t) w[t] *= inv;
        }
    }
    return k;
}

}  // namespace kz::render
