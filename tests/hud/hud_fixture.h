#pragma once
// A HUD on pinned DejaVu files, so that pixels and widths are the same on every machine.

#include <optional>

#include "hud/hud.h"

namespace kz::hud::testing {

inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Regular DejaVu Sans; semibold as the regular face widened by 0.03; bold from DejaVu Sans Bold.
inline Hud dejavu_hud() {
    FontFiles files;
    files.regular = {kDejaVuSans};
    files.semibold = {{kDejaVuSans, 0.03f}};
    files.bold = {{kDejaVuSansBold, 0.0f}};
    return *Hud::load_from(files);
}

// Only the regular face: every other weight is emboldened.
inline Hud regular_only_hud() {
    FontFiles files;
    files.regular = {kDejaVuSans};
    return *Hud::load_from(files);
}

}  // namespace kz::hud::testing
