/*
 * Turns a path into display text: the part below the root, or else a bare name, so the result need
 * not lead back to the file.
 */
#include "engine/files/rel_to_root.h"

#include <algorithm>

#include "common/path_parts.h"
#include "common/utf8.h"

namespace kz::engine {

std::string rel_to_root(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (auto rest = path_below(path, root)) {
        std::string text = utf8_lossy(*rest);
        std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    }
    if (auto name = path_file_name(path); name && is_utf8(*name)) return std::string(*name);
    return "?";
}

}  // namespace kz::engine
