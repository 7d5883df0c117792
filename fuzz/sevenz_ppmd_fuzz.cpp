// 7z's PPMd over arbitrary bytes: the first two bytes choose the model order (2 to 64) and its memory
// (2 KiB to 4 MiB), the rest is the coded data; up to 64 KiB of output.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "sevenz/ppmd_coder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::sevenz;
    if (size < 2) return 0;
    const std::uint32_t memory = (1u << 11) << (data[1] % 12);
    const std::uint8_t props[5] = {static_cast<std::uint8_t>(2 + data[0] % 63), static_cast<std::uint8_t>(memory),
                                   static_cast<std::uint8_t>(memory >> 8), static_cast<std::uint8_t>(memory >> 16),
                                   static_cast<std::uint8_t>(memory >> 24)};
    auto s = make_ppmd(props, std::make_unique<MemoryStream>(std::span(data + 2, size - 2)), 65536);
    if (!s) return 0;
    std::uint8_t buf[4096];
    for (;;) {
        const auto n = (*s)->read(buf);
        if (!n || *n == 0) break;
    }
    return 0;
}
