#pragma once
// One cap on the size of any pixel buffer a decoder allocates. Dimensions come from untrusted headers;
// every decoder checks them here before allocating, so a hostile file fails with a DecodeError instead of
// ending the process when the allocation fails.

#include <cstddef>
#include <cstdint>

#include "decode/decode_error.h"

namespace kz::decode {

// 2 GiB: room for a 16384 x 16384 RGBA8 image (1 GiB) or a 16384 x 8192 float image.
inline constexpr std::uint64_t kMaxPixelBufferBytes = std::uint64_t{1} << 31;

// width * height * bytes_per_pixel, or an error when the product overflows or exceeds the cap.
[[nodiscard]] DecodeResult<std::size_t> checked_pixel_bytes(std::uint64_t width, std::uint64_t height,
                                                            std::uint64_t bytes_per_pixel);

// Fails when the buffers one decode holds at once (library surfaces, float copies, the output) add up to
// more than the cap, each of which may be under it.
[[nodiscard]] DecodeResult<void> check_held_bytes(std::uint64_t bytes);

// Whoever runs a decode may weigh it before its buffers exist. Every size check (the two above and the
// raster readers' own) passes the bytes it approved to the admission installed on the calling thread,
// which may hold the decode until those bytes fit beside other work, or refuse them because the decode
// was cancelled meanwhile; a refused check fails the decode with "decode cancelled". Without an
// admission (the GUI thread, tests, tools) the checks only check.
class DecodeAdmission {
public:
    // True when the decode may go on to hold `bytes`; may block.
    [[nodiscard]] virtual bool admit(std::uint64_t bytes) = 0;

protected:
    ~DecodeAdmission() = default;
};

// Installs an admission for the decodes this thread runs until the scope ends; scopes nest.
class ScopedDecodeAdmission {
public:
    explicit ScopedDecodeAdmission(DecodeAdmission& admission);
    ~ScopedDecodeAdmission();
    ScopedDecodeAdmission(const ScopedDecodeAdmission&) = delete;
    ScopedDecodeAdmission& operator=(const ScopedDecodeAdmission&) = delete;

private:
    DecodeAdmission* outer_;
};

// Passes approved bytes to this thread's admission: true when there is none or it admits them.
[[nodiscard]] bool admit_pixel_bytes(std::uint64_t bytes);

}  // namespace kz::decode
