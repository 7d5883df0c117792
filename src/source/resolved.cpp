/*
 * Packs a list of paths into a source and finds the index to show first by comparing the paths
 * with the cursor in order, so the first of several equal paths wins.
 */
#include "source/resolved.h"

#include "common/path_parts.h"
#include "source/fs_source.h"

namespace kz::source {

Resolved Resolved::empty() {
    return {".", std::nullopt, std::make_shared<const FsSource>(std::vector<std::filesystem::path>{}), 0, false};
}

std::size_t resolve_cursor(std::span<const std::filesystem::path> paths,
                           const std::optional<std::filesystem::path>& cursor) {
    if (!cursor) return 0;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (same_path(paths[i], *cursor)) return i;
    return 0;
}

namespace scan {

Resolved build_resolved(std::vector<std::filesystem::path> paths, const std::optional<std::filesystem::path>& cursor,
                        std::filesystem::path root, std::optional<std::filesystem::path> scan_root, bool recursive) {
    // This has to run before the paths are moved into the source, or the cursor would be looked up
    // in a moved-from list.
    const std::size_t start = resolve_cursor(paths, cursor);
    return {std::move(root), std::move(scan_root), std::make_shared<const FsSource>(std::move(paths)), start,
            recursive};
}

}  // namespace scan
}  // namespace kz::source
