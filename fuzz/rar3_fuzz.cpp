// Decodes arbitrary bytes as RAR 1.5-4.x member data. Byte 0 picks the method and solid mode, bytes
// 1-3 the unpacked size (up to 16 MiB); the rest is the packed data, fed in 4 KiB slices. A solid run
// decodes the same data again as the group's second member. Every input must end in output or an
// error, within bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rar/rar3/decoder.h"

namespace {

bool run_member(kz::rar::rar3::Decoder& d, std::span<const std::uint8_t> packed, std::uint64_t size) {
    std::vector<std::uint8_t> area(4096);
    std::uint64_t total = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t n = std::min<std::size_t>(4096, packed.size() - pos);
        auto p = d.raw_decode(packed.subspan(pos, n), area);
        if (!p) return false;
        pos += static_cast<std::size_t>(p->consumed);
        total += p->produced;
        // Nothing produced: the decoder took all it was offered, or it is drained and takes nothing.
        if (p->produced == 0 && (pos == packed.size() || p->consumed == 0)) break;
    }
    for (;;) {
        auto p = d.raw_finish(area);
        if (!p) return false;
        total += p->produced;
        if (total > size) __builtin_trap();  // never more than the member's size
        if (p->finished) return true;
        if (p->produced == 0) return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static constexpr unsigned kVersions[4] = {29, 20, 15, 29};
    const unsigned version = kVersions[(data[0] >> 1) & 3];
    const bool solid = data[0] & 1;
    const std::uint64_t unpacked = std::uint64_t{data[1]} | std::uint64_t{data[2]} << 8 | std::uint64_t{data[3]} << 16;
    const std::span<const std::uint8_t> packed(data + 4, size - 4);
    kz::rar::rar3::Decoder d(unpacked, solid, version);
    if (run_member(d, packed, unpacked) && solid && d.begin_solid_member(unpacked)) run_member(d, packed, unpacked);
    return 0;
}
