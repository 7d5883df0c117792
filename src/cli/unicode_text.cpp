#include "cli/unicode_text.h"

#include <cstdint>

namespace kz::cli {
namespace {

struct Decoded {
    char32_t code_point;  // U+FFFD when the sequence is invalid
    std::size_t length;   // bytes taken; at least 1
    bool valid;
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Decodes the code point at `pos`. An invalid sequence takes the longest prefix that could have begun a
// valid one (the "maximal subpart"), so that one bad byte never swallows the good ones after it.
Decoded decode_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    char32_t value = 0;
    if (in_range(lead, 0xC2, 0xDF)) {
        need = 1, value = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        need = 2, value = lead & 0x0F;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (in_range(lead, 0xF0, 0xF4)) {
        need = 3, value = lead & 0x07;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {U'\uFFFD', 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (pos + i >= text.size()) return {U'\uFFFD', i, false};
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        const bool ok = i == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
        if (!ok) return {U'\uFFFD', i, false};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, need + 1, true};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded d = decode_at(text, pos);
        if (!d.valid || !is_unicode_space(d.code_point)) {
            if (begin == text.size()) begin = pos;
            end = pos + d.length;
        }
        pos += d.length;
    }
    if (begin >= end) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size(); ++width) pos += decode_at(text, pos).length;
    return width;
}

}  // namespace kz::cli
