#pragma once
// Text for people from bytes that should be UTF-8 but may not be (Linux file names and arguments are
// bytes; so is what a file or the environment hands us).

#include <string>
#include <string_view>

namespace kz {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal invalid sequence becomes one U+FFFD replacement character.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kz
