#pragma once
// Paths taken apart the way the viewer compares and shows them. A path's components are its root ("/"),
// a leading "." (only as the first component), ".." and its names; empty components and "." anywhere
// else are not components, so "a//b/./c/" has the components a, b and c.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// The components of a path, as views into its bytes ("/" for the root).
std::vector<std::string_view> path_components(std::string_view path);
inline std::vector<std::string_view> path_components(const std::filesystem::path& path) {
    return path_components(std::string_view(path.native()));
}
inline std::vector<std::string_view> path_components(const char* path) {
    return path_components(std::string_view(path));
}

// Whether two paths have the same components.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The components of `path` below `root`, joined with "/" (raw bytes); none unless `path` lies strictly
// inside `root`.
std::optional<std::string> path_below(const std::filesystem::path& path, const std::filesystem::path& root);

// The final component when it is a name (not the root, "." or ".."); none otherwise.
std::optional<std::string_view> path_file_name(const std::filesystem::path& path);

// The file name without its last extension. A name whose only dot is its first character (".jpg") is all
// stem; a name without a dot is all stem.
std::optional<std::string_view> path_file_stem(const std::filesystem::path& path);

// The text after the file name's last dot; none when the name has no dot or its only dot is the first
// character. "photo." has the empty extension.
std::optional<std::string_view> path_extension(const std::filesystem::path& path);

// Split of a bare file name into stem and extension by the rules above.
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
NameParts split_file_name(std::string_view name);

// The path without its final component: "x.jpg" has the empty parent, "/" and "" have none.
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& path);

}  // namespace kz
