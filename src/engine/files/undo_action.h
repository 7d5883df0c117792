#pragma once
// One step the undo command can take back: a file moved to the Trash (with where it came from, where
// the Trash keeps it and the index it had), or an orientation saved into a JPEG (with the value it
// had before). The file commands push them; the menu shows the newest step's label.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "engine/files/trash.h"

namespace kz::engine {

namespace undo {
// At most 32 characters (Unicode scalar values): a longer name keeps its first 23 and last 8 with
// "…" between them.
std::string elide_name(std::string_view name);
// A path's final component as text (invalid UTF-8 replaced); the whole path without one.
std::string file_label(const std::filesystem::path& path);
}  // namespace undo

// A file moved to the Trash.
struct UndoDelete {
    std::filesystem::path path;  // where the file was
    std::string name;            // its name as shown
    trash::RestoreHandle handle;
    std::size_t item = 0;  // its index when it left the list
};

// An orientation saved into a JPEG.
struct UndoRotate {
    std::filesystem::path path;
    std::uint8_t old = 1;  // the EXIF orientation before the save
};

struct UndoAction {
    using Delete = UndoDelete;
    using Rotate = UndoRotate;
    std::variant<Delete, Rotate> what;

    // The undo menu item's text.
    std::string menu_label() const;
};

}  // namespace kz::engine
