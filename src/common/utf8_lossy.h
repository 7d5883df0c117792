#pragma once
// Text for people from bytes that should be UTF-8 but may not be (Linux file names are bytes).

#include <string>
#include <string_view>

namespace kz {

// The bytes as UTF-8 text: each maximal invalid sequence becomes one U+FFFD replacement character.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kz
