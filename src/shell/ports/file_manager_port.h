#pragma once
// Shows a file in the desktop's file manager, selected: the org.freedesktop.FileManager1 ShowItems
// call on the session bus, or opening its folder when no file manager answers.

#include <string_view>

namespace kz::shell {

// True when the file manager took the request; false when the folder was opened instead (or
// nothing could be done).
bool reveal_path(std::string_view path);

}  // namespace kz::shell
