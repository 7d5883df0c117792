#pragma once
// A bounds-checked reader of TIFF image file directories, as found in TIFF files and in EXIF blocks. It
// only walks the structure; what the tags mean is the caller's business. Every offset and count comes
// from the file and is checked against the block before use.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kz::decode::tiff {

enum class FieldType : std::uint16_t {
    Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7,
    SShort = 8, SLong = 9, SRational = 10, Float = 11, Double = 12, Ifd = 13,
};

// Bytes per element of a field type, 0 for types this reader does not know.
std::uint32_t element_size(std::uint16_t type);

struct Field {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::span<const std::uint8_t> value;  // count elements, inside the block
};

struct Directory {
    std::vector<Field> fields;    // in file order; fields of unknown type or outside the block are left out
    std::uint32_t next_offset = 0;  // the following directory, 0 when this is the last
};

// Not a ByteReader: directories and values lie at offsets anywhere in the block, in the byte order its
// header names, and a directory's table is checked whole against the block before its entries are read.
class IfdReader {
public:
    // Reads the 8-byte header ("II*\0" or "MM\0*" and the first directory's offset).
    [[nodiscard]] static std::expected<IfdReader, std::string> open(std::span<const std::uint8_t> block);

    std::uint32_t first_offset() const { return first_offset_; }
    bool little_endian() const { return little_endian_; }

    // The directory at `offset` from the start of the block.
    [[nodiscard]] std::expected<Directory, std::string> read_directory(std::uint32_t offset) const;

    // The directories of the main chain (IFD0, IFD1, ...), stopping at a loop, a bad directory or after
    // `max_directories`. A bad first directory is an error; a bad later one ends the chain.
    [[nodiscard]] std::expected<std::vector<Directory>, std::string> read_chain(std::size_t max_directories = 16) const;

    std::uint16_t u16(const std::uint8_t* p) const;
    std::uint32_t u32(const std::uint8_t* p) const;

    // Element `index` of a BYTE, SHORT, LONG or IFD field as an unsigned number; none for other types or
    // an index past the end.
    std::optional<std::uint32_t> unsigned_at(const Field& field, std::uint32_t index = 0) const;

private:
    IfdReader(std::span<const std::uint8_t> block, bool little_endian, std::uint32_t first)
        : block_(block), little_endian_(little_endian), first_offset_(first) {}

    std::span<const std::uint8_t> block_;
    bool little_endian_ = true;
    std::uint32_t first_offset_ = 0;
};

}  // namespace kz::decode::tiff
