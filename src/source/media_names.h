#pragma once
// Which file names the viewer shows, by extension: still images (the decoders' list), video containers,
// and, when the user asks for them, archives.

#include <filesystem>
#include <string_view>

namespace kz::source {

// Whether the extension (without the dot, any ASCII case) is a still-image extension the decoders accept.
bool is_still_extension(std::string_view extension);

// A regular file found by a walk is an item when its extension exists, is UTF-8 and names a still image or a
// video container, or, with `show_archives`, when its name is an archive name.
bool is_wanted_file(const std::filesystem::path& path, bool show_archives);

namespace scan {

// The filter every archive reader applies to entry extensions: stills and videos; never archives, so
// archives inside archives are not items.
bool is_supported_archive_entry(std::string_view extension);

}  // namespace scan
}  // namespace kz::source
