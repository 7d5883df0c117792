#pragma once
// The HUD, panel flags and the last panel snapshots (owned by the panel toggles, panels/commands.cpp). The tick reads
// them to refresh the shell's panels and the HUD overlays; the bridge turns on the shell-drawn flags
// right after building the host engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/panels/snapshots.h"
#include "hud/hud.h"

namespace kz::engine {

// Which inspector tab is open; None when the inspector is closed.
enum class InspectorTab : std::uint8_t { None = 0, Details = 1, Text = 2, Description = 3 };
enum class LeftTab : std::uint8_t { Folders = 0, Thumbnails = 1 };

// A toast: its text (may be empty) and its icon code (0: none).
struct Toast {
    std::string text;
    std::uint8_t icon = 0;
    friend bool operator==(const Toast&, const Toast&) = default;
};

struct PanelState {
    std::optional<hud::Hud> hud;  // absent when no usable font was found
    bool info_shown = false;      // the info line
    InspectorTab inspector = InspectorTab::None;
    bool help = false;
    bool panels_hidden = false;
    bool left_open = false;
    LeftTab left_tab = LeftTab::Folders;
    // Panels the shell draws itself; the engine then only reports their state.
    bool shell_help = false;
    bool shell_open_panel = false;
    bool shell_info_line = false;
    bool shell_side_panels = false;
    // What was last reported or drawn.
    bool help_visible_reported = false;
    bool open_panel_visible_reported = false;
    bool overlay_drawn = false;
    std::optional<std::size_t> overlay_item;
    bool info_line_drawn = false;
    std::optional<std::size_t> info_line_item;
    std::optional<panels::InfoLineSnapshot> last_info_line;
    std::optional<panels::InspectorSnapshot> last_inspector;
    std::optional<std::string> last_folder_sig;
    std::optional<Toast> toast;   // the toast on screen, read by the shell
    std::uint64_t toast_seq = 0;  // advances with every toast shown, so the shell sees a repeat
};

}  // namespace kz::engine
