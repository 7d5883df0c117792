#pragma once
// The HUD, panel flags and the last panel snapshots (owned by the panel toggles, panels/commands.cpp). The tick reads
// them to refresh the shell's panels and the HUD overlays; the bridge turns on the shell-drawn flags
// right after building the host engine.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/contract.h"
#include "engine/panels/details.h"
#include "engine/panels/snapshots.h"
#include "hud/canvas.h"
#include "hud/hud.h"
#include "hud/icon.h"
#include "hud/lazy_hud.h"

namespace kz::engine {

// Which inspector tab is open; None when the inspector is closed.
enum class InspectorTab : std::uint8_t { None = 0, Details = 1, Text = 2, Description = 3 };
enum class LeftTab : std::uint8_t { Folders = 0, Thumbnails = 1 };

using hud::ToastIcon;

// A toast: its text (may be empty) and its icon.
struct Toast {
    std::string text;
    ToastIcon icon = ToastIcon::None;
    friend bool operator==(const Toast&, const Toast&) = default;
};

struct PanelState {
    hud::LazyHud hud;             // made when a panel first draws text; absent without a usable font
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
    std::pair<std::uint32_t, std::uint32_t> info_line_size{0, 0};  // the HUD line last handed to the renderer
    std::optional<std::size_t> info_line_item;
    std::optional<panels::InfoLineSnapshot> last_info_line;
    std::optional<panels::InspectorSnapshot> last_inspector;
    std::optional<panels::DetailsKey> details_key;  // what last_inspector's detail rows were built from
    std::optional<std::string> last_folder_sig;
    std::optional<Toast> toast;   // the toast on screen, read by the shell
    std::uint64_t toast_seq = 0;  // advances with every toast shown, so the shell sees a repeat
    // Toasts: the shell draws them itself (shell_toasts, set by the bridge) or the engine hands the
    // HUD's bitmap to the renderer and fades it.
    bool shell_toasts = false;
    std::optional<Instant> toast_at;          // when the toast on screen was shown, or first drawn by the shell
    std::uint64_t toast_seen_seq = 0;         // the last toast the shell reported drawn
    std::optional<hud::Canvas> toast_bitmap;  // HUD mode: the toast rendered once, at full opacity
    float toast_alpha = -1.0f;                // the opacity last handed to the renderer
    // The progress pie.
    std::optional<Instant> busy_since;  // the busy period under way
    std::optional<Instant> pie_done_at;  // the closing fade under way
    float expected_wait = 0.25f;          // seconds, kept within [0.06, 2.0]
    bool pie_shown = false;
    std::optional<std::array<float, 3>> pie_last;  // fraction, pulse, alpha last pushed
    std::optional<Instant> last_nav_press;         // brightens the pie for a moment
    std::optional<Instant> nav_press_seen;         // the hold start last taken as a press
};

}  // namespace kz::engine
