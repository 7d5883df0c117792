// Decodes arbitrary bytes as JPEG: first the two-pass decode with small size limits (so a mutated header
// cannot make one run take seconds), then, for files within them, the whole entry at full size and into
// a small box (the DCT-scaled path), and re-encodes what comes out.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/decode_entry.h"
#include "decode/jpeg_decoder.h"
#include "decode/jpeg_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::decode;
    const std::span<const std::uint8_t> bytes(data, size);
    JpegOptions small;
    small.max_width = small.max_height = 1024;
    if (!decode_rgba_with_icc(bytes, small)) return 0;
    auto full = decode_named_bytes("fuzz.jpg", bytes, std::nullopt, false);
    auto fitted = decode_named_bytes("fuzz.jpg", bytes, FitBox{37, 23}, false);
    if (fitted) (void)encode_jpeg_rgba8(fitted->pixels, fitted->width, fitted->height, 50);
    return full ? 0 : 0;
}
