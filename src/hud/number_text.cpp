/*
 * Prints the value with to_chars, then copies its digits in one pass, adding commas on the way.
 */
#include "hud/number_text.h"

#include <charconv>

namespace kz::hud {

std::string format_thousands(std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto n = static_cast<std::size_t>(end - digits);
    std::string out;
    out.reserve(n + n / 3);
    for (std::size_t i = 0; i < n; ++i) {
        // For 1234567, n is 7, so commas precede i = 1 and i = 4.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace kz::hud
