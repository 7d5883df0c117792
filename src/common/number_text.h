#pragma once
// Numbers as text for people and for files, always with "." as the decimal point and no digit
// grouping: the shell sets the process locale from the environment, and under a German one printf's
// "%.1f" would write "5,0". Everything here goes through std::to_chars, which never reads the locale.

#include <cstdint>
#include <string>

namespace kz {

// `value` with exactly `decimals` digits after the point (0 gives none and no point), rounded to
// nearest as printf rounds, right-aligned with spaces to `width` characters when it is shorter:
// fixed_text(2.25, 1) == "2.2", fixed_text(1.5, 3, 7) == "  1.500". NaN and infinities read "nan",
// "inf" and "-inf".
std::string fixed_text(double value, int decimals, int width = 0);

// A byte count in decimal units for messages: "5.0 GB" from 0.1 GB up, else whole megabytes ("85 MB",
// "0 MB").
std::string size_text(std::uint64_t bytes);

}  // namespace kz
