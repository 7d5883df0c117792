// The folder tree beside the viewer, the folder moves and the folder-scan commands of the menus
// (recursion, archives, stopping a scan). The folder-tree work fills in the tree and the moves; until
// then no tree is built and they do nothing.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::toggle_folder_tree() {}
void AppCore::open_parent_cmd() {}
void AppCore::open_sibling_cmd(std::int32_t) {}
void AppCore::update_tree_hover() {}
void AppCore::tick_folder_tree(bool) {}

// The disk tree's model comes with the folder-tree work; until then there are no rows, and opening a
// folder from the tree opens it like any folder.
bool AppCore::tree_is_fs() const { return !content.archive_scope; }
std::optional<std::string> AppCore::fs_tree_parent_name() const { return std::nullopt; }
std::vector<fs_tree::FsTreeRow> AppCore::fs_tree_rows() const { return {}; }
void AppCore::fs_tree_toggle(const std::filesystem::path&) {}
void AppCore::fs_tree_extend_up() {}
void AppCore::tree_activate(std::size_t) {}

void AppCore::fs_tree_open(const std::filesystem::path& folder) {
    open_plan(open::OpenPlan{open::OpenPlan::Folders{{folder}, prefs.settings.recursive}}, std::nullopt);
}

std::optional<std::filesystem::path> AppCore::current_folder_abs() const {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return std::nullopt;
    auto path = content.source->path(*item);
    if (!path || !path->has_parent_path()) return std::nullopt;
    std::error_code ec;
    auto folder = std::filesystem::absolute(path->parent_path(), ec);
    if (ec) return std::nullopt;
    return folder;
}

// The recursion and archive toggles of the current folder rescan it; the engine's `recursive` takes
// the new value when the rescan's first batch rebuilds the playlist.
void AppCore::toggle_recursive() {
    if (!content.scan_root) return;
    emit_rescan(!content.recursive);
    show_toast_icon(content.recursive ? "Recursive folders: off" : "Recursive folders: on", 0);
}

void AppCore::toggle_show_archives() {
    prefs.settings.show_archives = !prefs.settings.show_archives;
    save_settings();
    emit_rescan(content.recursive);
    show_toast_icon(prefs.settings.show_archives ? "Show archives: on" : "Show archives: off", 0);
}

// What the scan has already delivered stays on screen.
bool AppCore::cancel_scan_command() {
    if (!content.dir_scan) return false;
    const bool was_installed = content.scan_bootstrapped;
    cancel_dir_scan();
    if (!was_installed && content.source->is_empty()) effects.push(CoreEffect::PanelsChanged{});
    request_prefetch();
    return true;
}

}  // namespace kz::engine
