#pragma once
// UTF-16LE, the text form of 7z names and of the password the AES key is derived from.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kz::sevenz {

// UTF-16LE code units (two bytes each) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> units);

// UTF-8 text as UTF-16LE bytes; invalid UTF-8 is first made valid with U+FFFD replacements.
std::vector<std::uint8_t> utf8_to_utf16le(std::string_view text);

}  // namespace kz::sevenz
