/*
 * Settles a plan into a finished item list on the calling thread. resolve_playlist is the full
 * entry: it opens archives itself and hands the rest to resolve_scan, which collects paths through
 * resolve_source, folds companions and then builds the result around the cursor.
 */
#include "core/open_resolution.h"

#include <algorithm>
#include <cstdio>

#include "common/overloaded.h"
#include "common/path_parts.h"
#include "common/utf8.h"
#include "source/archive_loader.h"
#include "source/companions.h"
#include "source/media_names.h"
#include "source/name_order.h"

namespace kz {
namespace scan {

// An archive plan yields the default value here, with no paths and "." as root, so archives have
// to be handled before this is called.
ResolvedSource resolve_source(const open::OpenPlan& plan, bool show_archives, source::ScanProgress* progress) {
    return std::visit(
        Overloaded{
            [&](const open::OpenPlan::Files& files) {
                ResolvedSource r;
                for (const auto& p : files.paths) {
                    if (source::is_wanted_file(p, show_archives)) r.paths.push_back(p);
                }
                // The root comes from the first path given, even if the filter above dropped that
                // path; with no usable parent it stays ".".
                if (!files.paths.empty()) {
                    auto parent = path_parent(files.paths.front());
                    if (parent && !parent->empty()) r.root = *parent;
                }
                return r;
            },
            [&](const open::OpenPlan::Folders& folders) {
                ResolvedSource r;
                r.recursive = folders.recursive;
                for (const auto& folder : folders.folders) {
                    source::scan::collect_images(folder, folders.recursive, show_archives, progress, r.paths);
                }
                // Sorting waits until the last folder is walked, so the paths of all folders are
                // sorted as one list rather than folder by folder.
                source::scan::sort_paths(r.paths);
                if (!folders.folders.empty()) {
                    r.root = folders.folders.front();
                    r.scan_root = folders.folders.front();
                }
                return r;
            },
            [&](const open::OpenPlan::Archive&) { return ResolvedSource{}; },
        },
        plan.what);
}

source::Resolved resolve_scan(const open::OpenPlan& plan, const std::optional<std::filesystem::path>& cursor,
                              bool show_archives, source::ScanProgress* progress) {
    ResolvedSource parts = resolve_source(plan, show_archives, progress);
    // Folding comes before build_resolved because the start position must refer to the list that
    // is left. Just the paths are moved out, so root and scan_root are still intact for the next
    // call.
    auto paths = source::scan::dedup_companions(std::move(parts.paths), cursor);
    return source::scan::build_resolved(std::move(paths), cursor, std::move(parts.root), std::move(parts.scan_root),
                                        parts.recursive);
}

source::Resolved resolve_playlist(const open::OpenPlan& plan, const std::optional<std::filesystem::path>& cursor,
                                  bool show_archives) {
    // Without this branch an archive would reach resolve_scan and come out as an empty list with
    // no message.
    if (const auto* archive = std::get_if<open::OpenPlan::Archive>(&plan.what)) {
        auto opened = source::scan::open_archive(archive->path, std::nullopt);
        if (opened) return std::move(*opened);
        std::fprintf(stderr, "Vorla Viewer: %s\n", opened.error().user_message().c_str());
        return source::Resolved::empty();
    }
    return resolve_scan(plan, cursor, show_archives, nullptr);
}

}  // namespace scan

namespace dir_scan {

std::string scan_display_name(const std::vector<std::filesystem::path>& folders) {
    if (folders.empty()) return "folder";
    auto name = path_file_name(folders.front());
    if (!name) return "folder";
    return utf8_lossy(*name);
}

}  // namespace dir_scan
}  // namespace kz
