#pragma once
// The core model's observed properties: what the views draw, each an Observed<T> that tells its
// watchers only when a write changes it (the row lists tell on every write). The frame pump copies
// most of them from the core's getters; effects and views write the rest. Initial values are the
// ones a window shows before the core has said anything. GUI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/panels/panel_rows.h"
#include "shell/sheet_kind.h"
#include "shell/observed.h"

namespace kz::shell {

// Where the canvas draws the subtitle line, in the canvas's points.
struct SubtitleFrame {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool operator==(const SubtitleFrame&) const = default;
};

struct ObservedState {
    // Dialogs and sheets.
    Observed<std::optional<SheetKind>> active_sheet;
    Observed<std::string> dialog_message;
    Observed<std::string> password_error;
    Observed<bool> dialog_checking{false};
    Observed<double> progress_fraction{0};
    Observed<std::int64_t> scan_found{0};
    Observed<std::string> scan_current_dir;

    // Scan pill and toast.
    Observed<bool> scan_pill_visible{false};
    Observed<std::string> scan_pill_name;
    Observed<std::int64_t> scan_pill_found{0};
    Observed<std::string> scan_pill_current;
    Observed<bool> toast_visible{false};
    Observed<std::string> toast_message;
    Observed<std::int64_t> toast_icon{0};  // a hud::ToastIcon; 0: none
    Observed<std::uint64_t> toast_seq{0};
    // The subtitle line on the canvas; none while no line shows. The toast keeps clear of it.
    Observed<std::optional<SubtitleFrame>> subtitle_frame;

    // Info line (the visibility fades).
    Observed<bool> info_line_visible{false};
    Observed<std::string> info_line_text;
    Observed<std::string> info_line_codec;
    Observed<bool> info_line_is_live{false};
    Observed<bool> info_line_is_animated{false};
    Observed<bool> info_line_is_video{false};
    Observed<std::int64_t> info_line_align{2};

    // Video bar.
    Observed<bool> video_controls_visible{false};
    Observed<std::string> video_elapsed{"0:00"};
    Observed<std::string> video_total;
    Observed<double> video_fraction{0};
    Observed<bool> video_playing{false};
    Observed<bool> video_scrubbing{false};
    Observed<bool> video_picker_open{false};
    Observed<bool> subtitles_on{false};

    // Play hint, door card, decode error.
    Observed<bool> play_hint_visible{false};
    Observed<std::int64_t> play_hint_kind{0};
    Observed<bool> door_visible{false};
    Observed<std::string> door_name;
    Observed<std::string> door_format;
    Observed<std::string> door_shortcut;
    Observed<std::string> decode_error;
    Observed<std::string> decode_error_name;

    // Panels and window text.
    Observed<bool> open_panel_visible{false};
    Observed<double> panel_opacity{0.92};
    Observed<std::string> window_title_text{"Vorla Viewer"};
    Observed<std::string> window_subtitle_text;
    Observed<bool> speed_mode_fullscreen{false};
    Observed<bool> panel_open{false};

    // The panels' visibility (their rows belong to the panels), the full-screen hint and the
    // scrim under a translucent toolbar.
    Observed<bool> help_visible{false};
    Observed<bool> inspector_visible{false};
    Observed<bool> tree_visible{false};
    Observed<bool> thumbs_visible{false};
    Observed<bool> fullscreen_hint_visible{false};
    Observed<bool> glass_toolbar{false};
    Observed<double> glass_top_inset_points{0};

    // The help and inspector panels' content (rebuilt on every panels change while shown) and the
    // inspector's tab and width (the width is the panel's, written by its resize handle).
    Observed<std::vector<HelpSection>> help_sections;
    Observed<std::int64_t> inspector_tab{0};
    Observed<std::vector<InspectorRow>> inspector_rows;
    Observed<double> inspector_width{360};

    // The left pane: the folder tree's rows (rebuilt on every panels change while shown), the
    // thumbnail strip's state and the pane's width, shared by its two pages (written by their
    // resize handle). A scroll request reaches the strip through `thumb_scroll_seq`, bumped for
    // every request, so a repeated one is carried out again. Paths are native bytes.
    Observed<bool> tree_uses_fs{false};
    Observed<std::string> current_tree_path;
    Observed<std::vector<FolderTreeRow>> tree_rows;
    Observed<std::int64_t> left_tab{0};
    Observed<std::int64_t> thumb_count{0};
    Observed<std::int64_t> thumb_current{-1};
    Observed<std::uint64_t> thumb_dirty{0};
    Observed<std::int64_t> thumb_scroll_item{-1};
    Observed<std::uint64_t> thumb_scroll_gen{0};
    Observed<std::uint64_t> thumb_scroll_seq{0};
    Observed<std::string> breadcrumb_path;
    Observed<double> tree_width{280};
};

}  // namespace kz::shell
