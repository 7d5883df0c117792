#pragma once
// The modal sheets over the main window, by kind (defined with the sheets in dialogs.cpp).

#include <cstdint>
#include <optional>
#include <string_view>

namespace kz::shell {

enum class SheetKind : std::uint8_t { Password, Ask, Loading, Scanning };
// "password", "ask", "loading", "scanning"; anything else is none.
std::optional<SheetKind> sheet_kind_from(std::string_view name);
std::string_view sheet_kind_name(SheetKind kind);

}  // namespace kz::shell
