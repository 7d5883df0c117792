/*
 * Finds the JPEG embedded in a file's EXIF block, decodes it and turns it upright as a quick
 * preview. exif_thumbnail does this from two directory fields, an offset and a length;
 * jpeg_preview_first then replaces the source size with the one in the main frame header.
 */
#include "decode/thumb/exif_thumbnail.h"

#include "decode/exif/exif_reader.h"
#include "decode/exif_orientation.h"
#include "decode/finalize.h"
#include "decode/jpeg_decoder.h"
#include "decode/orientation.h"
#include "decode/thumb/jpeg_sof.h"

namespace kz::decode::thumb {
namespace {

// The first element of a LONG, SHORT or BYTE field; none for other types or an empty field.
std::optional<std::uint32_t> first_unsigned(const exif::Exif& exif, const exif::ExifField* f) {
    if (!f) return std::nullopt;
    const auto type = static_cast<tiff::FieldType>(f->field.type);
    if (type != tiff::FieldType::Long && type != tiff::FieldType::Short && type != tiff::FieldType::Byte)
        return std::nullopt;
    // unsigned_at would also accept the IFD type, which the test above turns away.
    return exif.reader().unsigned_at(f->field, 0);
}

}  // namespace

std::optional<DecodedImage> exif_thumbnail(std::span<const std::uint8_t> file) {
    const auto exif = exif::Exif::read(file);
    if (!exif) return std::nullopt;
    const auto offset = first_unsigned(*exif, exif->find_in_chain(1, exif::kJpegInterchangeFormat));
    const auto length = first_unsigned(*exif, exif->find_in_chain(1, exif::kJpegInterchangeFormatLength));
    if (!offset || !length || *length == 0) return std::nullopt;
    const auto block = exif->block();
    // Testing the offset first keeps the subtraction from wrapping: in a block of 1000 bytes,
    // offset 900 leaves room for a length of 100 at most.
    if (*offset > block.size() || *length > block.size() - *offset)
        return std::nullopt;  // offsets count from the TIFF header
    auto jpeg = decode_rgba_with_icc(block.subspan(*offset, *length));
    if (!jpeg || jpeg->width < 16 || jpeg->height < 16) return std::nullopt;
    // The thumbnail's own ICC profile is ignored; the file's orientation applies to it.
    auto image = common::finalize_oriented(std::move(jpeg->pixels), jpeg->width, jpeg->height,
                                           common::read_orientation(file), "JPEG", std::nullopt, true);
    if (!image) return std::nullopt;
    return std::move(*image);
}

std::optional<DecodedImage> jpeg_preview_first(std::span<const std::uint8_t> file) {
    auto thumb = exif_thumbnail(file);
    if (!thumb) return std::nullopt;
    // Without a readable frame header the preview is still returned, with the source size
    // finalize_oriented gave it.
    if (const auto dims = jpeg_sof_dims(file)) {
        // The frame header holds the stored size, so a 4000 x 3000 photo shown on its side is
        // reported as 3000 x 4000.
        const bool swap = orientation::swaps_axes(common::read_orientation(file));
        thumb->source_width = swap ? dims->second : dims->first;
        thumb->source_height = swap ? dims->first : dims->second;
    }
    return thumb;
}

}  // namespace kz::decode::thumb
