#include "decode/thumb/jpeg_sof.h"

namespace kz::decode::thumb {

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_sof_dims(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos < n) {
        if (b[pos] != 0xFF) {  // stray bytes between segments are passed over
            ++pos;
            continue;
        }
        while (pos < n && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= n) return std::nullopt;
        const std::size_t marker_at = pos - 1;  // the FF in front of the marker byte
        const std::uint8_t marker = b[pos];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {  // no length follows
            ++pos;
            continue;
        }
        if (marker == 0xDA) return std::nullopt;  // a scan before any frame header
        if (n - pos < 3) return std::nullopt;
        const std::size_t length = std::size_t(b[pos + 1]) << 8 | b[pos + 2];
        if (length < 2 || length > n - pos - 1) return std::nullopt;
        const bool frame_header =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame_header) {
            // After the marker: length (2), precision (1), height (2), width (2).
            if (n - marker_at < 9) return std::nullopt;
            const std::uint32_t height = std::uint32_t(b[marker_at + 5]) << 8 | b[marker_at + 6];
            const std::uint32_t width = std::uint32_t(b[marker_at + 7]) << 8 | b[marker_at + 8];
            if (width == 0 || height == 0) return std::nullopt;
            return std::pair{width, height};
        }
        pos = pos + 1 + length;
    }
    return std::nullopt;
}

}  // namespace kz::decode::thumb
