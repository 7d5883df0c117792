/*
 * Walks the directory structure of a TIFF block without copying its values. open fixes the byte
 * order and the first offset, read_directory turns one table into fields, and read_chain follows
 * the next offsets from table to table. unsigned_at then decodes single elements in the same byte
 * order. Field values are views into the block, so the block must outlive them.
 */
#include "decode/tiff_ifd.h"

#include <algorithm>

namespace kz::decode::tiff {

std::uint32_t element_size(std::uint16_t type) {
    switch (static_cast<FieldType>(type)) {
        case FieldType::Byte:
        case FieldType::Ascii:
        case FieldType::SByte:
        case FieldType::Undefined: return 1;
        case FieldType::Short:
        case FieldType::SShort: return 2;
        case FieldType::Long:
        case FieldType::SLong:
        case FieldType::Float:
        case FieldType::Ifd: return 4;
        case FieldType::Rational:
        case FieldType::SRational:
        case FieldType::Double: return 8;
    }
    // Callers take 0 as "unknown type": read_directory skips such a field and unsigned_at answers
    // none.
    return 0;
}

std::expected<IfdReader, std::string> IfdReader::open(std::span<const std::uint8_t> block) {
    if (block.size() < 8) return std::unexpected("tiff: header needs 8 bytes, block has " + std::to_string(block.size()));
    bool little = false;
    // The number 42 is itself stored in the declared byte order, so its two bytes swap places
    // between the two signatures.
    if (block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0) little = true;
    else if (!(block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42))
        return std::unexpected("tiff: missing byte-order signature");
    // The reader is made with offset 0 first because u32 needs the byte order to decode the real
    // one.
    IfdReader reader(block, little, 0);
    reader.first_offset_ = reader.u32(block.data() + 4);
    return reader;
}

// Neither u16 nor u32 checks bounds; the caller must have shown that 2 or 4 bytes are readable at
// p.
std::uint16_t IfdReader::u16(const std::uint8_t* p) const {
    return little_endian_ ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t IfdReader::u32(const std::uint8_t* p) const {
    // Bytes are widened before shifting, since a top byte of 128 or more shifted by 24 would not
    // fit a signed int.
    return little_endian_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                std::uint32_t(p[3]) << 24
                          : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                                std::uint32_t(p[3]);
}

std::expected<Directory, std::string> IfdReader::read_directory(std::uint32_t offset) const {
    const std::size_t size = block_.size();
    // The offset is compared first so that size - offset cannot wrap; two bytes are needed for the
    // entry count.
    if (offset > size || size - offset < 2)
        return std::unexpected("tiff: directory at " + std::to_string(offset) + " lies past the end (" +
                               std::to_string(size) + " bytes)");
    const std::uint32_t entries = u16(block_.data() + offset);
    // Sizes in 64 bits: 65535 entries of 12 bytes fit easily, and nothing here can wrap.
    if (std::uint64_t{offset} + 2 + std::uint64_t{entries} * 12 > size)
        return std::unexpected("tiff: directory at " + std::to_string(offset) + " holds " + std::to_string(entries) +
                               " entries and runs past the end (" + std::to_string(size) + " bytes)");
    Directory dir;
    dir.fields.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // An entry is tag (2 bytes), type (2), count (4) and a 4-byte slot holding the value or
        // its offset.
        const std::uint8_t* e = block_.data() + offset + 2 + std::size_t{i} * 12;
        Field f;
        f.tag = u16(e);
        f.type = u16(e + 2);
        f.count = u32(e + 4);
        const std::uint32_t unit = element_size(f.type);
        if (unit == 0) continue;
        const std::uint64_t bytes = std::uint64_t{unit} * f.count;
        // Two SHORTs take 4 bytes and sit in the slot itself; three take 6, so the slot holds
        // their offset. A count of 0 yields an empty value.
        if (bytes <= 4) {
            f.value = {e + 8, static_cast<std::size_t>(bytes)};
        } else {
            const std::uint32_t at = u32(e + 8);
            if (at > size || bytes > size - at) continue;  // never `at + bytes > size`: a hostile sum wraps
            f.value = block_.subspan(at, static_cast<std::size_t>(bytes));
        }
        dir.fields.push_back(f);
    }
    const std::uint64_t next_at = std::uint64_t{offset} + 2 + std::uint64_t{entries} * 12;
    // A block that ends right after the table is accepted, and next_offset stays 0. With offset 8
    // and 3 entries the link is read at 8 + 2 + 36 = 46.
    if (next_at + 4 <= size) dir.next_offset = u32(block_.data() + next_at);
    return dir;
}

std::expected<std::vector<Directory>, std::string> IfdReader::read_chain(std::size_t max_directories) const {
    std::vector<Directory> chain;
    std::vector<std::uint32_t> seen;
    std::uint32_t offset = first_offset_;
    // A first offset of 0 gives an empty chain, not an error, so callers must check before taking
    // element 0.
    while (offset != 0 && chain.size() < max_directories) {
        if (std::find(seen.begin(), seen.end(), offset) != seen.end()) break;  // a directory pointing back
        seen.push_back(offset);
        auto dir = read_directory(offset);
        if (!dir) {
            if (chain.empty()) return std::unexpected(std::move(dir).error());
            break;
        }
        offset = dir->next_offset;
        chain.push_back(std::move(*dir));
    }
    return chain;
}

std::optional<std::uint32_t> IfdReader::unsigned_at(const Field& field, std::uint32_t index) const {
    const std::uint32_t unit = element_size(field.type);
    // index + 1ull is computed in 64 bits, so the largest index cannot wrap to 0. The value's real
    // size is tested as well as the count.
    if (index >= field.count || unit == 0 || std::uint64_t{index + 1ull} * unit > field.value.size())
        return std::nullopt;
    const std::uint8_t* p = field.value.data() + std::size_t{index} * unit;
    switch (static_cast<FieldType>(field.type)) {
        case FieldType::Byte: return p[0];
        case FieldType::Short: return u16(p);
        case FieldType::Long:
        case FieldType::Ifd: return u32(p);
        default: return std::nullopt;
    }
}

}  // namespace kz::decode::tiff
