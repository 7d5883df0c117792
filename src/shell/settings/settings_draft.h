#pragma once
// The settings window's editable copy of the core's settings form. The window loads one draft each
// time it opens; after edits it sends the core's current form with only the fields the user changed
// replaced from the draft, and the core folds, clamps and saves. Converting a form to a draft and
// back yields the same form, except that the response length snaps to 256, 512 or 1024: a field
// the user never touched is therefore never sent from the draft.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>

#include "bridge/records.h"

namespace kz::shell {

struct SettingsDraft {
    double start_speed = 0;
    double ramp_secs = 0;
    double max_fps = 0;
    double refresh_hz = 1;  // the upper bound of the max speed; the core ignores it on the way back
    double hold_delay_ms = 0;
    int scroll_action = 0;  // 0 pan, 1 zoom
    bool recursive = false;
    int scale_mode = 0;       // 0 fit, 1 fill, 2 original
    int appearance_mode = 0;  // 0 system, 1 light, 2 dark
    int info_line_align = 0;  // 0 left, 1 centre, 2 right
    bool show_image_info = false;
    bool glass_toolbar = false;
    bool info_show_folder = false;
    bool info_show_filename = false;
    bool info_show_resolution = false;
    bool info_show_codec = false;
    QColor letterbox{Qt::black};
    QColor letterbox_light{Qt::white};
    double info_opacity = 0;
    double panel_opacity = 0;  // whole percent
    int startup_mode = 0;      // 0 full screen, 1 windowed, 2 remember last
    double slideshow_interval = 4;
    bool picker_fixed = false;
    std::string picker_dir;  // path bytes as the file system has them
    bool mute_live_audio = false;
    int describe_backend = 0;
    std::string describe_endpoint;
    std::string describe_model;
    std::string describe_prompt;
    int describe_length = 1;  // 0 brief (256 tokens), 1 standard (512), 2 detailed (1024)
    bool describe_auto = false;
    bool speak_descriptions = false;

    static SettingsDraft from_form(const bridge::SettingsFormFfi& form);
    bridge::SettingsFormFfi to_form() const;

    friend bool operator==(const SettingsDraft&, const SettingsDraft&) = default;
};

// The fields where `edited` differs from `base` (the user changed them), written over `onto` from
// `edited`'s form; every other field of `onto` stays as it is.
void store_changed_fields(const SettingsDraft& base, const SettingsDraft& edited, bridge::SettingsFormFfi& onto);
// The fields the user has not changed (`draft` equals `base` there) follow `fresh`, the core's form
// now: both take its value. The changed ones keep the user's.
void follow_unchanged_fields(SettingsDraft& draft, SettingsDraft& base, const SettingsDraft& fresh);

// The response-length index nearest to a token count (a tie takes the lower index), and back.
int length_index_of_tokens(std::uint32_t tokens);
std::uint32_t tokens_of_length_index(int index);

// A colour as three sRGB bytes: each component times 255, rounded and clamped to 0..255. None when
// the colour is invalid or has a component that is not a number.
struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};
std::optional<Rgb8> srgb_bytes(const QColor& colour);

// "%.0f images/s" style value texts without the process locale: "%.Nf" and "%%" are understood,
// every other character is copied.
std::string format_value(std::string_view format, double value);

}  // namespace kz::shell
