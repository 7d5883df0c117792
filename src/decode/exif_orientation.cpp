/*
 * Follows the bytes from the EXIF block through the chain of TIFF directories to the first
 * Orientation field that reads as an unsigned number, and answers 1 when a step on the way fails.
 */
#include "decode/exif_orientation.h"

#include "decode/exif_block.h"
#include "decode/tiff_ifd.h"

namespace kz::decode::common {

std::uint32_t read_orientation(std::span<const std::uint8_t> file) {
    constexpr std::uint16_t kOrientationTag = 274;
    const auto block = exif::find_exif_block(file);
    if (!block) return 1;
    const auto reader = tiff::IfdReader::open(*block);
    if (!reader) return 1;
    const auto chain = reader->read_chain();
    if (!chain) return 1;
    for (const auto& dir : *chain) {
        for (const auto& field : dir.fields) {
            // A field of an unusable type does not end the search; a later one may still answer.
            if (field.tag != kOrientationTag) continue;
            if (auto value = reader->unsigned_at(field)) return *value;  // other types and empty fields pass
        }
    }
    return 1;
}

}  // namespace kz::decode::common
