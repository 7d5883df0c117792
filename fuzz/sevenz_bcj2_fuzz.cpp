// BCJ2 over four streams cut from arbitrary bytes: the first three bytes give the sizes of the main, call
// and jump streams (the range-coder stream takes the rest); up to 64 KiB of output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "sevenz/coders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kz::sevenz;
    if (size < 3) return 0;
    std::span<const std::uint8_t> rest(data + 3, size - 3);
    std::array<StreamPtr, 4> in;
    for (int i = 0; i < 3; ++i) {
        const std::size_t n = std::min<std::size_t>(data[i] * 4u, rest.size());
        in[i] = std::make_unique<MemoryStream>(rest.first(n));
        rest = rest.subspan(n);
    }
    in[3] = std::make_unique<MemoryStream>(rest);
    auto s = make_bcj2(std::move(in), 65536);
    if (!s) return 0;
    std::uint8_t buf[1000];
    for (;;) {
        const auto n = (*s)->read(buf);
        if (!n || *n == 0) break;
    }
    return 0;
}
