#pragma once
// The text of a freedesktop mimeapps.list and of a desktop entry's Exec line, without Qt: the
// reading and rewriting the default-viewer registration needs. A list is the user's own file;
// anything in it is read without trust and every line we do not own is written back as it was.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kz::shell {

// The [Default Applications] entries of a list text in their order: each type with its desktop ids.
std::vector<std::pair<std::string, std::vector<std::string>>> mimeapps_defaults(std::string_view text);

// A list text with `id` made the default, and added as an association, for each of `types`; every
// other section, line and comment is kept as it was.
std::string with_defaults(std::string_view mimeapps_text, const std::vector<std::string>& types, std::string_view id);

// The Exec value that starts `program` with the files, by the desktop entry quoting rules; none
// when the path cannot appear in a desktop entry (not UTF-8, or a control character).
std::optional<std::string> desktop_exec_line(std::string_view program);

}  // namespace kz::shell
