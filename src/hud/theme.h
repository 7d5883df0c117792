#pragma once
// The HUD's palette. The engine replaces it whole when the appearance switches between dark and
// light; every panel reads its colours from it at draw time.

#include <cstdint>

#include "hud/color.h"

namespace kz::hud {

struct Theme {
    Rgba bg;    // panel background; its own alpha is used by the toast and the folder tree
    Rgb fg;     // main text and accents
    Rgb dim;    // secondary text: key chords, more-lines, placeholder rows
    Rgb halo;   // drawn around every text and icon; fills the count pills
    Rgb faint;  // separators of the shortcut sheet

    friend bool operator==(const Theme&, const Theme&) = default;

    // The background colour with the user's panel opacity (percent, above 100 counts as 100).
    Rgba bg_for_opacity(std::uint8_t percent) const;

    static const Theme DARK;
    static const Theme LIGHT;
};
static_assert(sizeof(Theme) == 16, "the engine stores and swaps the palette as 16 bytes");

inline constexpr Theme Theme::DARK{{0, 0, 0, 153}, {255, 255, 255}, {188, 191, 198}, {0, 0, 0}, {120, 123, 130}};
inline constexpr Theme Theme::LIGHT{
    {244, 245, 247, 153}, {0, 0, 0}, {88, 92, 100}, {255, 255, 255}, {145, 148, 155}};

}  // namespace kz::hud
