#pragma once
// Small UTF-8 helpers for command-line text. Arguments arrive as raw bytes and need not be valid UTF-8,
// so every function here accepts any byte string.

#include <cstddef>
#include <string>
#include <string_view>

namespace kz::cli {

// The text without white space (Unicode White_Space) at either end. Invalid bytes are not white space.
std::string_view trim_unicode_space(std::string_view text);

// The number of terminal columns the text takes, counting one per code point (and per invalid sequence).
std::size_t display_width(std::string_view text);

}  // namespace kz::cli
