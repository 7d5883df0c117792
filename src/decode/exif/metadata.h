#pragma once
// Every EXIF field of a file as (label, value) text rows for the inspector.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kz::decode::metadata {

struct MetadataRow {
    std::string label;
    std::string value;
    bool operator==(const MetadataRow&) const = default;
};

// One row per field in the order the EXIF reader lists them (fields in several directories appear once per
// occurrence); no rows when the file has no readable EXIF. ASCII fields show their strings trimmed and
// joined by blanks; every other field its display and unit.
std::vector<MetadataRow> read_exif_fields(std::span<const std::uint8_t> file);

}  // namespace kz::decode::metadata
