#pragma once
// Writes what a copy command left in the bridge's clipboard cache to the system clipboard, and
// answers the toast to show (none when nothing was written). A file's path travels as its bytes:
// text/uri-list carries them percent-encoded, exactly, whatever their encoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QByteArray>

class QMimeData;

namespace kz::shell {

// "file://" and the path bytes percent-encoded ('/' and unreserved characters kept): the exact URI of
// a local file, also for names that are not UTF-8.
QByteArray file_uri(std::string_view path_bytes);

// The MIME data of a text copy: the text, and the file's URI when a path was copied.
QMimeData* text_mime(std::string_view text, std::string_view file);

// Plain text (and the file's URI); the toast is the core's, or "Copied to clipboard" when it gave none.
std::optional<std::string> write_clipboard_text(std::string_view text, std::string_view toast,
                                                std::string_view file = {});

// The MIME data of an image copy: straight RGBA8 rows, width x 4 bytes each, plus the file it came from
// when there is one. None when the size does not match the bytes or Qt cannot hold the image.
QMimeData* image_mime(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                      std::string_view file);

// image_mime onto the clipboard: "Copied image", or "Copy failed" when it could not be built; none
// (nothing written) for an empty image.
std::optional<std::string> write_clipboard_image(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> rgba, std::string_view file);

}  // namespace kz::shell
