#pragma once
// What an open plan resolves to when it must be settled at once: a file list is filtered in place, the
// folders of a folder plan are walked and sorted, an archive plan is opened synchronously. Everything runs
// on the caller's thread; nothing fails: what cannot be read contributes no items, and an archive that
// cannot be opened gives Resolved::empty with one line on standard error.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/open_plan.h"
#include "source/folder_scan.h"
#include "source/resolved.h"

namespace kz {
namespace scan {

// The unfinished parts of a Resolved.
struct ResolvedSource {
    std::vector<std::filesystem::path> paths;
    std::filesystem::path root = ".";
    std::optional<std::filesystem::path> scan_root;
    bool recursive = false;
};

// The whole open of a plan on this thread; an archive plan is opened without a password.
source::Resolved resolve_playlist(const open::OpenPlan& plan, const std::optional<std::filesystem::path>& cursor,
                                  bool show_archives);
// A file list or folder plan: resolve_source, companions folded, the cursor's position as start.
source::Resolved resolve_scan(const open::OpenPlan& plan, const std::optional<std::filesystem::path>& cursor,
                              bool show_archives, source::ScanProgress* progress);
// The wanted paths of the plan, its root, scan root and recursive flag.
ResolvedSource resolve_source(const open::OpenPlan& plan, bool show_archives, source::ScanProgress* progress);

}  // namespace scan

namespace dir_scan {

// The final component of the first folder (invalid UTF-8 replaced), or "folder".
std::string scan_display_name(const std::vector<std::filesystem::path>& folders);

}  // namespace dir_scan
}  // namespace kz
