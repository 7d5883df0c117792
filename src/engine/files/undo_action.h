#pragma once
// One step the undo command can take back: a file moved to the Trash, with where it came from and
// where it went. The file commands fill the list; the menu shows the newest step's label.

#include <cstddef>
#include <filesystem>
#include <string>

namespace kz::engine {

struct UndoAction {
    std::filesystem::path original;  // where the file was
    std::filesystem::path trashed;   // where the Trash keeps it
    std::size_t item = 0;            // its index when it left the list

    // The undo menu item's text.
    std::string menu_label() const { return "Undo Move to Trash"; }
};

}  // namespace kz::engine
