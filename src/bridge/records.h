#pragma once
// The fixed records that cross between the engine and the shell by value. Each is a plain struct whose
// fields keep the order the shell relies on; texts are owned std::strings (never null: the empty string
// stands for no text). A getter with nothing to report returns the record with its leading flag
// (`valid`, `present`, `visible`) false and every other field zero or empty. Enumerations are typed,
// one byte each: the engine's and the renderer's own enums, named here in the bridge for the shell
// (which includes nothing of the engine). A value outside an enum's cases may still arrive from the
// shell; what the engine does with it is decided where the record is read (the form exchange folds it
// to a default).

#include <cstdint>
#include <string>

#include "engine/settings/settings_enums.h"
#include "render/view_transform.h"

namespace kz::bridge {

using engine::AppearanceMode;
using engine::DescribeBackend;
using engine::InfoLineAlign;
using engine::ScaleModePref;
using engine::ScrollAction;
using engine::StartupMode;
using render::ScaleMode;

// The menu bar's and toolbar's checkmarks, enabled states and Undo title.
struct MenuStateFfi {
    ScaleMode scale = ScaleMode::Fit;
    bool info_basic = false;
    bool info_full = false;
    bool panels_hidden = false;
    bool hide_panels_enabled = false;
    bool recursive = false;
    bool fullscreen = false;
    bool slideshow = false;
    bool mute_live_audio = false;
    bool subtitles = false;
    bool compare_pin_enabled = false;
    bool compare_pinned_here = false;
    bool compare_toggle_enabled = false;
    bool save_rotation_enabled = false;
    bool reveal_enabled = false;
    bool cancel_scan_enabled = false;
    bool undo_enabled = false;
    std::string undo_label = "Undo";

    friend bool operator==(const MenuStateFfi&, const MenuStateFfi&) = default;
};

// The settings window's form; see the form exchange for how each field folds back.
struct SettingsFormFfi {
    float start_speed = 0;
    float ramp_secs = 0;
    std::uint32_t max_fps = 0;     // equal to refresh_hz when no cap is set
    std::uint32_t refresh_hz = 0;  // informational; ignored on the way back
    std::uint32_t hold_delay_ms = 0;
    ScrollAction scroll_action = ScrollAction::Pan;
    bool recursive = false;
    ScaleModePref scale_mode = ScaleModePref::Fit;
    AppearanceMode appearance_mode = AppearanceMode::System;
    InfoLineAlign info_line_align = InfoLineAlign::Left;
    bool show_image_info = false;
    bool glass_toolbar = false;
    bool info_show_folder = false;
    bool info_show_filename = false;
    bool info_show_resolution = false;
    bool info_show_codec = false;
    std::uint8_t letterbox_r = 0;
    std::uint8_t letterbox_g = 0;
    std::uint8_t letterbox_b = 0;
    std::uint8_t letterbox_light_r = 0;
    std::uint8_t letterbox_light_g = 0;
    std::uint8_t letterbox_light_b = 0;
    std::uint8_t info_opacity = 0;   // percent
    std::uint8_t panel_opacity = 0;  // percent
    StartupMode startup_mode = StartupMode::Fullscreen;
    double slideshow_interval_secs = 0;
    bool picker_fixed = false;
    std::string picker_dir;
    bool mute_live_audio = false;
    DescribeBackend describe_backend = DescribeBackend::Auto;
    std::string describe_endpoint;
    std::string describe_model;
    std::string describe_prompt;
    std::uint32_t describe_max_tokens = 0;
    bool describe_auto = false;
    bool speak_descriptions = false;

    friend bool operator==(const SettingsFormFfi&, const SettingsFormFfi&) = default;
};

// The subtitle style as the settings window edits it: lengths in pixels of a 47.5-pixel reference.
struct SubtitleStyleFfi {
    std::string font_family;  // empty: the default font
    float size_pct = 0;
    std::uint8_t color_r = 0;
    std::uint8_t color_g = 0;
    std::uint8_t color_b = 0;
    float opacity = 0;
    float outline_px = 0;
    std::uint8_t outline_r = 0;
    std::uint8_t outline_g = 0;
    std::uint8_t outline_b = 0;
    std::uint8_t outline_a = 0;
    bool shadow_on = false;
    float shadow_dx_px = 0;
    float shadow_dy_px = 0;
    float shadow_blur_px = 0;
    std::uint8_t shadow_r = 0;
    std::uint8_t shadow_g = 0;
    std::uint8_t shadow_b = 0;
    std::uint8_t shadow_a = 0;
    std::uint8_t background_r = 0;
    std::uint8_t background_g = 0;
    std::uint8_t background_b = 0;
    std::uint8_t background_a = 0;
    float vertical_offset_pct = 0;
    float max_line_pct = 0;
    float line_spacing = 0;

    friend bool operator==(const SubtitleStyleFfi&, const SubtitleStyleFfi&) = default;
};

// The loading sheet's and scan pill's progress.
struct DialogProgressFfi {
    float fraction = 0;       // archive load, 0..1
    std::uint64_t found = 0;  // images the folder scan found
    std::string current_dir;  // empty at the scan's root or without a scan

    friend bool operator==(const DialogProgressFfi&, const DialogProgressFfi&) = default;
};

// The card shown for an archive file on disk.
struct DoorCardFfi {
    bool visible = false;
    std::string name;
    std::string format;    // "ZIP Archive"
    std::string shortcut;  // the key of play_pause, which opens it

    friend bool operator==(const DoorCardFfi&, const DoorCardFfi&) = default;
};

// A rectangle on the canvas: pixels for the video layer, points for the subtitle bitmap.
struct VideoPlacementFfi {
    bool valid = false;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    std::uint8_t rotation = 0;  // quarter turns; always 0 for subtitles

    friend bool operator==(const VideoPlacementFfi&, const VideoPlacementFfi&) = default;
};

// The main window's stored frame, device pixels, origin at the first screen's top left.
struct WindowGeometryFfi {
    bool present = false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    friend bool operator==(const WindowGeometryFfi&, const WindowGeometryFfi&) = default;
};

// The description server probe's answer.
struct ProbeResultFfi {
    bool ok = false;
    std::string message;
    std::string models;  // line-feed separated, vision-capable first

    friend bool operator==(const ProbeResultFfi&, const ProbeResultFfi&) = default;
};

// The launch preflight's verdict.
struct LaunchPreflightFfi {
    bool proceed = false;
    std::string text;
    bool use_stderr = false;
    std::int32_t exit_code = 0;

    friend bool operator==(const LaunchPreflightFfi&, const LaunchPreflightFfi&) = default;
};

}  // namespace kz::bridge
