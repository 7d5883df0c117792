// File commands on the displayed item: copy, reveal, delete with undo, save rotation. The file
// commands work fills these in; until then they do nothing (the picker and the delete confirmation,
// which only ask the shell, already work).

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::flush_pending_delete() { content.pending_delete_at.reset(); }
void AppCore::poll_delete_retry() {}
void AppCore::do_delete(std::size_t, const std::filesystem::path&, bool) {}
void AppCore::copy_image() {}
void AppCore::copy_path() {}
void AppCore::copy_image_details() {}
void AppCore::reveal_in_file_manager() {}
void AppCore::save_rotation() {}
void AppCore::delete_to_trash() {}
void AppCore::undo() {}

void AppCore::request_delete_confirm() {
    const auto item = content.displayed;
    if (!item || !content.source->path(*item)) return;
    content.pending_delete = item;
    effects.push(CoreEffect::ConfirmDelete{display_file_name(content.source->name(*item))});
}

void AppCore::open_picker(bool folders) {
    const std::optional<std::filesystem::path> container = content.source->container();  // an archive's path
    const std::filesystem::path fallback = default_picker_dir();
    std::filesystem::path start = picker_start_dir(prefs.settings.picker_dir, container, content.scan_root, content.root,
                                                   prefs.settings.last_folder, fallback);
    std::error_code ec;
    if (!std::filesystem::is_directory(start, ec)) start = fallback;
    if (folders)
        effects.push(CoreEffect::OpenFolderPanel{std::move(start)});
    else
        effects.push(CoreEffect::OpenFilePanel{std::move(start)});
}

}  // namespace kz::engine
