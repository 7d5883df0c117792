#pragma once
// Archive entry names in the one form every archive source stores, looks up and shows.

#include <string>
#include <string_view>

namespace kz::source {

// Backslashes become "/", then leading "./" and "/" are stripped. Nothing else changes: ".." components,
// doubled slashes inside and a trailing slash stay as they are.
std::string normalize_entry_name(std::string_view name);

// The folder part of an entry name: everything before its last "/"; empty for a name at the archive root.
std::string_view entry_folder(std::string_view name);

// The extension of an entry name as ext_of gives it for a path (ASCII-lowercased; empty when there is
// none or it is not valid UTF-8), from the text after the last "/": the cost does not grow with the
// folder depth.
std::string entry_ext(std::string_view name);

}  // namespace kz::source
