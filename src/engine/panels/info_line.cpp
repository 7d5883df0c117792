// The info line: its parts and texts, whether it shows, and the facts the shell reads.

#include "engine/panels/info_line.h"

#include <cmath>

#include "common/number_text.h"
#include "common/utf8.h"
#include "engine/app_core.h"
#include "engine/panels/overlay.h"

namespace kz::engine {

namespace meta {

std::string human_bytes(std::uint64_t n) {
    const double v = static_cast<double>(n);
    // The thresholds test the integer, largest unit first, so exactly 1,000,000 is the first count
    // shown in MB. Only GB keeps a decimal.
    if (n > 999'999'999) return fixed_text(v / 1e9, 1) + " GB";
    if (n > 999'999) return fixed_text(v / 1e6, 0) + " MB";
    if (n > 999) return fixed_text(v / 1e3, 0) + " KB";
    return std::to_string(n) + " B";
}

}  // namespace meta

namespace panels {

std::vector<std::string> info_line_parts(const PhotoMeta& meta, const InfoFields& fields,
                                         const std::optional<std::string>& folder_on_disk) {
    std::vector<std::string> parts;
    const std::string_view name = meta.name;
    const auto slash = name.rfind('/');
    // Splits at the last slash: "trip/day1/a.jpg" gives the prefix "trip/day1" and the file
    // "a.jpg".
    const std::optional<std::string> prefix =
        slash == std::string_view::npos ? std::nullopt : std::optional(std::string(name.substr(0, slash)));
    const std::string file(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // A prefix in the name wins over the folder on disk, even an empty one: "/a.jpg" ends up with
    // no folder at all.
    const std::optional<std::string> folder = prefix ? prefix : folder_on_disk;
    const bool has_folder = folder && !folder->empty();
    // With both settings on, folder and file form one part, so `join_parts` puts no dot between
    // them. This branch adds the file even when it is empty; the filename-only branch does not.
    if (fields.folder && fields.filename)
        parts.push_back(has_folder ? *folder + "/" + file : file);
    else if (fields.folder && has_folder)
        parts.push_back(*folder);
    else if (fields.filename && !file.empty())
        parts.push_back(file);
    if (fields.resolution)
        parts.push_back(meta.size ? meta::human_bytes(*meta.size)
                                  : std::to_string(meta.width) + "\u00d7" + std::to_string(meta.height));
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        // The test is on the text so far, not on the position: {"", "a"} gives "a", while {"a",
        // ""} gives "a" with a separator after it.
        if (!out.empty()) out += " \u00b7 ";
        out += p;
    }
    return out;
}

}  // namespace panels

// Takes the last component of the parent directory, so "/photos/trip/a.jpg" gives "trip". A file
// directly under the root gives an empty string, which `info_line_parts` treats as no folder.
std::optional<std::string> AppCore::info_folder_name() const {
    const auto item = content.displayed;
    if (!item || *item >= content.source->len()) return std::nullopt;
    const auto path = content.source->path(*item);
    if (!path) return std::nullopt;
    const auto folder = path->parent_path().filename();
    return utf8_lossy(folder.native());
}

std::vector<std::string> AppCore::info_line_parts(const PhotoMeta& meta) const {
    const auto& s = prefs.settings;
    return panels::info_line_parts(meta, {s.info_show_folder, s.info_show_filename, s.info_show_resolution},
                                   info_folder_name());
}

// The line without codec and "Motion". No value means there are no facts for a picture; an empty
// string means that there are facts but the settings leave nothing to show.
std::optional<std::string> AppCore::info_line_main() const {
    if (!pipeline.current_meta) return std::nullopt;
    return panels::join_parts(info_line_parts(*pipeline.current_meta));
}

std::optional<std::string> AppCore::info_line_content() const {
    if (!pipeline.current_meta) return std::nullopt;
    auto parts = info_line_parts(*pipeline.current_meta);
    if (prefs.settings.info_show_codec) parts.push_back(pipeline.current_meta->format);
    if (info_line_is_live()) parts.emplace_back("Motion");
    // A codec part may be empty: the joined text then ends in the separator, as the parts say.
    return panels::join_parts(parts);
}

bool AppCore::info_line_is_live() const {
    return pipeline.current_meta && content.displayed && live_motion_path(*content.displayed).has_value();
}

// Live wins over animated, so a motion photo whose facts also hold an animation is reported as
// live only.
bool AppCore::info_line_is_animated() const {
    return pipeline.current_meta && !info_line_is_live() && pipeline.current_meta->animation.has_value();
}

// Decided from the item's name alone, and independent of the live and animated answers.
bool AppCore::info_line_is_video() const {
    const auto item = content.displayed;
    return pipeline.current_meta && item && *item < src().len() && video_container_of(src().name(*item)).has_value();
}

std::string AppCore::current_file_name() const {
    const auto item = content.displayed;
    if (!item || *item >= src().len()) return {};
    return display_file_name(src().name(*item));
}

// An empty source is not enough: while a folder scan or an archive opening is under way, items may
// still arrive and the panel stays away.
bool AppCore::open_panel_visible() const {
    return content.source->is_empty() && !content.dir_scan && !content.archive_open && !content.scan_active;
}

// A surface with either side at 0 counts as none, which makes `panel_margin_px` fall back to its
// fixed margin.
std::optional<std::pair<std::uint32_t, std::uint32_t>> AppCore::surface_size() const {
    if (surface.width == 0 || surface.height == 0) return std::nullopt;
    return std::pair{surface.width, surface.height};
}

// Puts the line up for the displayed item, or brings it up to date. When the shell draws the line,
// only the bookkeeping changes; otherwise the HUD renders a bitmap, the renderer takes it, and an
// overlay already up is placed again.
void AppCore::show_info_line() {
    if (panels.shell_info_line) {
        // Without facts the line is recorded as not drawn, so `refresh_info_line_visibility` tries
        // again the next time it runs with the line wanted.
        panels.info_line_drawn = pipeline.current_meta.has_value();
        panels.info_line_item = content.displayed;
        return;
    }
    if (!panels.hud) return;
    const auto text = info_line_content();
    if (!text) return;
    const float s = surface.scale;
    const auto background = panels.hud->theme().bg_for_opacity(prefs.settings.info_opacity);
    // Sizes follow the surface scale down to a floor: scale 2 gives a font of 30 and an inset of
    // 14, and very small scales stop at 8 and 2.
    const float size = std::max(15.0f * s, 8.0f);
    const auto inset = static_cast<std::uint32_t>(std::max(std::lround(7.0f * s), 2L));
    auto bitmap = panels.hud->render_panel(*text, inset, background, size);
    if (!bitmap) {
        // Nothing left to say (every part switched off): a line still up would show stale text.
        if (panels.info_line_drawn) {
            hide_info_line();
            if (panels.overlay_drawn)
                show_overlay();
            else
                draw();
        }
        return;
    }
    const std::uint32_t margin = panels::panel_margin_px(surface_size(), s);
    if (surface.renderer)
        surface.renderer->set_info_line(render::OverlayBitmap{bitmap->rgba, bitmap->width, bitmap->height}, margin,
                                        static_cast<std::uint8_t>(prefs.settings.info_line_align));
    panels.info_line_drawn = true;
    panels.info_line_item = content.displayed;
    // Must be stored before `show_overlay` runs below, since that reads it to work out how far the
    // overlay moves down.
    panels.info_line_size = {bitmap->width, bitmap->height};
    if (panels.left_open) panels.last_folder_sig.reset();
    if (panels.overlay_drawn)
        show_overlay();  // placed again against the new line; it draws
    else
        draw();
}

// Takes the line off the renderer only if the engine drew it, but resets the record in either
// case. It does not draw, so the caller must follow with `draw` or `show_overlay` for the change
// to appear.
void AppCore::hide_info_line() {
    if (panels.info_line_drawn && !panels.shell_info_line && surface.renderer)
        surface.renderer->set_info_line(std::nullopt, 0, 2);
    panels.info_line_drawn = false;
    panels.info_line_item.reset();
    panels.info_line_size = {0, 0};
}

void AppCore::refresh_info_line_visibility() {
    if (info_line_wanted()) {
        // A line already up for the same item is left alone. When only its text has changed,
        // `show_info_line` has to be called directly.
        if (!panels.info_line_drawn || panels.info_line_item != content.displayed) show_info_line();
        return;
    }
    if (!panels.info_line_drawn) return;
    const bool shell = panels.shell_info_line;
    // This sets the line's size to 0 by 0, so the `show_overlay` below finds no line to clear and
    // moves the overlay back up to the margin.
    hide_info_line();
    if (shell) return;
    if (panels.left_open) panels.last_folder_sig.reset();
    if (panels.overlay_drawn)
        show_overlay();
    else
        draw();
}

std::string AppCore::info_line_codec() const {
    return prefs.settings.info_show_codec && pipeline.current_meta ? pipeline.current_meta->format : std::string();
}

bool AppCore::info_line_visible() const {
    if (panels.panels_hidden) return false;
    // A video flash shows the line even when the info setting is off. Only the presence of
    // `video_flash_until` is tested, not its time, so the line counts as visible until that field
    // is reset.
    if (!panels.info_shown && !time.video_flash_until) return false;
    const auto content = info_line_content();
    // With every part switched off the text exists but is empty, and the line counts as not
    // visible.
    return content && !content->empty();
}

}  // namespace kz::engine
