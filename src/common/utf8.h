#pragma once
// Text for people from bytes that should be UTF-8 but may not be (Linux file names and arguments are
// bytes; so is what a file or the environment hands us).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kz {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal invalid sequence becomes one U+FFFD replacement character.
std::string utf8_lossy(std::string_view bytes);

// One character read from bytes that may not be UTF-8. An invalid sequence is as long as its longest
// well-formed prefix (at least one byte), so one bad byte never swallows the good ones after it.
struct Utf8Char {
    char32_t code_point;  // U+FFFD when the sequence is invalid
    std::size_t length;   // bytes taken; at least 1
    bool valid;
};
// The character starting at `pos`, which must be below `bytes.size()`.
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The character of one windows-1252 byte (the WHATWG decoder: 0x80..0x9F hold the typographic marks, the
// five bytes it leaves unassigned read as the C1 control of the same value, the rest as Latin-1).
char32_t windows1252_char(std::uint8_t byte);
// Windows-1252 bytes as UTF-8 text. Every byte is a character, so nothing is lost or replaced.
std::string windows1252_to_utf8(std::string_view bytes);

enum class Utf16Order : std::uint8_t { Little, Big };
// UTF-16 code units (two bytes each) as UTF-8: a trailing odd byte is ignored, an unpaired surrogate
// becomes U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint8_t> bytes, Utf16Order order);

// Unicode White_Space.
bool is_unicode_space(char32_t code_point);
// The text without white space (Unicode White_Space) at either end. Invalid bytes are not white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kz
