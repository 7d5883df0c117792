// The info line: its parts and texts, whether it shows, and the facts the shell reads.

#include "engine/panels/info_line.h"

#include "common/number_text.h"
#include "common/utf8.h"
#include "engine/app_core.h"

namespace kz::engine {

namespace meta {

std::string human_bytes(std::uint64_t n) {
    const double v = static_cast<double>(n);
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
    const std::optional<std::string> prefix =
        slash == std::string_view::npos ? std::nullopt : std::optional(std::string(name.substr(0, slash)));
    const std::string file(slash == std::string_view::npos ? name : name.substr(slash + 1));
    const std::optional<std::string> folder = prefix ? prefix : folder_on_disk;
    const bool has_folder = folder && !folder->empty();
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
        if (!out.empty()) out += " \u00b7 ";
        out += p;
    }
    return out;
}

}  // namespace panels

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

std::optional<std::string> AppCore::info_line_main() const {
    if (!pipeline.current_meta) return std::nullopt;
    return panels::join_parts(info_line_parts(*pipeline.current_meta));
}

std::optional<std::string> AppCore::info_line_content() const {
    if (!pipeline.current_meta) return std::nullopt;
    auto parts = info_line_parts(*pipeline.current_meta);
    if (prefs.settings.info_show_codec) parts.push_back(pipeline.current_meta->format);
    std::string text = panels::join_parts(parts);
    // A codec part may be empty: the joined text then ends in the separator, as the parts say.
    return text;
}

std::string AppCore::info_line_codec() const {
    return prefs.settings.info_show_codec && pipeline.current_meta ? pipeline.current_meta->format : std::string();
}

bool AppCore::info_line_visible() const {
    if (panels.panels_hidden) return false;
    if (!panels.info_shown && !time.video_flash_until) return false;
    const auto content = info_line_content();
    return content && !content->empty();
}

}  // namespace kz::engine
