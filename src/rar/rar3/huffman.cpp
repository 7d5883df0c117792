/*
 * Turns a list of code lengths into the lookup, limit and symbol tables that Huffman::decode
 * reads.
 */
#include "rar/rar3/huffman.h"

#include <algorithm>

namespace kz::rar::rar3 {

// All checks come before the first member is written, so a refused list leaves the earlier tables
// usable.
Result<void> Huffman::build(std::span<const std::uint8_t> lengths) {
    if (lengths.size() > kMaxSymbols) return std::unexpected(Error::InvalidHuffmanTree);
    unsigned count[16] = {};
    for (auto l : lengths) {
        if (l > 15) return std::unexpected(Error::InvalidHuffmanTree);
        ++count[l];
    }
    count[0] = 0;
    std::uint32_t space = 0;
    // Measures code space in units of 1/32768: lengths 1, 2, 2 use 16384 + 8192 + 8192, exactly
    // full.
    for (unsigned l = 1; l <= 15; ++l) space += count[l] << (15 - l);
    if (space > 32768) return std::unexpected(Error::InvalidHuffmanTree);

    longest_ = 0;
    std::uint32_t code = 0;
    unsigned pos = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        // For lengths 1, 2, 2 the one-bit code spans 0 to 0x8000 and the two-bit codes 0x8000 to
        // 0x10000.
        code <<= 1;
        base_[l] = code << (16 - l);
        first_pos_[l] = static_cast<std::uint16_t>(pos);
        code += count[l];
        limit_[l] = code << (16 - l);
        pos += count[l];
        if (count[l]) longest_ = l;
    }
    limit_[16] = 0x10000;
    std::fill(std::begin(quick_), std::end(quick_), 0u);
    unsigned next[16];
    for (unsigned l = 1; l <= 15; ++l) next[l] = first_pos_[l];
    // Orders symbols by length, then by value, as canonical codes require.
    for (unsigned s = 0; s < lengths.size(); ++s)
        if (lengths[s]) symbols_[next[lengths[s]]++] = static_cast<std::uint16_t>(s);

    // Quick entries for every code no longer than kQuickBits.
    for (unsigned l = 1; l <= std::min(longest_, kQuickBits); ++l) {
        // An 8-bit code fills 4 of the 1024 entries. The length in the upper half keeps an entry
        // for symbol 0 distinct from an empty one.
        for (unsigned i = 0; i < count[l]; ++i) {
            const std::uint32_t c = (base_[l] >> (16 - l)) + i;
            const std::uint32_t start = c << (kQuickBits - l);
            const std::uint32_t entry = (l << 16) | symbols_[first_pos_[l] + i];
            std::fill(quick_ + start, quick_ + start + (1u << (kQuickBits - l)), entry);
        }
    }
    return {};
}

}  // namespace kz::rar::rar3
