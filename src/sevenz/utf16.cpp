/*
 * Converts between UTF-8 and UTF-16LE, decoding UTF-8 by hand on the way out after utf8_lossy has
 * made it valid.
 */
#include "sevenz/utf16.h"

#include "common/utf8.h"

namespace kz::sevenz {

std::string utf16le_to_utf8(std::span<const std::uint8_t> units) { return utf16_to_utf8(units, Utf16Order::Little); }

std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::vector<std::uint8_t> out;
    // Enough for any text: one UTF-8 byte becomes two, and four become four.
    out.reserve(valid.size() * 2);
    auto put = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += len;
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the top bits give 0xD83D, the low ten 0xDE00.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

}  // namespace kz::sevenz
