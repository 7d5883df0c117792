/*
 * Formats numbers for display through to_chars, which ignores the locale, so the decimal point is
 * the same everywhere.
 */
#include "common/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kz {

std::string fixed_text(double value, int decimals, int width) {
    std::string out;
    if (std::isnan(value)) {
        out = "nan";
    } else if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
    } else {
        // The longest fixed form of a double is 309 integer digits, a sign and the decimals.
        decimals = std::clamp(decimals, 0, 40);
        // With decimals clamped to 40, the longest text is 309 + 1 + 1 + 40 = 351 characters,
        // point included.
        char buf[360];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        out = ec == std::errc{} ? std::string(buf, end) : std::string("?");
    }
    if (width > 0 && out.size() < static_cast<std::size_t>(width)) out.insert(0, width - out.size(), ' ');
    return out;
}

std::string size_text(std::uint64_t bytes) {
    const double gb = static_cast<double>(bytes) / 1'000'000'000.0;
    // 100,000,000 bytes give "0.1 GB"; one byte less gives "100 MB", and 400,000 bytes round to "0
    // MB".
    if (gb >= 0.1) return fixed_text(gb, 1) + " GB";
    return fixed_text(static_cast<double>(bytes) / 1'000'000.0, 0) + " MB";
}

}  // namespace kz
