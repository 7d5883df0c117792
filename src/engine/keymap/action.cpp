/*
 * Translates between actions, their byte codes, their ids and their labels through one constant
 * table. The enumerator's value is the row number, so a new action needs its row at the same
 * position as its enumerator. Lookups by action index the table directly, while a lookup by id
 * scans it. Nothing is allocated or changed, and the returned views point to string literals that
 * live as long as the program.
 */
#include "engine/keymap/action.h"

namespace kz::engine {
namespace {

struct ActionText {
    std::string_view id;
    std::string_view label;
};

// Indexed by code.
constexpr std::array<ActionText, kActionCount> kTexts = {{
    {"next", "Next image"},
    {"prev", "Previous image"},
    {"random", "Random image"},
    {"random_prev", "Previous random image"},
    {"pan_left", "Pan left"},
    {"pan_right", "Pan right"},
    {"pan_up", "Pan up"},
    {"pan_down", "Pan down"},
    {"zoom_in", "Zoom in"},
    {"zoom_out", "Zoom out"},
    {"scale_fit", "Fit to screen"},
    {"scale_fill", "Crop to fill"},
    {"scale_original", "Original size (1:1)"},
    {"toggle_original", "Toggle 1:1 and fit"},
    {"rotate_cw", "Rotate clockwise"},
    {"rotate_ccw", "Rotate counter-clockwise"},
    {"compare_pin", "Pin for compare"},
    {"compare_toggle", "Compare with pinned"},
    {"copy", "Copy image"},
    {"copy_path", "Copy file path"},
    {"copy_image_details", "Copy image details"},
    {"copy_text", "Copy text from image"},
    {"show_text", "Show text in image"},
    {"describe", "Describe image"},
    {"ask_image", "Ask about image"},
    {"copy_description", "Copy AI description"},
    {"reveal", "Show in File Manager"},
    {"save_rotation", "Save rotation"},
    {"delete", "Move to Trash"},
    {"delete_permanent", "Delete permanently"},
    {"undo", "Undo"},
    {"open_file", "Open file"},
    {"open_folder", "Open folder"},
    {"info", "Info panel"},
    {"full_exif", "Detailed info panel"},
    {"help", "Keyboard help"},
    {"folder_tree", "Folder tree"},
    {"thumbnails", "Thumbnails"},
    {"toggle_panels", "Hide/show panels"},
    {"open_parent", "Open parent folder"},
    {"prev_folder", "Previous folder"},
    {"next_folder", "Next folder"},
    {"fullscreen", "Quick Full Screen"},
    {"recursive", "Recursive (current folder)"},
    {"show_archives", "Show archives"},
    {"cancel_scan", "Stop scanning"},
    {"slideshow", "Slideshow"},
    {"slideshow_faster", "Slideshow faster"},
    {"slideshow_slower", "Slideshow slower"},
    {"play_pause", "Play/pause animation"},
    {"frame_next", "Next frame"},
    {"frame_prev", "Previous frame"},
    {"mute_live_audio", "Mute sound"},
    {"toggle_subtitles", "Subtitles"},
    {"subtitle_cycle", "Next Subtitle Track"},
    {"audio_next", "Next Audio Track"},
    {"audio_prev", "Previous Audio Track"},
    {"toggle_toolbar", "Show toolbar"},
    {"settings", "Settings"},
    {"about", "About"},
    {"quit", "Quit"},
}};

// Quit has code 60, and 60 + 1 matches the count of 61. This holds only while Quit stays the last
// enumerator, and it does not check the order of the rows.
static_assert(static_cast<std::size_t>(Action::Quit) + 1 == kActionCount);

}  // namespace

// Codes 0 to 60 pass; 61 and above, kNoAction among them, give none. The check matters because the
// enum can hold any byte, and the table lookups below index with it unchecked.
std::optional<Action> action_from_code(std::uint8_t code) {
    if (code >= kActionCount) return std::nullopt;
    return static_cast<Action>(code);
}

// Needs a valid action: a raw byte has to go through action_from_code first.
std::string_view action_id(Action a) { return kTexts[action_code(a)].id; }

std::string_view action_label(Action a) { return kTexts[action_code(a)].label; }

// The row number of the match is the action's code: "zoom_in" stands in row 8, which is
// Action::ZoomIn. An empty id matches no row.
std::optional<Action> action_from_id(std::string_view id) {
    for (std::size_t i = 0; i < kActionCount; ++i) {
        if (kTexts[i].id == id) return static_cast<Action>(i);
    }
    return std::nullopt;
}

}  // namespace kz::engine
