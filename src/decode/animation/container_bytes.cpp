/*
 * Reads brands and timing from ISO-BMFF bytes without parsing the box tree. The brand test walks
 * the leading ftyp box, while the timing lookup searches for box names as raw text and reads
 * fields at fixed offsets from a hit, after checking that they fit.
 */
#include "decode/animation/container_bytes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kz::decode::animation {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Positions of `code` in the bytes, from `from` on.
std::size_t find_fourcc(Bytes b, const char* code, std::size_t from) {
    const std::string_view all(reinterpret_cast<const char*>(b.data()), b.size());
    return all.find(std::string_view(code, 4), from);
}

}  // namespace

bool has_avis_brand(Bytes b) {
    if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
    if (std::memcmp(b.data() + 8, "avis", 4) == 0) return true;
    const std::size_t end = std::min<std::size_t>(be32(b.data()), b.size());
    // Compatible brands follow size, type, major brand and minor version, so a box of 24 bytes has
    // them at 16 and 20.
    for (std::size_t pos = 16; pos + 4 <= end; pos += 4)
        if (std::memcmp(b.data() + pos, "avis", 4) == 0) return true;
    return false;
}

double first_sample_delta_seconds(Bytes b) {
    if (b.size() < 8) return 0;
    std::uint32_t timescale = 0;
    bool found_timescale = false;
    for (std::size_t pos = find_fourcc(b, "mdhd", 0); pos != std::string_view::npos;
         pos = find_fourcc(b, "mdhd", pos + 1)) {
        if (b.size() - pos < 5) break;
        // Counted from the name: 4 bytes of name, 4 of version and flags, then two times of 4 or 8
        // bytes each.
        const std::size_t at = pos + (b[pos + 4] == 1 ? 24 : 16);  // version 1 has 64-bit times
        if (at > b.size() || b.size() - at < 4) continue;
        timescale = be32(b.data() + at);
        found_timescale = true;
        break;
    }
    if (!found_timescale) return 0;
    for (std::size_t pos = find_fourcc(b, "stts", 0); pos != std::string_view::npos;
         pos = find_fourcc(b, "stts", pos + 1)) {
        // type, version and flags (4), entry count (4), then the first entry: sample count, sample delta.
        if (b.size() - pos < 20) break;
        // A table without entries has no delta to read, so the search moves to the next match.
        if (be32(b.data() + pos + 8) == 0) continue;
        const std::uint32_t delta = be32(b.data() + pos + 16);
        if (timescale == 0 || delta == 0) return 0;
        return double(delta) / double(timescale);
    }
    return 0;
}

}  // namespace kz::decode::animation
