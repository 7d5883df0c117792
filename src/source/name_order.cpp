#include "source/name_order.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "common/path_parts.h"
#include "common/utf8.h"

namespace kz::source {
namespace {

const UCaseMap* root_case_map() {
    // Built once for the process; ICU allows concurrent use of a case map that is not modified.
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);  // "": the root locale, no language-specific rules
        return U_FAILURE(status) ? nullptr : m;
    }();
    return map;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out(text);
    if (is_ascii(text)) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const UCaseMap* map = root_case_map();
    if (!map || text.size() > INT32_MAX / 4) return out;
    // Lower-casing can grow a text (İ takes three bytes lower-case where it took two); retry once at the
    // size ICU asks for.
    out.resize(text.size() + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(n));
        status = U_ZERO_ERROR;
        n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

NameKey::NameKey(std::string_view name_bytes) : text(utf8_lossy(name_bytes)) { lower = unicode_lower(text); }

PathKey::PathKey(const std::filesystem::path& path) {
    for (std::string_view c : path_components(path)) components.emplace_back(c);
}

std::strong_ordering PathKey::operator<=>(const PathKey& other) const {
    const auto& ca = components;
    const auto& cb = other.components;
    for (std::size_t i = 0;; ++i) {
        if (i >= ca.size()) return i >= cb.size() ? std::strong_ordering::equal : std::strong_ordering::less;
        if (i >= cb.size()) return std::strong_ordering::greater;
        const auto c = ca[i] <=> cb[i];
        if (c == 0) continue;
        // Where the paths first differ, the one that ends there (a file of this folder) comes first.
        const bool a_ends = i + 1 == ca.size();
        const bool b_ends = i + 1 == cb.size();
        if (a_ends != b_ends) return a_ends ? std::strong_ordering::less : std::strong_ordering::greater;
        return c;
    }
}

namespace scan {

std::strong_ordering ci_name_cmp(std::string_view a, std::string_view b) { return NameKey(a) <=> NameKey(b); }

std::strong_ordering ci_path_cmp(const std::filesystem::path& a, const std::filesystem::path& b) {
    return PathKey(a) <=> PathKey(b);
}

void sort_paths(std::vector<std::filesystem::path>& paths) {
    std::vector<std::pair<PathKey, std::size_t>> keyed;
    keyed.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) keyed.emplace_back(PathKey(paths[i]), i);
    // Ties keep their order: equal keys compare by position.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (auto c = a.first <=> b.first; c != 0) return c < 0;
        return a.second < b.second;
    });
    std::vector<std::filesystem::path> sorted;
    sorted.reserve(paths.size());
    for (auto& [key, i] : keyed) sorted.push_back(std::move(paths[i]));
    paths = std::move(sorted);
}

}  // namespace scan
}  // namespace kz::source
