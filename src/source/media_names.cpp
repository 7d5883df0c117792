/*
 * Filters names through the same still-image and video lookups for files on disk and archive
 * entries; only the disk filter can also accept archives, when asked.
 */
#include "source/media_names.h"

#include "common/path_parts.h"
#include "common/switches.h"
#include "decode/decode_entry.h"
#include "source/archive_kind.h"
#include "source/video_container.h"

namespace kz::source {

bool is_still_extension(std::string_view extension) { return decode::is_supported_extension(extension); }

bool is_wanted_file(const std::filesystem::path& path, bool show_archives) {
    auto ext = path_extension(path);
    // A missing or non-UTF-8 extension is refused before the archive test, so show_archives cannot
    // admit it.
    if (!ext || !is_utf8(*ext)) return false;
    if (is_still_extension(*ext) || video_container_from_extension(*ext)) return true;
    return show_archives && kind::archive_kind(path).has_value();
}

namespace scan {

bool is_supported_archive_entry(std::string_view extension) {
    return is_still_extension(extension) || video_container_from_extension(extension).has_value();
}

}  // namespace scan
}  // namespace kz::source
