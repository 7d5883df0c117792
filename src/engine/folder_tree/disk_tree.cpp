// The expandable disk tree the shell's folder panel shows: rooted around the opened folder, expanded
// down to the current folder, each expanded folder listed once on the tree workers. The frame walks the
// tree for folders to list only after something changed, never every frame.

#include <system_error>

#include "common/path_parts.h"
#include "engine/app_core.h"

namespace kz::engine {
namespace {

// `path` is `folder` or lies below it, by components.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return same_path(path, folder) || path_below(path, folder).has_value();
}

std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    return ec ? p : a;
}

}  // namespace

bool AppCore::tree_is_fs() const { return panels.shell_side_panels && current_folder_abs().has_value(); }

std::optional<std::filesystem::path> AppCore::current_folder_abs() const {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return std::nullopt;
    auto path = content.source->path(*item);
    if (!path) return std::nullopt;
    const auto parent = path_parent(*path);
    if (!parent || parent->empty()) return std::nullopt;
    std::error_code ec;
    auto folder = std::filesystem::absolute(*parent, ec);
    if (ec) return std::nullopt;
    return folder;
}

std::optional<std::string> AppCore::fs_tree_parent_name() const {
    if (!content.fs_tree) return std::nullopt;
    const auto parent = path_parent(content.fs_tree->root());
    if (!parent || parent->empty() || same_path(*parent, content.fs_tree->root())) return std::nullopt;
    return fs_tree::display_name(*parent);
}

std::vector<fs_tree::FsTreeRow> AppCore::fs_tree_rows() const {
    if (!content.fs_tree) return {};
    const auto& cache = content.tree.counts;
    const bool counted = cache && same_path(cache->root, content.root);
    return content.fs_tree->rows(counted ? cache->counts.get() : nullptr);
}

void AppCore::fs_tree_open(const std::filesystem::path& folder) {
    if (content.fs_tree && content.fs_tree->is_archive_row(folder)) {
        open_plan(open::OpenPlan{open::OpenPlan::Archive{folder}}, std::nullopt);
        return;
    }
    open_dir_at(folder, std::nullopt);
}

void AppCore::fs_tree_toggle(const std::filesystem::path& folder) {
    if (!content.fs_tree) return;
    content.fs_tree->toggle(folder);
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::fs_tree_extend_up() {
    if (content.fs_tree && content.fs_tree->extend_root_up()) effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::drive_fs_tree() {
    ContentState& c = content;
    const auto folder = current_folder_abs();
    if (!folder) {
        if (!c.dir_scan) {
            c.fs_tree.reset();
            c.fs_tree_io.reset();
        }
        return;
    }
    const bool show_archives = prefs.settings.show_archives;
    const std::filesystem::path opened = absolute_or_same(c.root);
    if (!c.fs_tree || !within(*folder, c.fs_tree->root()) || !within(opened, c.fs_tree->root()) ||
        c.fs_tree->show_archives() != show_archives) {
        std::filesystem::path root = opened;
        const auto up = path_parent(opened);
        if (up && !up->empty() && within(*folder, *up)) root = *up;
        // A current folder outside both would rebuild the tree (and list again) every frame: root the
        // tree at the current folder instead.
        if (!within(*folder, root)) root = *folder;
        c.fs_tree.emplace(std::move(root), show_archives);
        c.fs_tree_io.emplace();
    }
    fs_tree::FsTree& tree = *c.fs_tree;
    fs_tree::FsTreeIo& io = *c.fs_tree_io;

    bool changed = false;
    while (auto listing = io.receiver.try_recv()) {
        io.in_flight.erase(folder_tree::FolderCounts::key_of(listing->folder));
        tree.set_children(listing->folder, std::move(listing->children));
        changed = true;
    }
    if (!tree.current() || !same_path(*tree.current(), *folder)) {
        tree.set_current(*folder);
        changed = true;
    }
    if (tree.changed) {
        tree.changed = false;
        changed = true;
        for (auto& p : tree.unlisted_expanded()) {
            auto key = folder_tree::FolderCounts::key_of(p);
            if (io.in_flight.contains(key)) continue;
            io.in_flight.insert(std::move(key));
            io.last_asked = now();
            folder_tree::spawn_listing(c.tree.workers(), std::move(p), show_archives, io.sender);
        }
    }
    if (!changed) return;
    folder_counts();  // brought up to date for the rows the shell reads next
    effects.push(CoreEffect::PanelsChanged{});
}

}  // namespace kz::engine
