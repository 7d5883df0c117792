/*
 * Trims text and counts its columns by stepping from one decoded sequence to the next.
 */
#include "cli/unicode_text.h"

#include "common/utf8.h"

namespace kz::cli {

// Unqualified, this call would find itself and recurse endlessly.
std::string_view trim_unicode_space(std::string_view text) { return kz::trim_unicode_space(text); }

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size(); ++width) pos += decode_utf8_at(text, pos).length;
    return width;
}

}  // namespace kz::cli
