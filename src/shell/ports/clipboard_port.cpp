/*
 * Builds QMimeData for text and image copies, puts it on the system clipboard and returns the
 * message to show. The clipboard takes ownership of the object in setMimeData, so it is not
 * deleted here. Both write functions check their input before touching the clipboard, which keeps
 * its old contents when that check fails.
 */
#include "shell/ports/clipboard_port.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace kz::shell {

QByteArray file_uri(std::string_view path_bytes) {
    const QByteArray raw(path_bytes.data(), static_cast<qsizetype>(path_bytes.size()));
    return "file://" + raw.toPercentEncoding("/");
}

QMimeData* text_mime(std::string_view text, std::string_view file) {
    auto* mime = new QMimeData;
    mime->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (!file.empty()) mime->setData("text/uri-list", file_uri(file) + "\r\n");
    return mime;
}

std::optional<std::string> write_clipboard_text(std::string_view text, std::string_view toast, std::string_view file) {
    if (text.empty()) return std::nullopt;
    QGuiApplication::clipboard()->setMimeData(text_mime(text, file));
    return toast.empty() ? std::string("Copied to clipboard") : std::string(toast);
}

QMimeData* image_mime(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                      std::string_view file) {
    // A 2 x 2 image needs exactly 16 bytes. The 64-bit product matters: 65536 x 65536 x 4 would
    // wrap to 0 in 32 bits and match an empty span.
    if (width == 0 || height == 0 || std::uint64_t{width} * height * 4 != rgba.size()) return nullptr;
    // QImage takes its sizes as int, so the width is limited to what keeps a row of width x 4
    // bytes within that range too.
    if (width > 0x7fffffffu / 4 || height > 0x7fffffffu) return nullptr;
    QImage image(rgba.data(), static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
                 QImage::Format_RGBA8888);
    if (image.isNull()) return nullptr;
    auto* mime = new QMimeData;
    mime->setImageData(image.copy());  // the clipboard keeps its own pixels
    if (!file.empty()) mime->setData("text/uri-list", file_uri(file) + "\r\n");
    return mime;
}

std::optional<std::string> write_clipboard_image(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> rgba, std::string_view file) {
    if (width == 0 || height == 0) return std::nullopt;  // nothing was copied
    QMimeData* mime = image_mime(width, height, rgba, file);
    // A size that does not match the bytes is a failed copy the user must hear about.
    if (!mime) return std::string("Copy failed");
    QGuiApplication::clipboard()->setMimeData(mime);
    return std::string("Copied image");
}

}  // namespace kz::shell
