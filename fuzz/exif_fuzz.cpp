// Reads every EXIF field of arbitrary bytes as the inspector would, and looks for a JPEG frame header.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/exif/metadata.h"
#include "decode/thumb/jpeg_sof.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::size_t total = 0;
    for (const auto& row : kz::decode::metadata::read_exif_fields(bytes)) total += row.label.size() + row.value.size();
    if (auto dims = kz::decode::thumb::jpeg_sof_dims(bytes)) total += dims->first;
    return total == 1;
}
