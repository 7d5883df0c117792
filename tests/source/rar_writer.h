/*
 * Builds RAR archives in memory, so a test can choose the header fields itself, including values
 * that contradict the data. A writer's constructor puts down the signature; main, file and end
 * then append to one byte vector in call order, so a sensible sequence is up to the caller. Both
 * formats pass their headers through one method, block or header, which works out size and CRC
 * last, over the finished fields. bytes hands out that same vector for saving or for further
 * changes.
 */
#pragma once
// Test-only writers of small RAR containers, byte by byte with their header CRCs: RAR5 blocks (main,
// file with stored or given packed data, end) and RAR4 headers (main, file). Only what the scans read
// is filled in.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

using RarBytes = std::vector<std::uint8_t>;

// Seven bits go into each byte, lowest first, with the top bit set while more follow: 300 becomes
// 0xAC 0x02. Zero still yields one byte, because the loop tests after writing.
inline void put_vint(RarBytes& b, std::uint64_t v) {
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v) byte |= 0x80;
        b.push_back(byte);
    } while (v);
}
inline void put_le(RarBytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint32_t rar_crc(const RarBytes& b, std::size_t from = 0) {
    return static_cast<std::uint32_t>(crc32(0, b.data() + from, static_cast<uInt>(b.size() - from)));
}

struct Rar5File {
    std::string name;
    RarBytes data;                          // the packed data (stored members: the bytes themselves)
    std::optional<std::uint64_t> unpacked;  // default: data.size()
    std::optional<std::uint32_t> crc;       // default: CRC of data
    // Leaves out both the CRC flag and the CRC field, so crc is then ignored.
    bool no_crc = false;
    unsigned method = 0;
    unsigned version = 0;
    unsigned dict_exp = 0;
    bool solid = false;
    bool directory = false;
};

class Rar5Writer {
public:
    Rar5Writer() : out_{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00} {}

    // One block: header type, its fields, the data area.
    void block(unsigned type, const RarBytes& fields, const RarBytes& data = {}, bool with_data = false) {
        RarBytes h;
        put_vint(h, type);
        put_vint(h, (with_data || !data.empty()) ? 2 : 0);
        // with_data keeps the size field even for an empty file, which then declares 0.
        if (with_data || !data.empty()) put_vint(h, data.size());
        h.insert(h.end(), fields.begin(), fields.end());
        RarBytes sized;
        put_vint(sized, h.size());
        sized.insert(sized.end(), h.begin(), h.end());
        // The CRC covers the size and the header after it, not the data area.
        put_le(out_, rar_crc(sized), 4);
        out_.insert(out_.end(), sized.begin(), sized.end());
        out_.insert(out_.end(), data.begin(), data.end());
    }
    void main(std::uint64_t flags = 0) {
        RarBytes f;
        put_vint(f, flags);
        block(1, f);
    }
    void file(const Rar5File& file) {
        RarBytes f;
        put_vint(f, (file.directory ? 1 : 0) | (file.no_crc ? 0 : 4));
        put_vint(f, file.unpacked.value_or(file.data.size()));
        put_vint(f, 0);
        if (!file.no_crc) put_le(f, file.crc.value_or(rar_crc(file.data)), 4);
        // Nothing is masked: version starts at bit 0, solid is bit 6, method starts at bit 7 and
        // dict_exp at bit 10. Method 3 with dict_exp 2 gives 384 + 2048 = 2432.
        put_vint(f, file.version | (file.solid ? 0x40 : 0) | (file.method << 7) | (file.dict_exp << 10));
        put_vint(f, 1);
        put_vint(f, file.name.size());
        f.insert(f.end(), file.name.begin(), file.name.end());
        block(2, f, file.data, true);
    }
    void end() { block(5, {0}); }
    RarBytes& bytes() { return out_; }

private:
    RarBytes out_;
};

struct Rar4File {
    RarBytes name;  // the whole name field
    RarBytes data;
    std::uint16_t flags = 0;
    std::uint8_t method = 0x30;
    std::uint8_t version = 29;
    std::optional<std::uint32_t> crc;
    std::uint32_t high_unpacked = 0;  // with flag 0x0100
};

class Rar4Writer {
public:
    Rar4Writer() : out_{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00} {}

    void header(std::uint8_t type, std::uint16_t flags, const RarBytes& body) {
        RarBytes h;
        h.push_back(type);
        put_le(h, flags, 2);
        // The size includes the 7 fixed bytes (CRC 2, type 1, flags 2, size 2), so main's 6-byte
        // body gives 13.
        put_le(h, body.size() + 7, 2);
        h.insert(h.end(), body.begin(), body.end());
        put_le(out_, rar_crc(h) & 0xFFFF, 2);
        out_.insert(out_.end(), h.begin(), h.end());
    }
    void main(std::uint16_t flags = 0) { header(0x73, flags, RarBytes(6, 0)); }
    void file(const Rar4File& file) {
        RarBytes b;
        put_le(b, file.data.size(), 4);
        put_le(b, file.data.size(), 4);
        b.push_back(3);
        put_le(b, file.crc.value_or(rar_crc(file.data)), 4);
        put_le(b, 0, 4);
        b.push_back(file.version);
        b.push_back(file.method);
        put_le(b, file.name.size(), 2);
        put_le(b, 0, 4);
        // These are the upper halves of the two sizes: high_unpacked 1 with 10 bytes of data
        // declares 4,294,967,306 unpacked bytes.
        if (file.flags & 0x0100) {
            put_le(b, 0, 4);
            put_le(b, file.high_unpacked, 4);
        }
        b.insert(b.end(), file.name.begin(), file.name.end());
        header(0x74, file.flags | 0x8000, b);
        out_.insert(out_.end(), file.data.begin(), file.data.end());
    }
    void end() { header(0x7B, 0, {}); }
    RarBytes& bytes() { return out_; }

private:
    RarBytes out_;
};

}  // namespace kz::testing
