// Applying settings: an edited record or keymap installed in the running engine (theme, timing,
// subtitles, info line, scale mode), and the theme decision shared with the system's theme changes.
// Every write of the settings and keymap files goes through save_settings and save_keymap, which do
// nothing unless this engine persists its settings, so a headless engine never touches the user's
// files. Each writes only what this engine changed since it last read or wrote the file; a failure is
// said with the system's reason, and an edited record or keymap that cannot be saved is not applied.
//
// Writes: prefs, hold_delay, slideshow_interval, input.dark, the launch overrides it replaces, the
// subtitle engine's style and forced flag, and the info line's state.

#include <algorithm>
#include <cstdio>

#include "engine/app_core.h"
#include "hud/theme.h"

namespace kz::engine {

bool AppCore::write_settings(const Settings& record) {
    if (!prefs.persist) return true;
    auto saved = record.save_changes(prefs.settings_on_disk);
    if (saved) {
        prefs.settings_on_disk = record;
        prefs.settings_save_failure.reset();
        return true;
    }
    std::fprintf(stderr, "Vorla Viewer settings: settings.toml could not be saved: %s\n", saved.error().reason.c_str());
    prefs.settings_save_failure = saved.error().reason;
    return false;
}

void AppCore::save_settings(SaveNotice notice) {
    // A change of this process that failed to save stays in memory and goes with the next save.
    if (!write_settings(prefs.settings) && notice == SaveNotice::Toast)
        show_toast_icon("Settings not saved: " + *prefs.settings_save_failure, ToastIcon::None);
}

bool AppCore::save_keymap(const Keymap& keymap) {
    if (!prefs.persist) return true;
    auto saved = keymap.save_changes(prefs.keymap_on_disk);
    if (saved) {
        prefs.keymap_on_disk = keymap;
        prefs.keymap_save_failure.reset();
        return true;
    }
    std::fprintf(stderr, "Vorla Viewer keymap: keymap.toml could not be saved: %s\n", saved.error().reason.c_str());
    prefs.keymap_save_failure = saved.error().reason;
    show_toast_icon("Shortcuts not saved: " + saved.error().reason, ToastIcon::None);
    return false;
}

bool AppCore::theme_is_dark() const {
    AppearanceMode mode = prefs.settings.appearance_mode;
    if (input.launch && input.launch->theme && *input.launch->theme <= 2)
        mode = static_cast<AppearanceMode>(*input.launch->theme);
    switch (mode) {
        case AppearanceMode::System:
            return input.os_dark;
        case AppearanceMode::Light:
            return false;
        case AppearanceMode::Dark:
            return true;
    }
    return input.os_dark;
}

void AppCore::apply_theme_colours(bool dark) {
    if (surface.renderer) {
        const Rgb c = dark ? prefs.settings.letterbox : prefs.settings.letterbox_light;
        surface.renderer->set_letterbox(c.r, c.g, c.b);
    }
    panels.hud.set_theme(dark ? hud::Theme::DARK : hud::Theme::LIGHT);
}

void AppCore::refresh_theme() {
    const bool dark = theme_is_dark();
    apply_theme_colours(dark);
    if (dark == input.dark) return;
    input.dark = dark;
    rescale_overlays();
}

void AppCore::apply_settings(Settings settings) {
    // Saved first: an edit the file cannot take would be gone at the next launch, so it is not
    // shown as done; the settings window reads the values that hold and the reason.
    if (!write_settings(settings)) {
        show_toast_icon("Settings not saved: " + *prefs.settings_save_failure, ToastIcon::None);
        effects.push(CoreEffect::PanelsChanged{});
        return;
    }
    const Settings old = std::exchange(prefs.settings, std::move(settings));
    const Settings& now_s = prefs.settings;
    time.hold_delay = std::chrono::milliseconds(now_s.hold_delay_ms);
    time.slideshow_interval =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(now_s.slideshow_interval_secs));
    const bool dark = theme_is_dark();
    apply_theme_colours(dark);
    if (dark != input.dark) {
        input.dark = dark;
        rescale_overlays();
    }
    const bool scale_changed = now_s.scale_mode != old.scale_mode;
    if (scale_changed) set_scale_mode(static_cast<render::ScaleMode>(now_s.scale_mode));
    if (input.launch && now_s.appearance_mode != old.appearance_mode) input.launch->theme.reset();
    if (input.launch && now_s.mute_live_audio != old.mute_live_audio) input.launch->mute.reset();
    media.subtitles.apply_style(now_s.subtitle_style, now_s.forced_subtitles);
    panels.last_folder_sig.reset();  // the folder tree is built again, in the new look, at the next frame

    if (now_s.info_line_align != old.info_line_align && panels.info_line_drawn) show_info_line();
    if (now_s.show_image_info != old.show_image_info) panels.info_shown = now_s.show_image_info;
    const bool content_changed =
        now_s.show_image_info != old.show_image_info || now_s.info_show_folder != old.info_show_folder ||
        now_s.info_show_filename != old.info_show_filename || now_s.info_show_resolution != old.info_show_resolution ||
        now_s.info_show_codec != old.info_show_codec;
    if (panels.info_shown && content_changed) {
        if (panels.panels_hidden || !pipeline.current_meta)
            hide_info_line();
        else
            show_info_line();
    } else if (!panels.info_shown && now_s.show_image_info != old.show_image_info) {
        hide_info_line();
    }
    if (panels.overlay_drawn)
        show_overlay();
    else if (!scale_changed)
        draw();
    effects.push(CoreEffect::PanelsChanged{});
}

void AppCore::apply_keymap(Keymap keymap) {
    if (!save_keymap(keymap)) return;  // the keymap that holds stays; the shortcut editor shows it again
    prefs.keymap = std::move(keymap);
    if (panels.help && panels.overlay_drawn) show_overlay();
    effects.push(CoreEffect::PanelsChanged{});
}

}  // namespace kz::engine
