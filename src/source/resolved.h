#pragma once
// A successful open: the item source of the new playlist, the item to show first and the folder facts the
// engine keeps with the playlist. Folder scans stream these, archive opens and file lists end in one.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "source/item_source.h"

namespace kz::source {

struct Resolved {
    // The folder the items belong to: the scanned folder, the parent of an opened file list, or the archive.
    std::filesystem::path root;
    // The folder that was scanned; only folder plans and scans have one.
    std::optional<std::filesystem::path> scan_root;
    SharedSource source;
    std::size_t start = 0;   // the item to show first
    bool recursive = false;  // whether the folder was walked recursively

    // Nothing to show: no items, root ".", no scan root.
    static Resolved empty();
};

// The position of the first path equal to the cursor component by component; 0 without a cursor or a match.
std::size_t resolve_cursor(std::span<const std::filesystem::path> paths,
                           const std::optional<std::filesystem::path>& cursor);

namespace scan {

// A folder source over the paths with the cursor's position as start; the other fields as given.
Resolved build_resolved(std::vector<std::filesystem::path> paths, const std::optional<std::filesystem::path>& cursor,
                        std::filesystem::path root, std::optional<std::filesystem::path> scan_root, bool recursive);

}  // namespace scan
}  // namespace kz::source
