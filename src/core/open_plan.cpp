#include "core/open_plan.h"

#include <string_view>

namespace kz::open {

namespace {

struct Component {
    std::string_view text;  // "/" for the root
    std::size_t end;        // offset just past it in the path
};

// Components of a POSIX path: a leading "/" is the root; empty components (repeated or trailing
// separators) are dropped, and so is "." except as the first component of a relative path.
std::vector<Component> components_of(std::string_view s) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!s.empty() && s[0] == '/') {
        out.push_back({s.substr(0, 1), 1});
        i = 1;
    }
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string_view::npos) j = s.size();
        std::string_view part = s.substr(i, j - i);
        const bool leading = i == 0;
        if (!part.empty() && (part != "." || leading)) out.push_back({part, j});
        i = j + 1;
    }
    return out;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string_view sa = a.native();
    const std::string_view sb = b.native();
    if (sa.size() == sb.size() && sa == sb) return true;
    auto ca = components_of(sa);
    auto cb = components_of(sb);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (ca[i].text != cb[i].text) return false;
    }
    return true;
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    const std::string_view s = path.native();
    auto parts = components_of(s);
    if (parts.empty() || parts.back().text == "/") return std::nullopt;
    if (parts.size() == 1) return std::filesystem::path();
    return std::filesystem::path(std::string(s.substr(0, parts[parts.size() - 2].end)));
}

PlannedOpen plan(const OpenSource& source) {
    if (auto* files = std::get_if<OpenSource::Files>(&source.request)) {
        if (files->paths.size() == 1) {
            auto parent = parent_of(files->paths[0]);
            if (parent && !parent->empty()) {
                return {OpenPlan{OpenPlan::Folders{{*parent}, false}}, files->paths[0]};
            }
        }
        return {OpenPlan{OpenPlan::Files{files->paths}}, std::nullopt};
    }
    if (auto* folder = std::get_if<OpenSource::Folder>(&source.request)) {
        return {OpenPlan{OpenPlan::Folders{{folder->path}, true}}, std::nullopt};
    }
    if (auto* archive = std::get_if<OpenSource::Archive>(&source.request)) {
        return {OpenPlan{OpenPlan::Archive{archive->path}}, std::nullopt};
    }
    return {OpenPlan{OpenPlan::Files{}}, std::nullopt};
}

std::size_t resolve_cursor(std::span<const std::filesystem::path> paths,
                           const std::optional<std::filesystem::path>& cursor) {
    if (!cursor || paths.empty()) return 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (same_path(paths[i], *cursor)) return i;
    }
    return 0;
}

}  // namespace kz::open
