#include "shell/panels/breadcrumb_model.h"

namespace kz::shell::folder_breadcrumb {
namespace {

// The path's components, split at every "/" with the empty ones dropped.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<Crumb> crumbs(std::string_view path) {
    if (!path.starts_with('/')) return {};
    std::vector<Crumb> out{{"/", "/"}};
    std::string running;
    for (std::string_view part : components_of(path)) {
        running += '/';
        running += part;
        out.push_back({std::string(part), running});
    }
    return out;
}

bool is_interactive(std::string_view path) {
    const std::vector<std::string_view> parts = components_of(path);
    const std::size_t n = parts.size();
    if (n < 2) return false;
    // How many components a mount point under each root has; only folders below it are clickable.
    if (parts[0] == "Volumes" || parts[0] == "mnt") return n > 2;
    if (parts[0] == "media") return n > 3;
    if (parts[0] == "run" && parts[1] == "media") return n > 4;
    return true;
}

}  // namespace kz::shell::folder_breadcrumb
