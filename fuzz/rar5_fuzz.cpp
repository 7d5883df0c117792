// Decodes arbitrary bytes as RAR5 compressed data. Bytes 0-2 give the unpacked size (up to 16 MiB),
// byte 3 the dictionary exponent (low 3 bits) and whether the run is a two-member group (bit 7, with a
// boundary in the middle); the rest is the packed data, fed in 4 KiB slices. Every input must end in
// output or an error, within bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rar/rar5/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint64_t unpacked = std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8 | std::uint64_t{data[2]} << 16;
    const std::uint64_t dictionary = std::uint64_t{0x20000} << (data[3] & 7);
    auto d = kz::rar::rar5::Decoder::with_unpack_size_and_window(unpacked, dictionary);
    if (data[3] & 0x80) d->add_file_boundary(unpacked / 2);
    const std::span<const std::uint8_t> packed(data + 4, size - 4);
    std::vector<std::uint8_t> area(4096);
    std::uint64_t total = 0;
    for (std::size_t pos = 0;;) {
        const std::size_t n = std::min<std::size_t>(4096, packed.size() - pos);
        auto p = d->raw_decode(packed.subspan(pos, n), area);
        if (!p) return 0;
        pos += n;
        total += p->produced;
        if (total > unpacked) __builtin_trap();
        if (p->produced == 0 && pos == packed.size()) break;
    }
    for (;;) {
        auto p = d->raw_finish(area);
        if (!p) return 0;
        total += p->produced;
        if (total > unpacked) __builtin_trap();
        if (p->finished || p->produced == 0) return 0;
    }
}
