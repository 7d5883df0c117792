// The folder-scan commands of the menus: recursion, archives, stopping a scan. The folder moves are in
// moves.cpp, the trees in disk_tree.cpp, panel.cpp and refresh.cpp.

#include "engine/app_core.h"

namespace kz::engine {

// The recursion and archive toggles of the current folder rescan it; the engine's `recursive` takes
// the new value when the rescan's first batch rebuilds the playlist.
void AppCore::toggle_recursive() {
    if (!content.scan_root) return;
    emit_rescan(!content.recursive);
    show_toast_icon(content.recursive ? "Recursive folders: off" : "Recursive folders: on", ToastIcon::None);
}

void AppCore::toggle_show_archives() {
    prefs.settings.show_archives = !prefs.settings.show_archives;
    emit_rescan(content.recursive);
    show_toast_icon(prefs.settings.show_archives ? "Show archives: on" : "Show archives: off", ToastIcon::None);
    save_settings();  // after the toast: a failure to save is the toast left up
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
