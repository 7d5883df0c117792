#pragma once
// Numbers as the HUD shows them, the same in every locale.

#include <cstdint>
#include <string>

namespace kz::hud {

// The decimal digits with "," between groups of three from the right: 1234567 gives "1,234,567".
std::string format_thousands(std::uint64_t value);

}  // namespace kz::hud
