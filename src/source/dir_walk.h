#pragma once
// The depth-first folder walk under the scan, the collector and the folder probe. The walked folder itself
// is followed when it is a symbolic link; links inside it are reported as neither folder nor file and never
// followed. Each folder's listing is read whole and closed before the walk goes into it, so one directory
// handle is open at a time however deep the tree. Folders that cannot be listed are skipped.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kz::source {

struct WalkEntry {
    const std::filesystem::path& path;
    bool is_dir;   // a folder (by its own type: a link to a folder is not one)
    bool is_file;  // a regular file (by its own type)
    std::size_t depth;  // 0 for the walked folder itself
};

// One entry of a folder's listing, by its own type (links are neither folder nor file).
struct ListedEntry {
    std::string name;
    bool is_dir = false;
    bool is_file = false;
};

// Sees each folder's listing as it was read, before it is sorted: the folder, its depth (0 for the
// walked folder) and its entries.
using ListingVisitor =
    std::function<void(const std::filesystem::path& dir, std::size_t depth, const std::vector<ListedEntry>& entries)>;

enum class WalkOrder {
    Sorted,     // in each folder, files before folders, each by scan::ci_name_cmp of their names
    Directory,  // as the directory listing yields them
};

// Whether the folder lies on a kernel pseudo file system (proc, sysfs, cgroup, debugfs and the like),
// told by its statfs magic. Recursive walks never go into one below the walked folder.
bool is_pseudo_fs(const std::filesystem::path& folder);

// Calls `visit` for the folder itself, then for everything below it (only its direct entries unless
// `recursive`); a folder is visited before its contents. Folders on pseudo file systems below the walked
// one are visited but not entered. `visit` returns false to end the walk.
// `listed`, when given, sees each folder's listing before the walk goes through it.
void walk_dir(const std::filesystem::path& root, bool recursive, WalkOrder order,
              const std::function<bool(const WalkEntry&)>& visit, const ListingVisitor& listed = {});

}  // namespace kz::source
