// What the settings window asks of the core model: the shortcut groups, the subtitle fonts, the
// current image's folder, and the round trip of an edited settings form.

#include <filesystem>

#include "shell/appearance.h"
#include "shell/core_model.h"
#include "shell/look/symbols.h"

namespace kz::shell {

std::vector<CoreModel::ShortcutGroup> CoreModel::keymap_groups() const {
    std::vector<ShortcutGroup> groups;
    for (std::size_t g = 0; g < core_->keymap_group_count(); ++g) {
        ShortcutGroup group{core_->keymap_group_title(g), {}};
        for (std::size_t j = 0; j < core_->keymap_group_len(g); ++j) {
            std::string id = core_->keymap_action_id(g, j);
            std::string label = core_->keymap_action_label(g, j);
            std::string chord = core_->keymap_menu_chord(id);
            group.commands.push_back({std::move(id), std::move(label), std::move(chord)});
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<std::string> CoreModel::subtitle_font_choices() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < bridge::AppCoreHandle::subtitle_font_count(); ++i)
        names.push_back(bridge::AppCoreHandle::subtitle_font_name(i));
    return names;
}

QImage CoreModel::subtitle_preview_image(const bridge::SubtitleStyleFfi& style, int width, int height) {
    // Sizes an image cannot have are not handed to the core to allocate.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return {};
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    return image_from_rgba(w, h, core_->subtitle_preview_rgba(style, w, h));
}

std::string CoreModel::current_image_folder() const {
    const std::string path = core_->current_photo_path();
    if (path.empty()) return {};
    return std::filesystem::path(path).parent_path().native();
}

void CoreModel::settings_edited(const bridge::SettingsFormFfi& form) {
    core_->settings_edited(form);
    state_.panel_opacity.set(core_->panel_opacity() / 100.0);
    state_.glass_toolbar.set(core_->settings_form().glass_toolbar);
    apply_appearance(core_->effective_appearance());
    wake();
    drain();
    assert_window_chrome();
}

void CoreModel::commit_keymap() {
    core_->keymap_commit();
    drain();
    assert_window_chrome();
    ports_.menu->refresh_shortcut_badges();
}

}  // namespace kz::shell
