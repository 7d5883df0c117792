// The embedded-JPEG search of camera RAW files over arbitrary bytes: every range it reports must be a
// whole stream inside the file, largest first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "decode/raw_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto found = kz::decode::raw::largest_preview(bytes);
    std::size_t previous = SIZE_MAX;
    for (const auto& range : found) {
        if (range.start >= range.end || range.end > size || range.size() > previous) std::abort();
        if (data[range.start] != 0xFF || data[range.start + 1] != 0xD8 || data[range.end - 1] != 0xD9) std::abort();
        previous = range.size();
    }
    return 0;
}
