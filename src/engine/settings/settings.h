#pragma once
// The user's persistent preferences: 44 fields, each stored in settings.toml under a key spelled like
// the field, in declaration order. The engine owns one record; it is always clamped: `load` ends with
// `clamp`, and every edited copy handed to the engine was clamped first.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/settings/config_dir.h"
#include "engine/settings/settings_enums.h"
#include "engine/subtitle/subtitle_style.h"

namespace kz::engine {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The main window's frame in windowed mode, in pixels, top-left origin on the first screen.
struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

using PanelPos = std::array<float, 2>;

// The default description endpoint: an OpenAI-compatible server on the user's own machine.
inline constexpr std::string_view kDefaultDescribeEndpoint = "http://127.0.0.1:11434/v1";

// Why a settings text could not be taken; never shown to the user.
struct [[nodiscard]] SettingsError {
    std::string message;  // "line 4, column 16: startup_mode: no such case "Fit" (expected ...)"
};

struct Settings {
    bool fullscreen = false;  // the last `fullscreen` action entered quick full screen
    StartupMode startup_mode = StartupMode::Remember;
    bool recursive = true;
    bool show_archives = true;
    float start_speed = 2.0f;  // hold-to-advance images per second when holding begins
    float ramp_secs = 5.0f;
    std::uint32_t max_advance_rate = 0;  // 0: the display refresh rate
    std::uint32_t hold_delay_ms = 250;
    ScrollAction scroll_action = ScrollAction::Pan;
    ScaleModePref scale_mode = ScaleModePref::Fit;
    std::uint8_t full_res_radius = 1;  // kept and written back only
    AppearanceMode appearance_mode = AppearanceMode::System;
    AccentSource accent_source = AccentSource::System;  // kept and written back only
    Rgb accent_custom{0, 120, 212};                     // kept and written back only
    InfoLineAlign info_line_align = InfoLineAlign::Center;
    bool show_image_info = false;
    bool glass_toolbar = true;
    bool show_toolbar = true;  // kept and written back only
    bool info_show_folder = false;
    bool info_show_filename = true;
    bool info_show_resolution = true;
    bool info_show_codec = true;
    Rgb letterbox{10, 10, 12};
    Rgb letterbox_light{240, 241, 245};
    std::uint8_t info_opacity = 60;   // percent
    std::uint8_t panel_opacity = 92;  // percent
    double slideshow_interval_secs = 4.0;
    std::optional<WindowGeometry> window;
    // The two folders are only ever stored when their path is valid UTF-8 (`storable_path`): the file
    // cannot hold anything else, and one unwritable path would stop every later save.
    std::optional<std::filesystem::path> picker_dir;
    std::optional<std::filesystem::path> last_folder;
    bool mute_live_audio = false;
    bool subtitles = false;
    bool forced_subtitles = true;
    SubtitleStyle subtitle_style;
    DescribeBackend describe_backend = DescribeBackend::Auto;
    std::string describe_endpoint{kDefaultDescribeEndpoint};
    std::string describe_model;
    bool describe_auto = false;
    bool speak_descriptions = false;
    std::optional<std::string> describe_prompt;  // absent: the built-in prompt
    std::uint32_t describe_max_tokens = 512;
    std::optional<PanelPos> panel_pos_inspector;  // the three positions are kept and written back only
    std::optional<PanelPos> panel_pos_tree;
    std::optional<PanelPos> panel_pos_help;

    // Brings every field into its range, in a fixed order; clamping twice changes nothing more.
    void clamp();

    // The path when it can be stored in `picker_dir` or `last_folder`, else none.
    static std::optional<std::filesystem::path> storable_path(const std::filesystem::path& path);

    // The record in the configuration folder's settings.toml, clamped; the defaults when there is no
    // folder or file, or when anything in the file is unreadable (one bad value discards it all).
    static Settings load();
    // Writes to settings.toml, over the file as it is on disk at that moment, the fields where this
    // record differs from `since` (the record as this process last read or wrote the file), so that a
    // change another window saved meanwhile to any other field stays; without `since`, every field.
    // Keys the file holds that name no field are kept. The file always holds a complete text (a
    // temporary file renamed over it, under a lock that every writer of the file takes); a file there
    // that could not be read is first kept as settings.toml.bad and replaced by this whole record; a
    // settings.toml that is a symbolic link stays one and the file it names is replaced. The error
    // gives the system's reason.
    [[nodiscard]] std::expected<void, config::WriteError> save_changes(const std::optional<Settings>& since) const;
    // The text such a save writes over a file that holds `now` (none: missing, unreadable or not
    // UTF-8): the changed fields from this record, every other field and every unknown key from the
    // file. A file `load` would discard gives nothing to keep: then the whole record.
    std::string merged_toml(const std::optional<std::string>& now, const std::optional<Settings>& since) const;
    // Every field of this record (save_changes without `since`); whether the new file is in place.
    [[nodiscard]] bool save() const { return save_changes(std::nullopt).has_value(); }

    // The record a settings text holds, unclamped; an error for anything `load` would discard.
    [[nodiscard]] static std::expected<Settings, SettingsError> from_toml(std::string_view text);
    // The file text: the comment line, then every field in declaration order (absent ones left out,
    // likewise a text or path that is not valid UTF-8), then the tables.
    std::string to_toml() const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace kz::engine
