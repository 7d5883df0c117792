// Reads every EXIF field of arbitrary bytes as the inspector would, looks for a JPEG frame header and
// decodes the EXIF thumbnail as the preview path does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/exif/metadata.h"
#include "decode/thumb/exif_thumbnail.h"
#include "decode/thumb/jpeg_sof.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::size_t total = 0;
    for (const auto& row : kz::decode::metadata::read_exif_fields(bytes)) total += row.label.size() + row.value.size();
    if (auto dims = kz::decode::thumb::jpeg_sof_dims(bytes)) total += dims->first;
    if (auto preview = kz::decode::thumb::jpeg_preview_first(bytes)) total += preview->width;
    return total == 1;
}
