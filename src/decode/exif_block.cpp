#include "decode/exif_block.h"

#include <cstring>

namespace kz::decode::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes b, const char* text, std::size_t n) { return b.size() >= n && std::memcmp(b.data(), text, n) == 0; }

std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }

// Some writers put the JPEG-style "Exif\0\0" prefix in front of the TIFF header in PNG and WebP too.
Bytes skip_exif_prefix(Bytes b) { return starts_with(b, "Exif\0\0", 6) ? b.subspan(6) : b; }

std::optional<Bytes> from_jpeg(Bytes b) {
    std::size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // no length
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data starts: no EXIF before it
        const std::size_t length = std::size_t(b[pos + 2]) << 8 | b[pos + 3];
        if (length < 2 || length > b.size() - pos - 2) return std::nullopt;
        const Bytes payload = b.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && starts_with(payload, "Exif\0\0", 6)) return payload.subspan(6);
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<Bytes> from_png(Bytes b) {
    std::size_t pos = 8;
    while (pos + 8 <= b.size()) {
        const std::uint32_t length = be32(&b[pos]);
        if (length > b.size() - pos - 8) return std::nullopt;
        const Bytes type = b.subspan(pos + 4, 4);
        if (starts_with(type, "eXIf", 4)) return skip_exif_prefix(b.subspan(pos + 8, length));
        if (starts_with(type, "IEND", 4)) return std::nullopt;  // eXIf may follow IDAT, never IEND
        if (b.size() - pos - 8 - length < 4) return std::nullopt;  // the CRC
        pos += std::size_t{12} + length;
    }
    return std::nullopt;
}

std::optional<Bytes> from_webp(Bytes b) {
    std::size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint32_t length = le32(&b[pos + 4]);
        if (length > b.size() - pos - 8) return std::nullopt;
        if (starts_with(b.subspan(pos, 4), "EXIF", 4)) return skip_exif_prefix(b.subspan(pos + 8, length));
        pos += std::size_t{8} + length + (length & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> find_exif_block(std::span<const std::uint8_t> file) {
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return from_jpeg(file);
    if (starts_with(file, "II*\0", 4) || starts_with(file, "MM\0*", 4)) return file;
    if (starts_with(file, "\x89PNG\r\n\x1a\n", 8)) return from_png(file);
    if (starts_with(file, "RIFF", 4) && file.size() >= 12 && std::memcmp(&file[8], "WEBP", 4) == 0)
        return from_webp(file);
    return std::nullopt;
}

}  // namespace kz::decode::exif
