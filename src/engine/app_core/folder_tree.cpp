// The folder tree beside the viewer and the folder moves. The folder-tree work fills these in; until
// then no tree is built and the folder commands do nothing.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::toggle_folder_tree() {}
void AppCore::open_parent_cmd() {}
void AppCore::open_sibling_cmd(std::int32_t) {}
void AppCore::toggle_recursive() {}
void AppCore::toggle_show_archives() {}
void AppCore::update_tree_hover() {}
void AppCore::tick_folder_tree(bool) {}

bool AppCore::cancel_scan_command() {
    if (!content.dir_scan) return false;
    content.dir_scan->progress.request_cancel();
    content.dir_scan.reset();
    content.scan_active = false;
    if (!content.scan_bootstrapped && content.source->is_empty()) effects.push(CoreEffect::PanelsChanged{});
    request_prefetch();
    return true;
}

}  // namespace kz::engine
