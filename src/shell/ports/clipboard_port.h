#pragma once
// Writes what a copy command left in the bridge's clipboard cache to the system clipboard, and
// answers the toast to show (none when nothing was written).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kz::shell {

// Plain text; the toast is the core's, or "Copied to clipboard" when it gave none.
std::optional<std::string> write_clipboard_text(std::string_view text, std::string_view toast);

// Straight RGBA8 rows, width x 4 bytes each, plus the file it came from when there is one. A size
// that does not match the bytes writes nothing and answers none; an image Qt cannot build answers
// "Copy failed".
std::optional<std::string> write_clipboard_image(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> rgba, std::string_view file);

}  // namespace kz::shell
