#include "shell/ports/clipboard_port.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace kz::shell {

std::optional<std::string> write_clipboard_text(std::string_view text, std::string_view toast) {
    if (text.empty()) return std::nullopt;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return toast.empty() ? std::string("Copied to clipboard") : std::string(toast);
}

std::optional<std::string> write_clipboard_image(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> rgba, std::string_view file) {
    if (width == 0 || height == 0) return std::nullopt;
    if (std::uint64_t{width} * height * 4 != rgba.size()) return std::nullopt;
    if (width > 0x7fffffffu / 4 || height > 0x7fffffffu) return std::string("Copy failed");
    QImage image(rgba.data(), static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
                 QImage::Format_RGBA8888);
    if (image.isNull()) return std::string("Copy failed");
    auto* mime = new QMimeData;
    mime->setImageData(image.copy());  // the clipboard keeps its own pixels
    if (!file.empty()) {
        const QString path = QFile::decodeName(QByteArray(file.data(), static_cast<qsizetype>(file.size())));
        mime->setUrls({QUrl::fromLocalFile(path)});
    }
    QGuiApplication::clipboard()->setMimeData(mime);
    return std::string("Copied image");
}

}  // namespace kz::shell
