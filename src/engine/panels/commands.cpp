// Panel toggles, toasts and the texts the shell's panels and cards read. The panel-content work
// draws the HUD panels and fills the snapshots in; until then the toggles keep their flags, report
// the change, and the info line and overlay are only marked as shown.

#include "engine/app_core.h"
#include "engine/decode_item.h"
#include "source/archive_kind.h"

namespace kz::engine {

std::string AppCore::current_decode_error() const {
    const auto item = content.displayed;
    if (!item || !pipeline.decode_failed.contains(*item)) return {};
    auto it = pipeline.decode_errors.find(*item);
    return it == pipeline.decode_errors.end() ? std::string() : it->second;
}

void AppCore::toggle_info(bool inspector) {
    if (inspector)
        panels.inspector = panels.inspector == InspectorTab::None ? InspectorTab::Details : InspectorTab::None;
    else
        panels.info_shown = !panels.info_shown;
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::toggle_help() {
    panels.help = !panels.help;
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::toggle_panels() {
    panels.panels_hidden = !panels.panels_hidden;
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::show_toast_icon(std::string_view text, std::uint8_t icon) {
    panels.toast = Toast{std::string(text), icon};
    ++panels.toast_seq;
    draw();
}

bool AppCore::tick_toast(Instant) { return false; }
bool AppCore::tick_pie(Instant) { return false; }

void AppCore::show_info_line() {
    panels.info_line_drawn = true;
    panels.info_line_item = content.displayed;
}

void AppCore::hide_info_line() {
    panels.info_line_drawn = false;
    panels.info_line_item.reset();
}

void AppCore::show_overlay() {
    panels.overlay_drawn = true;
    panels.overlay_item = content.displayed;
}

void AppCore::ensure_exif_cached(std::size_t item) {
    if (pipeline.exif_cache.contains(item) || item >= content.source->len()) return;
    auto& rows = pipeline.exif_cache[item];
    // Videos get their facts from the media-details probe; they carry no EXIF rows.
    if (video_container_of(content.source->name(item))) return;
    if (auto bytes = content.source->bytes(item)) rows = decode::metadata::read_exif_fields(*bytes);
}

std::optional<panels::DoorCard> AppCore::door_card() const {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return std::nullopt;
    const auto path = content.source->path(*item);
    if (!path) return std::nullopt;
    const auto kind = source::kind::archive_kind(*path);
    if (!kind) return std::nullopt;
    return panels::DoorCard{display_file_name(content.source->name(*item)), std::string(archive_label(*kind)) + " Archive",
                            prefs.keymap.keymap_shortcut(Action::PlayPause)};
}

std::vector<panels::HelpSection> AppCore::help_panel() const { return panels::help_sections(prefs.keymap); }

std::optional<panels::InspectorSnapshot> AppCore::inspector_snapshot() const {
    if (panels.inspector == InspectorTab::None) return std::nullopt;
    return panels::InspectorSnapshot{static_cast<std::uint8_t>(panels.inspector), {}, {}};
}

panels::InfoLineSnapshot AppCore::info_line_snapshot() const {
    panels::InfoLineSnapshot snap;
    if (const auto& meta = pipeline.current_meta) {
        snap.text = meta->name;
        snap.codec = meta->format;
        snap.animated = meta->animation.has_value();
    }
    if (content.displayed) snap.video = video_container_of(content.source->name(*content.displayed)).has_value();
    return snap;
}

}  // namespace kz::engine
