/*
 * Cleans archive entry names and splits them. entry_folder and entry_ext look only for "/", so
 * names with backslashes must go through normalize_entry_name first.
 */
#include "source/entry_name.h"

#include <algorithm>

#include "common/path_parts.h"
#include "common/utf8.h"

namespace kz::source {

std::string normalize_entry_name(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    std::size_t i = 0;
    // Prefixes may be mixed, so stripping repeats: ".//./a/b" ends as "a/b". "../a" is untouched,
    // since its second character is not a slash.
    while (i < s.size()) {
        if (s.size() - i >= 2 && s[i] == '.' && s[i + 1] == '/') {
            i += 2;
        } else if (s[i] == '/') {
            i += 1;
        } else {
            break;
        }
    }
    return s.substr(i);
}

std::string_view entry_folder(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
}

std::string entry_ext(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    // Cutting to the last component keeps a dot in a folder name from counting: "a.b/c" has no
    // extension.
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto ext = split_file_name(name).extension;
    if (!ext || !is_utf8(*ext)) return {};
    std::string out(*ext);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace kz::source
