#pragma once
// The one order of items everywhere in the viewer: names compare case-insensitively with full Unicode
// lower-casing, and within a folder its files come before everything inside its subfolders.

#include <compare>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kz::source {

// The full Unicode lower-case form of UTF-8 text (locale-independent).
std::string unicode_lower(std::string_view text);

// A name prepared once for many comparisons: its text (invalid UTF-8 replaced) and that text lower-cased.
struct NameKey {
    std::string lower;
    std::string text;

    explicit NameKey(std::string_view name_bytes);
    // Lower-case forms first, then the texts, so "A.jpg" < "a.jpg" < "B.jpg".
    std::strong_ordering operator<=>(const NameKey& other) const {
        if (auto c = lower <=> other.lower; c != 0) return c;
        return text <=> other.text;
    }
    bool operator==(const NameKey&) const = default;
};

// A path prepared once for many comparisons: the key of each component. Ordered as ci_path_cmp orders
// the paths.
struct PathKey {
    std::vector<NameKey> components;

    explicit PathKey(const std::filesystem::path& path);
    std::strong_ordering operator<=>(const PathKey& other) const;
    bool operator==(const PathKey&) const = default;
};

namespace scan {

// Names as byte strings: invalid UTF-8 becomes U+FFFD, then the lower-case forms decide and, when they are
// equal, the texts themselves; only identical texts are equal.
std::strong_ordering ci_name_cmp(std::string_view a, std::string_view b);

// Paths component by component with ci_name_cmp; where two paths first differ and exactly one of them ends
// there, the one that ends comes first (a folder's files before its subfolders' contents).
std::strong_ordering ci_path_cmp(const std::filesystem::path& a, const std::filesystem::path& b);

// Sorts paths stably by ci_path_cmp. Each path's key is made once, not at every comparison (which
// lower-cased every component twice per comparison).
void sort_paths(std::vector<std::filesystem::path>& paths);

}  // namespace scan
}  // namespace kz::source
