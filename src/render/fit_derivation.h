#pragma once
// The arithmetic of deriving a fit image on the GPU: the size an image takes in a box, the mip level
// the derivation reads, and the separable Lanczos kernel of one axis. No GL here.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kz::render {

// The size a sw x sh image takes inside a bw x bh box, never enlarged: scale s = min(bw / sw, bh / sh, 1)
// in double precision; s >= 0.999 keeps the image as it is (a 0.1 % reduction is not worth a
// resample), else each side is s times the image's, rounded half away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> contain_dims(std::uint32_t sw, std::uint32_t sh, std::uint32_t bw,
                                                     std::uint32_t bh);

// The mip level a derivation to fw x fh reads: the smallest level that still covers the fit on both
// axes, moved by `bias` (-1 reads one level finer, for sharpness) and kept within the chain.
std::uint32_t select_derive_mip(std::uint32_t sw, std::uint32_t sh, std::uint32_t levels, std::uint32_t fw,
                                std::uint32_t fh, std::int32_t bias);

// One axis of a Lanczos resample from n_in to n_out samples: for output i, `taps` weights starting at
// source sample starts[i] (which may lie outside the source; readers clamp). The kernel widens with
// the reduction so that each output averages its whole footprint.
struct AxisKernel {
    std::vector<std::int32_t> starts;  // one per output sample
    std::vector<float> weights;        // output sample x taps, row-major
    std::uint32_t out_len = 0;
    std::uint32_t taps = 0;
};

// Taps per output sample: ceil(2 * max(n_in / n_out, 1) * lobes) + 1. Lets a caller bound the
// kernel's size before building it.
std::uint64_t lanczos_taps(std::uint32_t n_in, std::uint32_t n_out, std::uint32_t lobes);

// None when either length is 0.
std::optional<AxisKernel> lanczos_axis_kernel(std::uint32_t n_in, std::uint32_t n_out, std::uint32_t lobes);

}  // namespace kz::render
