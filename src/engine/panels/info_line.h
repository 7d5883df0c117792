#pragma once
// The info line's text: the parts built from an item's facts and the display settings, and byte
// counts in decimal units.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode_item.h"

namespace kz::engine::meta {

// 999 -> "999 B", 1,000 -> "1 KB", 2,345,678 -> "2 MB", 1,500,000,000 -> "1.5 GB"; never the locale.
std::string human_bytes(std::uint64_t n);

}  // namespace kz::engine::meta

namespace kz::engine::panels {

// Which facts the line shows (the info_show_* settings).
struct InfoFields {
    bool folder = false;
    bool filename = true;
    bool resolution = true;
};

// The folder and file part, then the size (bytes when known, else the pixel size). `folder_on_disk`
// names the item's folder when its name has no folder of its own.
std::vector<std::string> info_line_parts(const PhotoMeta& meta, const InfoFields& fields,
                                         const std::optional<std::string>& folder_on_disk);

// The parts joined with " · ".
std::string join_parts(const std::vector<std::string>& parts);

}  // namespace kz::engine::panels
