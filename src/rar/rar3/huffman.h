#pragma once
// Canonical Huffman tables of the RAR 1.5-4.x decoders, built from code lengths (0 = unused, at most
// 15). Codes of up to kQuickBits bits decode with one table lookup; longer ones by comparing the
// left-justified next 16 bits against each length's limit. Incomplete codes are accepted; a code
// that is not in the table, or a table without codes, is InvalidHuffmanTree.

#include <cstdint>
#include <span>

#include "rar/error.h"
#include "rar/rar3/bits.h"

namespace kz::rar::rar3 {

class Huffman {
public:
    static constexpr unsigned kMaxSymbols = 306;
    static constexpr unsigned kQuickBits = 10;

    // Fails with InvalidHuffmanTree for a length above 15 or an over-subscribed set of lengths.
    [[nodiscard]] Result<void> build(std::span<const std::uint8_t> lengths);

    // Decodes one symbol. Past the end of the input the code reads zero bits; a code longer than
    // what is left is UnexpectedEnd.
    [[nodiscard]] Result<unsigned> decode(BitReader& in) const {
        const std::uint32_t bits = in.peek(16);
        const std::uint32_t q = quick_[bits >> (16 - kQuickBits)];
        unsigned len, sym;
        if (q != 0) [[likely]] {
            len = q >> 16;
            sym = q & 0xFFFF;
        } else {
            len = kQuickBits + 1;
            while (len <= longest_ && bits >= limit_[len]) ++len;
            if (len > longest_) return std::unexpected(Error::InvalidHuffmanTree);
            const std::uint32_t index = first_pos_[len] + ((bits - base_[len]) >> (16 - len));
            sym = symbols_[index];
        }
        if (static_cast<std::int64_t>(len) > in.bits_left()) [[unlikely]]
            return std::unexpected(Error::UnexpectedEnd);
        in.skip(len);
        return sym;
    }

    bool empty() const { return longest_ == 0; }

private:
    std::uint32_t quick_[1u << kQuickBits] = {};  // (length << 16) | symbol, 0 for longer codes
    std::uint32_t limit_[17] = {};                // left-justified end of the codes of each length
    std::uint32_t base_[17] = {};                 // left-justified first code of each length
    std::uint16_t first_pos_[17] = {};
    std::uint16_t symbols_[kMaxSymbols] = {};
    unsigned longest_ = 0;
};

}  // namespace kz::rar::rar3
