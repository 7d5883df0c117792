#pragma once
// Archive entry names in the one form every archive source stores, looks up and shows.

#include <string>
#include <string_view>

namespace kz::source {

// Backslashes become "/", then leading "./" and "/" are stripped. Nothing else changes: ".." components,
// doubled slashes inside and a trailing slash stay as they are.
std::string normalize_entry_name(std::string_view name);

}  // namespace kz::source
