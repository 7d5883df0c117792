#pragma once
// Whether the desktop prefers dark: the freedesktop appearance portal's color-scheme when a portal
// answers (1 dark, 2 light), else the lightness of the application palette. Qt 6.4 has no colour
// scheme hint of its own.

#include <cstdint>
#include <optional>

#include <QPalette>

namespace kz::shell {

// The portal's answer mapped to dark or light; none for "no preference" (0) or any other value.
std::optional<bool> dark_from_portal_scheme(unsigned scheme);
// Asks the portal (briefly; none when no portal answers).
std::optional<bool> portal_prefers_dark();
bool system_prefers_dark(const QPalette& palette);

// The application's palette for the core's appearance code: 2 a dark one, 1 the style's light one,
// any other the desktop's own (`system`, the palette the application started with).
QPalette palette_for_appearance(std::uint8_t code, const QPalette& system);
// Sets it when the code changed since the last call; the first call keeps the starting palette as
// the desktop's. GUI thread only, after QApplication exists.
void apply_appearance(std::uint8_t code);

}  // namespace kz::shell
