#pragma once
// The keyboard help: four sections of (label, shortcut) rows built from the current keymap. The
// bridge flattens them into rows for the shell's help panel; the HUD draws them when the engine draws
// its own panels.

#include <string>
#include <utility>
#include <vector>

#include "engine/keymap/keymap.h"

namespace kz::engine::panels {

struct HelpSection {
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;  // label, shortcut (may be empty)
};

// "Browse", "View & Zoom", "Animation", "Files & App", built fresh from the keymap.
std::vector<HelpSection> help_sections(const Keymap& keymap);

}  // namespace kz::engine::panels
