// Applying settings: an edited record or keymap installed in the running engine (theme, timing,
// subtitles, info line, scale mode), and the theme decision shared with the system's theme changes.
// Every write of the settings and keymap files goes through save_settings and save_keymap, which do
// nothing unless this engine persists its settings, so a headless engine never touches the user's
// files.
//
// Writes: prefs, hold_delay, slideshow_interval, input.dark, the launch overrides it replaces, the
// subtitle engine's style and forced flag, and the info line's state.

#include <algorithm>

#include "engine/app_core.h"
#include "hud/theme.h"

namespace kz::engine {

void AppCore::save_settings() {
    if (!prefs.persist) return;
    (void)prefs.settings.save();  // a failed save keeps the old file; nothing to undo here
}

void AppCore::save_keymap() {
    if (!prefs.persist) return;
    (void)prefs.keymap.save();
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
    save_settings();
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
    prefs.keymap = std::move(keymap);
    save_keymap();
    if (panels.help && panels.overlay_drawn) show_overlay();
    effects.push(CoreEffect::PanelsChanged{});
}

}  // namespace kz::engine
