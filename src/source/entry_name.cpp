#include "source/entry_name.h"

#include <algorithm>

namespace kz::source {

std::string normalize_entry_name(std::string_view name) {
    std::string s(name);
    std::replace(s.begin(), s.end(), '\\', '/');
    std::size_t i = 0;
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

}  // namespace kz::source
