/*
 * Walks a RAR5 fixture archive into members, and packs literals, matches and filters into RAR5
 * blocks for decoder tests. The reader takes each header's variable-length numbers through one
 * shared cursor, so fields must be read in archive order even when their values are dropped. On
 * the writing side, symbols gather bit by bit in a pending block, and closing the block puts a
 * header before it and appends both to the stream. A block that relies on the fixed tables needs
 * them written first, in that block or an earlier one.
 */
#pragma once
// Test-only reading of RAR5 archives and writing of RAR5 streams. read_rar5 walks the plain header
// chain of a fixture archive and returns each file member's packed bytes with what the decoder needs.
// StreamWriter builds compressed blocks with fixed tables (every main symbol 9 bits, distance and length
// slots 6 bits, alignment 4 bits), so tests can state streams as literals, matches and filters.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rar4_fixture.h"

namespace kz::rar::testing {

struct Rar5Member {
    std::string name;
    bool solid = false;
    unsigned method = 0;
    unsigned version = 0;
    std::uint64_t dictionary = 0;
    std::uint64_t unpacked_size = 0;
    bool has_crc = false;
    std::uint32_t crc = 0;
    Bytes packed;
};

// Seven bits per byte, lowest group first, with the top bit meaning that more follow: 0x80 0x01
// gives 128. Leaves `at` past the number, and stops after ten bytes or at the end of the input.
inline std::uint64_t vint(const Bytes& b, std::size_t& at) {
    std::uint64_t v = 0;
    for (unsigned shift = 0; at < b.size() && shift < 64; shift += 7) {
        const std::uint8_t byte = b[at++];
        v |= std::uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80)) break;
    }
    return v;
}

inline std::vector<Rar5Member> read_rar5(const std::string& name) {
    const Bytes b = read_file(fixture_path(name));
    std::vector<Rar5Member> out;
    // Skips the 8-byte signature; each header then starts with a 4-byte CRC, which is not checked
    // here.
    std::size_t p = 8;
    while (p + 5 < b.size()) {
        std::size_t at = p + 4;
        const std::uint64_t size = vint(b, at);
        // The header size counts from just after its own field, so `end` must be taken before `at`
        // moves on.
        const std::size_t start = at, end = at + size;
        const std::uint64_t type = vint(b, at), flags = vint(b, at);
        // The extra area's size is read only to reach the next field; the area itself lies before
        // `end`.
        if (flags & 1) vint(b, at);
        const std::uint64_t data = (flags & 2) ? vint(b, at) : 0;
        if (type == 2) {
            Rar5Member m;
            const std::uint64_t file_flags = vint(b, at);
            m.unpacked_size = vint(b, at);
            vint(b, at);
            if (file_flags & 2) at += 4;
            if (file_flags & 4) m.has_crc = true, m.crc = le(b, at, 4), at += 4;
            const std::uint64_t info = vint(b, at);
            m.version = info & 0x3F;
            m.solid = info & 0x40;
            m.method = (info >> 7) & 7;
            // Field value 0 gives 128 KiB, 3 gives 1 MiB.
            m.dictionary = std::uint64_t{0x20000} << ((info >> 10) & 15);
            vint(b, at);
            const std::uint64_t name_len = vint(b, at);
            m.name.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                          b.begin() + static_cast<std::ptrdiff_t>(at + name_len));
            m.packed.assign(b.begin() + static_cast<std::ptrdiff_t>(end),
                            b.begin() + static_cast<std::ptrdiff_t>(end + data));
            // File flag 1 marks a directory, which has nothing to unpack.
            if (!(file_flags & 1)) out.push_back(std::move(m));
        }
        (void)start;
        if (type == 5) break;
        p = end + data;
    }
    return out;
}

class StreamWriter {
public:
    // Writes the low n bits of v, highest first.
    void bits(std::uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (bit_ == 0) cur_.push_back(0);
            if ((v >> i) & 1) cur_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    // The fixed tables described above.
    void tables() {
        // The 20 code lengths of 5 make each length value its own 5-bit code, so the loops below
        // can write 9, 6 and 4 directly. Equal lengths number the symbols in order, which is why a
        // symbol is later written as its plain value.
        for (int i = 0; i < 20; ++i) bits(5, 4);
        for (int i = 0; i < 306; ++i) bits(9, 5);
        for (int i = 0; i < 64; ++i) bits(6, 5);
        for (int i = 0; i < 16; ++i) bits(4, 5);
        for (int i = 0; i < 44; ++i) bits(6, 5);
    }
    void literal(std::uint8_t b) { bits(b, 9); }
    void symbol(unsigned s) { bits(s, 9); }
    void literals(const std::string& s) {
        for (unsigned char c : s) literal(c);
    }
    // Lengths 2 to 9 have a slot each; above that four slots share each extra-bit count, up to
    // length 4097. Length 13 takes slot 9 (base 12, one extra bit) with extra 1.
    void length_slot(std::uint32_t length, bool main) {
        unsigned slot = 0, b = 0;
        std::uint32_t extra = 0;
        if (length < 10) {
            slot = length - 2;
        } else {
            for (slot = 8; slot < 44; ++slot) {
                b = slot / 4 - 1;
                const std::uint32_t base = 2 + ((4 + (slot & 3)) << b);
                if (length >= base && length < base + (1u << b)) {
                    extra = length - base;
                    break;
                }
            }
        }
        if (main)
            symbol(262 + slot);
        else
            bits(slot, 6);
        if (b) bits(extra, b);
    }
    void match(std::uint32_t length, std::uint32_t distance) {
        // The decoder adds one to the length past each of these distances, so it is taken off
        // here.
        if (distance > 0x100) --length;
        if (distance > 0x2000) --length;
        if (distance > 0x40000) --length;
        length_slot(length, true);
        if (distance <= 4) {
            bits(distance - 1, 6);
            return;
        }
        // Distance 300 falls in slot 16, which starts at 257 with 7 extra bits: extra 43 goes out
        // as 2 in three plain bits, then 11 as the alignment symbol.
        for (unsigned d = 4; d < 64; ++d) {
            const unsigned b = d / 2 - 1;
            const std::uint64_t base = (std::uint64_t{2 + (d & 1)} << b) + 1;
            if (distance < base || distance >= base + (std::uint64_t{1} << b)) continue;
            const auto extra = static_cast<std::uint32_t>(distance - base);
            bits(d, 6);
            if (d < 10) {
                bits(extra, b);
            } else {
                if (b > 4) bits(extra >> 4, b - 4);
                bits(extra & 15, 4);
            }
            return;
        }
    }
    void repeat_old(unsigned k, std::uint32_t length) {
        symbol(258 + k);
        length_slot(length, false);
    }
    // Byte count less one in 2 bits, then the bytes lowest first: 65537 is written as 2, 1, 0, 1.
    void filter_number(std::uint32_t v) {
        unsigned n = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
        bits(n - 1, 2);
        for (unsigned i = 0; i < n; ++i) bits((v >> (8 * i)) & 0xFF, 8);
    }
    // `start` counts from the output position reached so far, not from the stream's beginning.
    void filter(std::uint32_t start, std::uint32_t length, unsigned kind, unsigned channels = 1) {
        symbol(256);
        filter_number(start);
        filter_number(length);
        bits(kind, 3);
        if (kind == 0) bits(channels - 1, 5);
    }
    // Closes the current block: header (flags, check byte, size) and bytes appended to the stream.
    void end_block(bool with_tables, bool last) {
        // An empty block still gets one byte, with a single valid bit.
        if (cur_.empty()) cur_.push_back(0), bit_ = 1;
        const unsigned valid = bit_ == 0 ? 8 : bit_;
        const std::size_t size = cur_.size();
        const unsigned size_bytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
        std::uint8_t flags = static_cast<std::uint8_t>((valid - 1) | ((size_bytes - 1) << 3));
        if (last) flags |= 0x40;
        if (with_tables) flags |= 0x80;
        // Taken once the flags are final, then folded with each size byte: flags 0xC7 and size 3
        // give 0x9E.
        std::uint8_t check = 0x5A ^ flags;
        Bytes header{flags, 0};
        for (unsigned i = 0; i < size_bytes; ++i) {
            header.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
            check ^= header.back();
        }
        header[1] = check;
        out_.insert(out_.end(), header.begin(), header.end());
        out_.insert(out_.end(), cur_.begin(), cur_.end());
        cur_.clear();
        bit_ = 0;
    }
    // Holds closed blocks only; symbols written since the last end_block are not in it.
    const Bytes& stream() const { return out_; }

private:
    Bytes out_, cur_;
    // Bits used in the last byte of cur_; 0 means the next bit opens a new byte.
    unsigned bit_ = 0;
};

}  // namespace kz::rar::testing
