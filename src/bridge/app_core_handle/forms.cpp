// The settings window's exchange: the settings and subtitle-style forms both ways, and the shortcut
// editor's working keymap. A form coming back is folded into a complete value, clamped and compared
// with the current one; only a change is sent to the engine, as one SettingsEdited answer.

#include <array>
#include <cmath>

#include "bridge/app_core_handle.h"
#include "common/ascii_text.h"
#include "engine/subtitle/preview.h"

namespace kz::bridge {

namespace {

using engine::Action;
using engine::DialogAnswer;

// The form shows subtitle lengths in pixels of this reference height; the style stores ratios.
constexpr float kReferencePx = 47.5f;

// One heading of the shortcut editor with its actions in display order.
struct KeymapGroup {
    std::string_view title;
    std::vector<Action> actions;
};

// The table is built on the first call and shared after that. The group and position numbers the
// getters take are indices into it, so reordering it moves the rows, and an action left out cannot
// be reached through them. A new group also needs the array size raised in both places.
const std::array<KeymapGroup, 5>& keymap_groups() {
    using A = Action;
    static const std::array<KeymapGroup, 5> groups = {{
        {"Navigation",
         {A::Next, A::Prev, A::Random, A::RandomPrev, A::PanLeft, A::PanRight, A::PanUp, A::PanDown, A::ZoomIn,
          A::ZoomOut}},
        {"View",
         {A::ScaleFit, A::ScaleFill, A::ScaleOriginal, A::ToggleOriginal, A::Info, A::FullExif, A::ShowText, A::Help,
          A::FolderTree, A::TogglePanels, A::OpenParent, A::PrevFolder, A::NextFolder, A::Fullscreen, A::Recursive,
          A::ShowArchives}},
        {"Image & File",
         {A::RotateCw, A::RotateCcw, A::CompareToggle, A::ComparePin, A::Copy, A::CopyText, A::SaveRotation, A::Delete,
          A::DeletePermanent, A::OpenFile, A::OpenFolder}},
        {"Animation", {A::PlayPause, A::FrameNext, A::FramePrev, A::MuteLiveAudio, A::ToggleSubtitles}},
        {"Application", {A::Settings, A::About, A::Quit}},
    }};
    return groups;
}

// The form's maximum speed for a stored cap: the display's rate when there is none or it is not
// below that rate.
std::uint32_t shown_max_fps(std::uint32_t max_advance_rate, std::uint32_t hz) {
    // On a 60 Hz display a cap of 30 shows as 30, while 0, 60 and 90 all show as 60.
    // fold_settings_form calls this again to learn whether the form's value was moved from what
    // was shown.
    return max_advance_rate != 0 && max_advance_rate < hz ? max_advance_rate : hz;
}

// The form's value when it is one of the enum's cases, else `fallback`: the shell may send any byte.
template <class E>
E known_or(E value, E fallback) {
    // The check goes by the number, since an enum field filled from outside can hold a value that
    // is none of its cases. The fallback is the one named by the caller, not the setting in force.
    return engine::enum_from_code<E>(static_cast<std::uint8_t>(value)).value_or(fallback);
}

}  // namespace

// --- settings ---

SettingsFormFfi AppCoreHandle::settings_form() const {
    const engine::Settings& s = core_->prefs.settings;
    // Read once, so that the maximum speed and the refresh rate in one form belong to the same
    // display rate.
    const std::uint32_t hz = refresh_hz();
    SettingsFormFfi f;
    f.start_speed = s.start_speed;
    f.ramp_secs = s.ramp_secs;
    f.max_fps = shown_max_fps(s.max_advance_rate, hz);
    f.refresh_hz = hz;
    f.hold_delay_ms = s.hold_delay_ms;
    f.scroll_action = s.scroll_action;
    f.recursive = s.recursive;
    f.scale_mode = s.scale_mode;
    f.appearance_mode = s.appearance_mode;
    f.info_line_align = s.info_line_align;
    f.show_image_info = s.show_image_info;
    f.glass_toolbar = s.glass_toolbar;
    f.info_show_folder = s.info_show_folder;
    f.info_show_filename = s.info_show_filename;
    f.info_show_resolution = s.info_show_resolution;
    f.info_show_codec = s.info_show_codec;
    f.letterbox_r = s.letterbox.r;
    f.letterbox_g = s.letterbox.g;
    f.letterbox_b = s.letterbox.b;
    f.letterbox_light_r = s.letterbox_light.r;
    f.letterbox_light_g = s.letterbox_light.g;
    f.letterbox_light_b = s.letterbox_light.b;
    f.info_opacity = s.info_opacity;
    f.panel_opacity = s.panel_opacity;
    f.startup_mode = s.startup_mode;
    f.slideshow_interval_secs = s.slideshow_interval_secs;
    // The flag tells whether a folder is set; without one the path beside it is empty.
    f.picker_fixed = s.picker_dir.has_value();
    f.picker_dir = s.picker_dir ? s.picker_dir->native() : std::string();  // the bytes, not a lossy text
    f.mute_live_audio = s.mute_live_audio;
    f.describe_backend = s.describe_backend;
    f.describe_endpoint = s.describe_endpoint;
    f.describe_model = s.describe_model;
    // The form has no way to say "none", so an unset prompt is shown as empty text, and
    // fold_settings_form turns blank text back into none.
    f.describe_prompt = s.describe_prompt.value_or("");
    f.describe_max_tokens = s.describe_max_tokens;
    f.describe_auto = s.describe_auto;
    f.speak_descriptions = s.speak_descriptions;
    return f;
}

// Builds a complete settings value from the form without touching the engine. It starts from the
// settings in force, so what the form does not carry, such as the subtitle style and
// forced_subtitles, survives an edit.
engine::Settings AppCoreHandle::fold_settings_form(const SettingsFormFfi& f) const {
    using namespace engine;
    Settings s = core_->prefs.settings;
    s.start_speed = f.start_speed;
    s.ramp_secs = f.ramp_secs;
    // A cap the form shows as the display's rate (none, or one at or above it) stays as stored
    // unless the form moved it: a 90 cap on a 60 Hz screen is kept for a faster one.
    if (f.max_fps != shown_max_fps(s.max_advance_rate, refresh_hz()))
        s.max_advance_rate = f.max_fps < refresh_hz() ? f.max_fps : 0;
    s.hold_delay_ms = f.hold_delay_ms;
    s.scroll_action = known_or(f.scroll_action, ScrollAction::Pan);
    s.recursive = f.recursive;
    s.scale_mode = known_or(f.scale_mode, ScaleModePref::Fit);
    s.appearance_mode = known_or(f.appearance_mode, AppearanceMode::System);
    s.info_line_align = known_or(f.info_line_align, InfoLineAlign::Right);
    s.show_image_info = f.show_image_info;
    s.glass_toolbar = f.glass_toolbar;
    s.info_show_folder = f.info_show_folder;
    s.info_show_filename = f.info_show_filename;
    s.info_show_resolution = f.info_show_resolution;
    s.info_show_codec = f.info_show_codec;
    s.letterbox = Rgb{f.letterbox_r, f.letterbox_g, f.letterbox_b};
    s.letterbox_light = Rgb{f.letterbox_light_r, f.letterbox_light_g, f.letterbox_light_b};
    s.info_opacity = f.info_opacity;
    s.panel_opacity = f.panel_opacity;
    s.startup_mode = known_or(f.startup_mode, StartupMode::Remember);
    s.slideshow_interval_secs = f.slideshow_interval_secs;
    // Both the flag and a path are needed: a fixed folder chosen with an empty path is stored as
    // none.
    s.picker_dir = f.picker_fixed && !f.picker_dir.empty() ? Settings::storable_path(f.picker_dir) : std::nullopt;
    s.mute_live_audio = f.mute_live_audio;
    s.describe_backend = known_or(f.describe_backend, DescribeBackend::Auto);
    s.describe_endpoint = trim_ascii(f.describe_endpoint);
    s.describe_model = trim_ascii(f.describe_model);
    // Trimmed before the test, so a prompt of spaces alone counts as none and not as a prompt.
    std::string prompt(trim_ascii(f.describe_prompt));
    s.describe_prompt = prompt.empty() ? std::nullopt : std::optional<std::string>(std::move(prompt));
    s.describe_max_tokens = f.describe_max_tokens;
    s.describe_auto = f.describe_auto;
    s.speak_descriptions = f.speak_descriptions;
    // Clamping comes last, after every field is in, so that settings_edited compares the value
    // that would really be stored.
    s.clamp();
    return s;
}

// The comparison is made after clamping. A number out of range that clamps back to the current one
// therefore counts as no change and sends nothing, though the clock is stamped either way.
void AppCoreHandle::settings_edited(const SettingsFormFfi& form) {
    stamp();
    engine::Settings edited = fold_settings_form(form);
    if (edited == core_->prefs.settings) return;
    send({DialogAnswer{
        DialogAnswer::SettingsEdited{std::make_unique<engine::Settings>(std::move(edited)), std::nullopt}}});
}

// Empty when there is no failure to report.
std::string AppCoreHandle::settings_save_failure() const {
    return core_->prefs.settings_save_failure.value_or(std::string());
}

std::string AppCoreHandle::keymap_save_failure() const {
    return core_->prefs.keymap_save_failure.value_or(std::string());
}

// --- subtitle style ---

SubtitleStyleFfi AppCoreHandle::subtitle_style_form() const {
    return subtitle_form_of(core_->prefs.settings.subtitle_style);
}

// Fills the form from any style, turning stored ratios into pixels of the reference height: an
// outline ratio of 0.04 becomes 0.04 × 47.5 = 1.9 px. The text colour's alpha has no field in the
// form, so fold_subtitle_form has to carry it over.
SubtitleStyleFfi AppCoreHandle::subtitle_form_of(const engine::SubtitleStyle& s) {
    SubtitleStyleFfi f;
    f.font_family = s.font_family.value_or("");
    f.size_pct = s.size_pct;
    f.color_r = s.color.r;
    f.color_g = s.color.g;
    f.color_b = s.color.b;
    f.opacity = s.opacity;
    f.outline_px = s.outline_ratio * kReferencePx;
    f.outline_r = s.outline_color.r;
    f.outline_g = s.outline_color.g;
    f.outline_b = s.outline_color.b;
    f.outline_a = s.outline_color.a;
    // This flag alone tells whether the style has a shadow; the shadow numbers below are filled in
    // either way.
    f.shadow_on = s.shadow.has_value();
    // Without a shadow the form shows the default one, so switching it on starts from there.
    const engine::Shadow shadow = s.shadow.value_or(engine::Shadow{});
    f.shadow_dx_px = shadow.dx_ratio * kReferencePx;
    f.shadow_dy_px = shadow.dy_ratio * kReferencePx;
    f.shadow_blur_px = shadow.blur_ratio * kReferencePx;
    f.shadow_r = shadow.color.r;
    f.shadow_g = shadow.color.g;
    f.shadow_b = shadow.color.b;
    f.shadow_a = shadow.color.a;
    f.background_r = s.background.r;
    f.background_g = s.background.g;
    f.background_b = s.background.b;
    f.background_a = s.background.a;
    f.vertical_offset_pct = s.vertical_offset_pct;
    f.max_line_pct = s.max_line_pct;
    f.line_spacing = s.line_spacing;
    return f;
}

// The way back from subtitle_form_of, used both for an edit and for the preview, so the preview is
// drawn from the same clamped style that an edit would store.
engine::SubtitleStyle AppCoreHandle::fold_subtitle_form(const SubtitleStyleFfi& f) const {
    const engine::SubtitleStyle& current = core_->prefs.settings.subtitle_style;
    engine::SubtitleStyle s = current;
    std::string family(trim_ascii(f.font_family));
    // A blank family name means none, matching the empty text the form shows for it.
    s.font_family = family.empty() ? std::nullopt : std::optional<std::string>(std::move(family));
    // Keeps the stored alpha, as the form offers only the separate opacity for the text.
    s.color = engine::Rgba{f.color_r, f.color_g, f.color_b, current.color.a};
    // Pixels go back to a ratio by the same reference: 1.9 px / 47.5 = 0.04. Both directions must
    // use the one constant, or lengths would drift with each edit.
    s.outline_ratio = f.outline_px / kReferencePx;
    s.outline_color = engine::Rgba{f.outline_r, f.outline_g, f.outline_b, f.outline_a};
    // Switching the shadow off discards its numbers, so the next form built from the stored style
    // shows the default shadow and not the earlier one.
    if (f.shadow_on)
        s.shadow = engine::Shadow{f.shadow_dx_px / kReferencePx, f.shadow_dy_px / kReferencePx,
                                  f.shadow_blur_px / kReferencePx,
                                  engine::Rgba{f.shadow_r, f.shadow_g, f.shadow_b, f.shadow_a}};
    else
        s.shadow.reset();
    s.background = engine::Rgba{f.background_r, f.background_g, f.background_b, f.background_a};
    s.size_pct = f.size_pct;
    s.opacity = f.opacity;
    s.vertical_offset_pct = f.vertical_offset_pct;
    s.max_line_pct = f.max_line_pct;
    s.line_spacing = f.line_spacing;
    return s.clamped();
}

// Sends the whole settings with only the style replaced, because a SettingsEdited answer carries
// complete settings and not single fields. A style equal to the current one after clamping sends
// nothing.
void AppCoreHandle::subtitle_style_edited(const SubtitleStyleFfi& form) {
    stamp();
    engine::SubtitleStyle style = fold_subtitle_form(form);
    if (style == core_->prefs.settings.subtitle_style) return;
    auto settings = std::make_unique<engine::Settings>(core_->prefs.settings);
    settings->subtitle_style = std::move(style);
    send({DialogAnswer{DialogAnswer::SettingsEdited{std::move(settings), std::nullopt}}});
}

std::vector<std::uint8_t> AppCoreHandle::subtitle_preview_rgba(const SubtitleStyleFfi& form, std::uint32_t width,
                                                               std::uint32_t height) {
    // The form is folded but not sent, so trying out a style leaves the settings unchanged, and
    // the clock is not stamped.
    const engine::SubtitleStyle style = fold_subtitle_form(form);
    hud::SubtitleRasterizer* rasterizer = core_->media.subtitles.rasterizer_mut();
    // An empty result means there is no rasterizer to draw with; subtitle_preview_ready makes the
    // same test beforehand.
    if (!rasterizer) return {};
    const auto& s = core_->prefs.settings;
    // The backdrop is the letterbox colour of the theme now in use, taken from the settings in
    // force and not from a form still being edited.
    return engine::subtitle_preview::render_preview(*rasterizer, style, width, height,
                                                    core_->input.dark ? s.letterbox : s.letterbox_light);
}

bool AppCoreHandle::subtitle_preview_ready() { return core_->media.subtitles.rasterizer_mut() != nullptr; }

// --- keymap ---

const engine::Keymap& AppCoreHandle::shown_keymap() const { return keymap_copy_ ? *keymap_copy_ : core_->prefs.keymap; }

// Opens an edit on a copy of the keymap in force. Capture, clear and reset work on that copy and
// do nothing without it, and the engine sees none of it until keymap_commit. Calling this again
// throws away uncommitted edits.
void AppCoreHandle::keymap_begin_edit() {
    keymap_copy_ = core_->prefs.keymap;
    keymap_dirty_ = false;
    keymap_note_.clear();
}

// False means nothing was changed: the action or key is unknown, or no edit is open. The slot
// number is handed on without a range check here.
bool AppCoreHandle::keymap_capture(std::string_view id, std::size_t slot, std::string_view key_name, bool ctrl,
                                   bool shift, bool alt, bool cmd) {
    const auto action = engine::action_from_id(id);
    const auto key = engine::key_from_name(key_name);
    if (!action || !key || !keymap_copy_) return false;
    const engine::KeyChord chord{ctrl, shift, alt, cmd, *key};
    // set_slot returns the action that held the chord before, if there was one. Giving Next a
    // chord that Random held yields a note naming Random's label, so the user learns where it
    // went; without a previous holder the note is emptied.
    const auto previous = keymap_copy_->set_slot(*action, slot, chord);
    keymap_dirty_ = true;
    keymap_note_ =
        previous ? "Moved " + chord.display_editor() + " from “" + std::string(engine::action_label(*previous)) + "”"
                 : std::string();
    return true;
}

// Marks the copy as changed even if the slot was already empty, so the next commit still sends it.
// The note goes too, as it described an earlier capture.
void AppCoreHandle::keymap_clear_slot(std::string_view id, std::size_t slot) {
    const auto action = engine::action_from_id(id);
    if (!action || !keymap_copy_) return;
    keymap_copy_->clear_slot(*action, slot);
    keymap_dirty_ = true;
    keymap_note_.clear();
}

// Resets only the working copy; the defaults take effect through keymap_commit and are dropped if
// the settings are closed first.
void AppCoreHandle::keymap_reset_defaults() {
    if (!keymap_copy_) return;
    keymap_copy_->reset_to_defaults();
    keymap_dirty_ = true;
    keymap_note_.clear();
}

// Reads through shown_keymap, so during an edit it shows captured chords that are not committed
// yet. An unknown id and an empty slot both give an empty string.
std::string AppCoreHandle::keymap_slot_display(std::string_view id, std::size_t slot) const {
    const auto action = engine::action_from_id(id);
    if (!action) return {};
    const auto chord = shown_keymap().slot(*action, slot);
    return chord ? chord->display_editor() : std::string();
}

std::string AppCoreHandle::keymap_menu_chord(std::string_view id) const {
    const auto action = engine::action_from_id(id);
    if (!action) return {};
    // The lookup takes the action alone, so edits in the working copy have no influence on what is
    // shown here.
    const auto chord = engine::keymap::menu_chord(*action);
    return chord ? chord->display_editor() : std::string();
}

// The shell walks the table by number: groups from 0 up to this count, and in each group positions
// from 0 up to keymap_group_len.
std::size_t AppCoreHandle::keymap_group_count() const { return keymap_groups().size(); }

std::string AppCoreHandle::keymap_group_title(std::size_t group) const {
    return group < keymap_groups().size() ? std::string(keymap_groups()[group].title) : std::string();
}

// A group past the end has length 0, so a loop over its positions ends at once.
std::size_t AppCoreHandle::keymap_group_len(std::size_t group) const {
    return group < keymap_groups().size() ? keymap_groups()[group].actions.size() : 0;
}

std::string AppCoreHandle::keymap_action_id(std::size_t group, std::size_t position) const {
    // The group is tested first, so the table is not indexed with a bad one. Group 4, position 2
    // is Quit; position 3 there, or any position in group 5, gives an empty string.
    if (group >= keymap_groups().size() || position >= keymap_groups()[group].actions.size()) return {};
    return std::string(engine::action_id(keymap_groups()[group].actions[position]));
}

// Uses the same indices and bounds as keymap_action_id, so one pair of numbers gives the id and
// label of the same action.
std::string AppCoreHandle::keymap_action_label(std::size_t group, std::size_t position) const {
    if (group >= keymap_groups().size() || position >= keymap_groups()[group].actions.size()) return {};
    return std::string(engine::action_label(keymap_groups()[group].actions[position]));
}

}  // namespace kz::bridge
