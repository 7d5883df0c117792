// Panel toggles, toasts and the texts the shell's panels and cards read. The panel-content work
// draws the HUD panels and fills the snapshots in; until then the toggles keep their flags, report
// the change, and the info line and overlay are only marked as shown.

#include "engine/app_core.h"
#include "common/utf8.h"
#include "engine/decode_item.h"
#include "source/archive_kind.h"

namespace kz::engine {

std::string AppCore::current_decode_error() const {
    const auto item = content.displayed;
    if (!item) return {};
    if (!pipeline.decode_failed.contains(*item)) {
        const auto failed = media.open_errors.find(*item);
        return failed == media.open_errors.end() ? std::string() : failed->second;
    }
    auto it = pipeline.decode_errors.find(*item);
    return it == pipeline.decode_errors.end() ? std::string() : it->second;
}

void AppCore::note_open_failure(std::size_t item, std::string_view reason) {
    std::string text = clean_decode_reason(decode::DecodeError::msg(std::string(reason)));
    if (text.empty()) text = "the video could not be played";
    media.open_errors.insert_or_assign(item, std::move(text));
    if (content.displayed == item) draw();
}

void AppCore::toggle_info(bool inspector) {
    if (inspector) {
        // The details tab; the help closes whichever way it goes.
        const bool open = panels.panels_hidden || panels.inspector != InspectorTab::Details;
        panels.panels_hidden = false;
        panels.help = false;
        panels.inspector = open ? InspectorTab::Details : InspectorTab::None;
        if (open)
            show_overlay();
        else
            clear_overlay();
        refresh_info_line_visibility();
        refresh_tree_visibility();
        effects.push(CoreEffect::PanelsChanged{});
        return;
    }
    const bool was_hidden = panels.panels_hidden;
    panels.panels_hidden = false;
    if (was_hidden) {
        // Bringing the panels back shows the line, whatever it was.
        panels.info_shown = true;
        if (panels.help || panels.inspector != InspectorTab::None)
            show_overlay();
        else
            clear_overlay();
    } else {
        panels.info_shown = !panels.info_shown;
    }
    refresh_info_line_visibility();
    effects.push(CoreEffect::PanelsChanged{});
}

// The help and the inspector never show together: opening the help closes the inspector's tab.
void AppCore::toggle_help() {
    if (panels.panels_hidden) {
        panels.help = true;
        panels.panels_hidden = false;
        panels.inspector = InspectorTab::None;
        show_overlay();
    } else {
        panels.help = !panels.help;
        if (panels.help) {
            panels.inspector = InspectorTab::None;
            show_overlay();
        } else if (panels.inspector == InspectorTab::None) {
            clear_overlay();
        } else {
            show_overlay();  // now the inspector's tab
        }
    }
    refresh_info_line_visibility();
    refresh_tree_visibility();
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::toggle_panels() {
    // With only the picture on screen there is nothing to hide or bring back. The side panel (folder
    // tree or thumbnails) counts as open.
    if (panels.inspector == InspectorTab::None && !panels.left_open && !panels.help && !panels.info_shown) return;
    panels.panels_hidden = !panels.panels_hidden;
    if (panels.panels_hidden || (!panels.help && panels.inspector == InspectorTab::None))
        clear_overlay();
    else
        show_overlay();
    refresh_info_line_visibility();
    refresh_tree_visibility();
    effects.push(CoreEffect::PanelsChanged{});
}

bool AppCore::info_line_wanted() const {
    return panels.info_shown && !panels.panels_hidden && content.displayed.has_value() &&
           pipeline.current_meta.has_value();
}

std::optional<source::ArchiveKind> AppCore::item_archive_kind(std::size_t item) const {
    if (item >= content.source->len()) return std::nullopt;
    if (video_container_of(content.source->name(item))) return std::nullopt;  // x.zip.mp4 is a video
    const auto path = content.source->path(item);
    if (!path) return std::nullopt;  // an entry inside an archive never opens as one from here
    return source::kind::archive_kind(*path);
}

bool AppCore::door_presented() const {
    const auto item = content.displayed;
    if (!item || content.presented_epoch != content.epoch) return false;
    return item_archive_kind(*item).has_value();
}

std::optional<panels::DoorCard> AppCore::door_card() const {
    if (!door_presented()) return std::nullopt;
    const std::size_t item = *content.displayed;
    const auto kind = item_archive_kind(item);
    const auto path = content.source->path(item);
    std::string name = path && path->has_filename() ? utf8_lossy(path->filename().native())
                                                    : display_file_name(content.source->name(item));
    return panels::DoorCard{std::move(name), std::string(archive_label(*kind)) + " Archive",
                            prefs.keymap.keymap_shortcut(Action::PlayPause)};
}

std::uint8_t AppCore::play_hint_kind() const {
    const auto item = content.displayed;
    if (media.playback || !item || *item >= content.source->len()) return 0;
    if (auto live = media.live_motion_paths.find(*item); live != media.live_motion_paths.end() && live->second)
        return 1;
    if (media.record && media.record->item == *item && media.record->container) return 2;
    if (video_container_of(content.source->name(*item))) return 2;
    return 0;
}

std::vector<panels::HelpSection> AppCore::help_panel() const { return panels::help_sections(prefs.keymap); }

std::optional<panels::InspectorSnapshot> AppCore::inspector_snapshot() const {
    if (panels.inspector == InspectorTab::None) return std::nullopt;
    panels::InspectorSnapshot snap{static_cast<std::uint8_t>(panels.inspector), {}, {}};
    const auto join = [&snap](const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            snap.text += line;
            snap.text += '\n';
        }
    };
    switch (panels.inspector) {
        case InspectorTab::Details:
            snap.rows = exif_rows();
            break;
        case InspectorTab::Text:
            join(text_panel().lines());
            break;
        case InspectorTab::Description:
            join(describe_panel().lines());
            break;
        case InspectorTab::None:
            break;
    }
    return snap;
}

panels::InfoLineSnapshot AppCore::info_line_snapshot() const {
    panels::InfoLineSnapshot snap;
    if (!info_line_visible()) return snap;  // a line out of sight has nothing to say
    snap.visible = true;
    snap.text = info_line_main().value_or(std::string());
    snap.codec = info_line_codec();
    snap.live = info_line_is_live();
    snap.animated = info_line_is_animated();
    snap.video = info_line_is_video();
    return snap;
}

}  // namespace kz::engine
