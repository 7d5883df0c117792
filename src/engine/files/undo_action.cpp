/*
 * Builds the undo menu's text from the kind of step held, with the file name of either kind
 * passing through the same shortening.
 */
#include "engine/files/undo_action.h"

#include <vector>

#include "common/overloaded.h"
#include "common/utf8.h"

namespace kz::engine {

namespace undo {

std::string elide_name(std::string_view name) {
    // Boundaries of the characters, counted as the UTF-8 decoder sees them.
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < name.size();) {
        starts.push_back(pos);
        pos += decode_utf8_at(name, pos).length;
    }
    if (starts.size() <= 32) return std::string(name);
    // Byte offset of the 24th character, so the head keeps 23; with the ellipsis and a tail of 8
    // that makes 32. Of 40 characters, 0 to 22 and 32 to 39 stay.
    const std::size_t head_end = starts[23];
    const std::size_t tail_start = starts[starts.size() - 8];
    return utf8_lossy(name.substr(0, head_end)) + "\u2026" + utf8_lossy(name.substr(tail_start));
}

std::string file_label(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path ending in a slash, such as "/a/b/", has an empty filename and is shown whole.
    return utf8_lossy(name.empty() ? path.native() : name.native());
}

}  // namespace undo

std::string UndoAction::menu_label() const {
    return std::visit(Overloaded{
                          [](const Delete& d) { return "Undo Delete " + undo::elide_name(d.name); },
                          [](const Rotate& r) { return "Undo Rotate " + undo::elide_name(undo::file_label(r.path)); },
                      },
                      what);
}

}  // namespace kz::engine
