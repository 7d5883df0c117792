#pragma once
// The EXIF reader: finds the EXIF block of a file (JPEG, TIFF, PNG, WebP, HEIF) and lists the fields of
// every directory it reaches: the main chain (IFD0, the thumbnail's IFD1, ...) and the Exif, GPS and
// interoperability directories they point to. The walk shares the bounds-checked TIFF directory reader;
// every pointer is followed at most once, so a directory that points back ends that branch.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decode/tiff_ifd.h"

namespace kz::decode::exif {

// The directory family a tag number belongs to; the same number means different things in each.
enum class Ifd : std::uint8_t { Tiff, Exif, Gps, Interop };

// The EXIF block's bytes: a view into the file, or a copy when the container hands out its own buffer
// (libheif does). Move-only, so the view never outlives what it points into.
class ExifBlock {
public:
    static ExifBlock borrowed(std::span<const std::uint8_t> bytes);
    static ExifBlock owned(std::vector<std::uint8_t> bytes);

    ExifBlock(ExifBlock&&) noexcept = default;  // a moved vector keeps its buffer, so the view stays valid
    ExifBlock& operator=(ExifBlock&&) noexcept = default;
    ExifBlock(const ExifBlock&) = delete;
    ExifBlock& operator=(const ExifBlock&) = delete;

    std::span<const std::uint8_t> bytes() const { return view_; }

private:
    ExifBlock() = default;
    std::vector<std::uint8_t> storage_;
    std::span<const std::uint8_t> view_;
};

// The EXIF block of a file: find_exif_block's containers, then HEIF and AVIF through libheif's "Exif"
// metadata blocks. None when the file carries no EXIF.
std::optional<ExifBlock> read_exif_block(std::span<const std::uint8_t> file);

struct ExifField {
    Ifd ifd = Ifd::Tiff;
    std::uint16_t directory = 0;    // serial number of the directory instance that holds the field
    std::uint16_t chain_index = 0;  // 0 for IFD0 and what it points to, 1 for the thumbnail's IFD1, ...
    tiff::Field field;
};

class Exif {
public:
    // Every field of the block, or none when its header or first directory cannot be read.
    static std::optional<Exif> parse(ExifBlock block);
    // read_exif_block, then parse.
    static std::optional<Exif> read(std::span<const std::uint8_t> file);

    Exif(Exif&&) noexcept = default;
    Exif& operator=(Exif&&) noexcept = default;

    std::span<const std::uint8_t> block() const { return block_.bytes(); }
    const tiff::IfdReader& reader() const { return reader_; }
    // In the order the walk met them: each directory's fields in file order, a sub-directory's fields in
    // place of the pointer that leads to it.
    const std::vector<ExifField>& fields() const { return fields_; }

    // The first field with this tag in the given directory instance.
    const ExifField* find_in_directory(std::uint16_t directory, Ifd ifd, std::uint16_t tag) const;
    // The first field with this tag among the TIFF-family fields of main-chain directory `chain_index`.
    const ExifField* find_in_chain(std::uint16_t chain_index, std::uint16_t tag) const;

private:
    Exif(ExifBlock block, tiff::IfdReader reader) : block_(std::move(block)), reader_(reader) {}
    void build_indexes();
    ExifBlock block_;
    tiff::IfdReader reader_;
    std::vector<ExifField> fields_;
    std::vector<std::uint32_t> by_directory_;  // field positions by (directory, ifd, tag, position)
    std::vector<std::uint32_t> by_chain_;      // TIFF-family field positions by (chain index, tag, position)
    friend class Walker;
};

// Tag numbers the reader itself follows or that other code looks up.
inline constexpr std::uint16_t kExifIfdPointer = 0x8769;
inline constexpr std::uint16_t kGpsIfdPointer = 0x8825;
inline constexpr std::uint16_t kInteropIfdPointer = 0xA005;
inline constexpr std::uint16_t kJpegInterchangeFormat = 0x0201;
inline constexpr std::uint16_t kJpegInterchangeFormatLength = 0x0202;

}  // namespace kz::decode::exif
