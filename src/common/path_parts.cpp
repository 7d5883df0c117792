/*
 * Splits paths by their text alone, without asking the file system, into views over the caller's
 * bytes. path_components does the cutting on which comparison, nesting and parents rest; stem and
 * extension start from path_file_name, which turns to the splitter only when the text after the
 * last slash is no name. The path must outlive the views taken from it.
 */
#include "common/path_parts.h"

#include <algorithm>

namespace kz {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back(path.substr(0, 1));
        i = 1;
    }
    const bool rooted = !out.empty();
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        // A "." survives only as the very first component: "./a" gives "." and "a", while "/./a"
        // gives "/" and "a".
        const bool at_start = i == 0 && !rooted;
        if (!part.empty() && (part != "." || at_start)) out.push_back(part);
        i = end + 1;
    }
    return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native()) return true;
    return path_components(a) == path_components(b);
}

std::optional<std::string_view> path_file_name(const std::filesystem::path& path) {
    // The common case without splitting the whole path: the text after the last "/" is a name.
    const std::string_view s = path.native();
    const std::size_t slash = s.rfind('/');
    const std::string_view tail = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (!tail.empty() && tail != "." && tail != "..") return tail;
    // Reached for "a/b/" or "a/.", whose tails are no components: the splitter drops them and the
    // names found are "b" and "a".
    auto parts = path_components(path);
    if (parts.empty()) return std::nullopt;
    std::string_view last = parts.back();
    if (last == "/" || last == "." || last == "..") return std::nullopt;
    return last;
}

NameParts split_file_name(std::string_view name) {
    // Without this the last dot, at index 1, would split ".." into the stem "." and an empty
    // extension.
    if (name == "..") return {name, std::nullopt};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string_view> path_file_stem(const std::filesystem::path& path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return split_file_name(*name).stem;
}

std::optional<std::string_view> path_extension(const std::filesystem::path& path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return split_file_name(*name).extension;
}

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& path) {
    const std::string_view s = path.native();
    auto parts = path_components(s);
    if (parts.empty() || parts.back() == "/") return std::nullopt;
    if (parts.size() == 1) return std::filesystem::path();
    // Everything up to the end of the second-to-last component, as written.
    const std::string_view prev = parts[parts.size() - 2];
    // The component is a view into s, so pointer distance gives its offset: for "a//b/c" the "b"
    // starts at 3, end is 4 and the parent is "a//b".
    const std::size_t end = static_cast<std::size_t>(prev.data() - s.data()) + prev.size();
    return std::filesystem::path(std::string(s.substr(0, end)));
}

std::optional<std::string> path_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto pc = path_components(path);
    const auto rc = path_components(root);
    // The size test comes first because std::equal reads as many components from pc as rc holds.
    // Whole components are compared, so "/a/bc" is not below "/a/b".
    if (pc.size() <= rc.size() || !std::equal(rc.begin(), rc.end(), pc.begin())) return std::nullopt;
    std::string rest;
    for (std::size_t i = rc.size(); i < pc.size(); ++i) {
        if (!rest.empty()) rest.push_back('/');
        rest.append(pc[i]);
    }
    return rest;
}

}  // namespace kz
