/*
 * Checks, decodes and produces UTF-8. Reading rests on sequence_at, which measures one sequence
 * and judges it, so the check, the lossy copy and the decoder agree on where a broken sequence
 * ends. Writing from Windows-1252 and UTF-16 goes through append_utf8, which replaces what is not
 * a valid code point. No state is kept between calls.
 */
#include "common/utf8.h"

#include <cstddef>

namespace kz {

namespace {

struct Sequence {
    std::size_t length;  // bytes taken: the whole character, or the broken prefix to replace
    bool valid;
};

// The sequence starting at bytes[i]. A broken one is as long as its longest well-formed prefix (at least
// one byte), so the byte that broke it starts the next sequence.
Sequence sequence_at(std::string_view bytes, std::size_t i) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char c = s[i];
    if (c < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        // A stray continuation byte, 0xC0 or 0xC1 (overlong forms only) and 0xF5 upwards cannot
        // begin a character, so one byte is taken.
        return {1, false};
    }
    std::size_t good = 1;
    // Only the second byte has the narrowed range. For E2 82 41 the loop stops at 41 with good at
    // 2, giving {2, false}, and 41 is then read as a character of its own. Text that ends after E2
    // 82 gives the same result.
    while (good < len && i + good < n) {
        const unsigned char b = s[i + good];
        if (b < (good == 1 ? lo : 0x80) || b > (good == 1 ? hi : 0xBF)) break;
        ++good;
    }
    return {good, good == len};
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Sequence seq = sequence_at(bytes, i);
        if (!seq.valid) return false;
        i += seq.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    // A replacement takes three bytes and may stand for a single one, so the text can outgrow its
    // input; the 8 is only headroom.
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence seq = sequence_at(bytes, i);
        if (seq.valid)
            out.append(bytes.substr(i, seq.length));
        else
            out.append(kReplacement);
        i += seq.length;
    }
    return out;
}

Utf8Char decode_utf8_at(std::string_view bytes, std::size_t pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    // ASCII is answered here because the mask below has cases for lengths 2 to 4 only.
    if (s[pos] < 0x80) return {s[pos], 1, true};
    const Sequence seq = sequence_at(bytes, pos);
    if (!seq.valid) return {U'\uFFFD', seq.length, false};
    // The lead byte gives its low bits, each later byte six more: E2 82 AC goes 0x2, 0x82, 0x20AC.
    char32_t value = s[pos] & (seq.length == 2 ? 0x1F : seq.length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < seq.length; ++k) value = value << 6 | (s[pos + k] & 0x3F);
    return {value, seq.length, true};
}

void append_utf8(std::string& out, char32_t c) {
    // Replacing these first keeps the output well-formed for every input; utf16_to_utf8 relies on
    // it for unpaired surrogates.
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t windows1252_char(std::uint8_t byte) {
    // 0x80..0x9F; zero marks the five bytes the table leaves unassigned.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88..8F
        0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98..9F
    };
    // Also keeps the table index within 0..31.
    if (byte < 0x80 || byte > 0x9F) return byte;
    const char16_t mapped = kHigh[byte - 0x80];
    return mapped != 0 ? char32_t{mapped} : char32_t{byte};
}

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) append_utf8(out, windows1252_char(static_cast<std::uint8_t>(c)));
    return out;
}

std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, Utf16Order order) {
    std::string out;
    // Rounding down drops an odd last byte, so unit(i) stays inside the span for every i below n.
    const std::size_t n = bytes.size() / 2;
    out.reserve(n + n / 2);
    auto unit = [&](std::size_t i) -> char32_t {
        const char32_t a = bytes[2 * i], b = bytes[2 * i + 1];
        return order == Utf16Order::Big ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = unit(i);
        // The bound on i + 1 must be tested before unit(i + 1) is read: a high surrogate may be
        // the last unit.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i then skips
            // the low half.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
            continue;
        }
        append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    // One forward pass finds both ends. begin equal to the size means that nothing but white space
    // was seen yet, as no character starts there. end moves past each other character, so inner
    // spaces stay and trailing ones fall away: " a b " ends with begin 1 and end 4, giving "a b".
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char d = decode_utf8_at(text, pos);
        if (!d.valid || !is_unicode_space(d.code_point)) {
            if (begin == text.size()) begin = pos;
            end = pos + d.length;
        }
        pos += d.length;
    }
    // Empty or all white space: the result is an empty view at the end of the text, still pointing
    // into the caller's bytes.
    if (begin >= end) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

}  // namespace kz
