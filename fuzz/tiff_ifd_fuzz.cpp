// Walks the TIFF directories of arbitrary bytes, both as a bare TIFF block and through the container
// search for EXIF, reading every field it finds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/exif_orientation.h"
#include "decode/tiff_ifd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)kz::decode::common::read_orientation(bytes);
    auto reader = kz::decode::tiff::IfdReader::open(bytes);
    if (!reader) return 0;
    auto chain = reader->read_chain();
    if (!chain) return 0;
    unsigned sum = 0;
    for (const auto& dir : *chain)
        for (const auto& field : dir.fields)
            for (std::uint32_t i = 0; i < field.count && i < 64; ++i) sum += reader->unsigned_at(field, i).value_or(0);
    return sum == 0xFFFFFFFF;
}
