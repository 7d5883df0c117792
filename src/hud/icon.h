#pragma once
// Single-colour SVG icons for the HUD: our own drawings, painted through "currentColor", rasterized
// at a pixel height in the colour asked for.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hud/color.h"

namespace kz::hud {

// The icon a toast carries. The values are the codes the bridge hands the shell (`toast_icon()`), whose
// symbol table follows the same order.
enum class ToastIcon : std::uint8_t {
    None = 0,
    Muted = 1,
    Unmuted = 2,
    SavedRotation = 3,
    Restored = 4,  // an undone delete or rotation
    Deleted = 5,
    Trashed = 6,
    Pinned = 7,
    Unpinned = 8,
    TurnedLeft = 9,
    TurnedRight = 10,
    Copied = 11,
    SubtitlesOn = 12,
    SubtitlesOff = 13,
    AudioTrack = 14,
    NoAudioChange = 15,
};

// Straight-alpha RGBA pixels, rows top to bottom.
struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

namespace icon {

// The document at max(height, 1) pixels high, its width following its aspect ratio (at least 1),
// with every "currentColor" painted in the colour. None when it does not parse or has no size.
std::optional<Icon> rasterize(std::string_view svg, std::uint32_t height, Rgb colour);

// The toast icon of a ToastIcon code from 1 to 15 (each 512 units high); none for 0 and unknown codes.
std::optional<std::string_view> toast_svg(std::uint8_t kind);

// The shell's symbol of a name (the toast codes' symbols, badges, buttons, cards, panels), each
// 512 units high; none for a name not in the table. `symbol_names` lists every name, sorted.
std::optional<std::string_view> named_svg(std::string_view name);
std::span<const std::string_view> symbol_names();

// The folder tree's icons, 512 units high.
std::string_view folder_closed_svg();  // 512 wide
std::string_view folder_open_svg();    // 576 wide
std::string_view folder_up_svg();      // 512 wide
std::string_view more_above_svg();     // 320 wide
std::string_view more_below_svg();     // 320 wide

}  // namespace icon
}  // namespace kz::hud
