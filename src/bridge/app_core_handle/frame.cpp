// The frame loop, the drawing surface, the window, direct input commands, and the state of the
// overlays the shell draws itself. Most exports read one engine value or call one engine method; the
// tick, attaching the surface, window geometry and appearance carry logic of their own.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "bridge/app_core_handle.h"
#include "render/gl_renderer.h"

namespace kz::bridge {

namespace {

using engine::CoreEffect;
using engine::CoreEvent;

// Waiting time between a changed window frame and its save. note_window_geometry sets the deadline
// afresh on each change, so while a drag keeps reporting new positions the deadline keeps moving
// ahead of it.
constexpr engine::Duration kGeometrySaveDelay = std::chrono::milliseconds(500);

}  // namespace

// Folder scans and archive loads are polled before the engine handles the tick. The menu state is
// built last, so it reflects what both steps did, and an effect is queued only when it differs
// from the one queued before.
void AppCoreHandle::tick(std::chrono::nanoseconds late) {
    const engine::Instant now = stamp();
    poll_open_work();
    core_->handle(CoreEvent{CoreEvent::Tick{now, late}});
    engine::MenuState snapshot = build_menu_state(*core_);
    if (snapshot == menu_queued_) return;
    // The copy has to be taken before the push, because the snapshot is moved into the effect on
    // the next line. Later ticks compare against this copy.
    menu_queued_ = snapshot;
    core_->effects.push(CoreEffect::MenuStateChanged{std::move(snapshot)});
}

// The shell's frame call, from the canvas's paint or its draw on the native surface: the one place a
// frame is drawn into the framebuffer the canvas has bound.
void AppCoreHandle::render() {
    if (core_->surface.renderer) core_->draw_frame();
}

// Goes straight to the renderer instead of through the engine's draw_frame. The result has two
// layers, a possible failure around a yes or no, so false covers no renderer, a failed render and
// a render that answered no.
bool AppCoreHandle::draw_again() {
    if (!core_->surface.renderer) return false;
    const auto drawn = core_->surface.renderer->render();
    return drawn && *drawn;
}

// Without a renderer an empty overlay still counts as success, since there is nothing to remove,
// while pieces that cannot be shown report false.
bool AppCoreHandle::set_ui_overlay(std::span<const render::UiPiece> pieces) {
    if (!core_->surface.renderer) return pieces.empty();
    return core_->surface.renderer->set_ui_overlay(pieces);
}

bool AppCoreHandle::work_pending() const { return core_->work_pending(); }

std::string AppCoreHandle::metrics_report() const { return core_->pipeline.stage_times.report(); }

// The engine learns the surface size before the renderer is made, and the renderer gets its
// letterbox colour and top inset before the engine takes ownership of it. If creation fails, the
// resize has already been handled but no new renderer is attached.
bool AppCoreHandle::attach_layer(render::GlHost& host, std::uint32_t width, std::uint32_t height, float scale) {
    stamp();
    core_->handle(CoreEvent{CoreEvent::Resized{width, height, scale}});
    // Kept for the whole call: its pixels seed the new renderer, and its title is sent to the
    // window near the end.
    const engine::InitialImage first = core_->initial_image();
    auto renderer = render::GlRenderer::create(
        host, render::FirstImage{first.pixels, first.width, first.height, first.colour, first.peak, first.is_float});
    if (!renderer) {
        std::fprintf(stderr, "renderer could not be made: %s\n", renderer.error().c_str());
        return false;
    }
    // The colour is packed as 0xRRGGBB, and each cast below keeps only the low byte. For 0x102030,
    // a shift by 8 leaves 0x1020, which the cast cuts to the green value 0x20.
    const std::uint32_t rgb = effective_letterbox_rgb();
    (*renderer)->set_letterbox(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                               static_cast<std::uint8_t>(rgb));
    (*renderer)->set_content_top_inset(core_->view.content_top_inset);
    // Sizes the ring for this surface (1 x 1 while it has no size) and the look-ahead window.
    core_->attach_renderer(std::move(*renderer));
    // The shell's canvas shows only what its frame call drew: a frame drawn during a tick would sit in a
    // framebuffer unseen, so draws elsewhere queue RequestRender and the canvas's render() draws.
    core_->surface.draw_on_request = true;
    // With a list already present, the item at its cursor becomes both the displayed one and the
    // navigation target, so the two agree from the start.
    if (core_->content.playlist.len > 0) {
        const auto cursor = static_cast<std::size_t>(core_->content.playlist.cursor);
        core_->content.displayed = cursor;
        core_->content.nav_target = cursor;
    }
    core_->refresh_theme();
    core_->effects.push(CoreEffect::SetTitle{first.title});
    core_->request_prefetch();
    // The renderer was created with a first image even when there is no list, so that image is
    // cleared before the open hint is shown.
    if (core_->content.playlist.len == 0) {
        core_->surface.renderer->clear_image();
        core_->show_open_hint();
    }
    return true;
}

void AppCoreHandle::detach_layer() { core_->detach_renderer(); }

// Without a renderer the value is dropped, not kept for later, so a headroom reported before
// attach_layer succeeds has to be sent again.
void AppCoreHandle::set_edr_headroom(float headroom) {
    if (core_->surface.renderer) core_->surface.renderer->set_edr_headroom(headroom);
}

bool AppCoreHandle::wants_edr() const {
    if (!core_->surface.renderer) return false;
    const auto answer = core_->surface.renderer->hdr_surface_wants_edr();
    return answer && *answer;
}

void AppCoreHandle::set_content_top_inset(std::uint32_t pixels) { core_->set_content_top_inset(pixels); }

// A rate that is not finite or lies outside 1 to 1000 Hz leaves the previous interval in force.
// The cast cuts off the fraction: 60 Hz becomes 16,666,666 ns.
void AppCoreHandle::set_refresh_rate(double hz) {
    if (!std::isfinite(hz) || hz < 1 || hz > 1000) return;
    core_->time.busy_interval = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(1.0 / hz));
}

void AppCoreHandle::set_present_latency(double seconds) {
    // Has to come before the clamp: a NaN passes through std::clamp unchanged, and converting it
    // to an integer duration is undefined. The old latency stays.
    if (!std::isfinite(seconds)) return;
    const double secs = std::clamp(seconds, 0.0, engine::kMaxPresentLatency);
    core_->time.present_latency = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(secs));
}

// The inverse of set_refresh_rate. Rounding makes up for the fraction lost there, so 16,666,666 ns
// reads back as 60. The result is at least 1, even for an interval of several seconds, whose rate
// would round to 0.
std::uint32_t AppCoreHandle::refresh_hz() const {
    const double secs = std::chrono::duration<double>(core_->time.busy_interval).count();
    if (!(secs > 0)) return 1;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(1.0 / secs)));
}

// Not a mere query: besides answering, it records the window mode that note_window_geometry relies
// on. A launch choice wins over the saved startup mode.
bool AppCoreHandle::startup_fullscreen() {
    bool full = false;
    const auto& launch = core_->input.launch;
    // Tests whether the launch option was given, not what it says. An explicit false therefore
    // means full screen and does not fall through to the settings.
    if (launch && launch->windowed) {
        full = !*launch->windowed;
    } else {
        switch (core_->prefs.settings.startup_mode) {
            case engine::StartupMode::Fullscreen:
                full = true;
                break;
            case engine::StartupMode::Windowed:
                full = false;
                break;
            case engine::StartupMode::Remember:
                full = core_->prefs.settings.fullscreen;
                break;
        }
    }
    core_->surface.windowed = !full;
    return full;
}

void AppCoreHandle::note_window_geometry(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    // Full-screen frames are ignored, so the saved geometry stays that of the window.
    if (!core_->surface.windowed) return;
    const engine::WindowGeometry frame{x, y, width, height};
    // An empty saved value never equals a frame, so the first report is always stored. A repeated
    // frame returns here without moving the save deadline.
    if (core_->prefs.settings.window == frame) return;
    const engine::Instant now = stamp();
    core_->prefs.settings.window = frame;
    core_->time.settings_save_at = now + kGeometrySaveDelay;
}

WindowGeometryFfi AppCoreHandle::saved_geometry() const {
    const auto& w = core_->prefs.settings.window;
    // Without a saved frame the caller gets a default value; the leading true below marks a real
    // one.
    if (!w) return {};
    return WindowGeometryFfi{true, w->x, w->y, w->w, w->h};
}

// A launch theme counts only when it is 0, 1 or 2; a larger number falls back to the saved mode.
// effective_letterbox_rgb reads 1 as light and 0 as following the system.
std::uint8_t AppCoreHandle::effective_appearance() const {
    const auto& launch = core_->input.launch;
    if (launch && launch->theme && *launch->theme <= 2) return *launch->theme;
    return static_cast<std::uint8_t>(core_->prefs.settings.appearance_mode);
}

// Mode 0 takes the light colour only while the system is not dark. The result is packed with red
// highest: red 0x10, green 0x20 and blue 0x30 give 0x102030, the layout attach_layer takes apart
// again.
std::uint32_t AppCoreHandle::effective_letterbox_rgb() const {
    const std::uint8_t mode = effective_appearance();
    const bool light = mode == 1 || (mode == 0 && !core_->input.os_dark);
    const engine::Rgb c = light ? core_->prefs.settings.letterbox_light : core_->prefs.settings.letterbox;
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

std::uint8_t AppCoreHandle::panel_opacity() const { return core_->prefs.settings.panel_opacity; }

// Only a press is offered to the folder tree. A release always reaches the lines below, so
// dragging is cleared wherever the button comes up.
void AppCoreHandle::mouse_left(bool down) {
    stamp();
    if (down && core_->folder_tree_click()) return;  // the press opened a tree row or paged the tree
    core_->input.dragging = down;
    core_->refresh_cursor();
}

void AppCoreHandle::begin_pointer_nav(std::string_view id) {
    stamp();
    const auto action = engine::action_from_id(id);
    // An unknown action name starts nothing and leaves any navigation already under way as it is.
    if (!action) return;
    core_->begin_pointer_nav(*action);
}

void AppCoreHandle::end_pointer_nav() { core_->input.pointer_nav.reset(); }

void AppCoreHandle::context_menu() {
    stamp();
    core_->show_context_menu();
}

void AppCoreHandle::toast(std::string_view message) {
    stamp();
    core_->show_toast_icon(message, engine::ToastIcon::None);
}

// The modifiers are part of the lookup, so a key bound only together with Ctrl is reported as
// unbound when asked for without it. An unknown key name is also unbound.
bool AppCoreHandle::key_is_bound(std::string_view name, bool ctrl, bool shift, bool alt, bool cmd) const {
    const auto key = engine::key_from_name(name);
    if (!key) return false;
    return core_->prefs.keymap.action_for(engine::KeyChord{ctrl, shift, alt, cmd, *key}).has_value();
}

std::string AppCoreHandle::action_shortcut(std::string_view id) const {
    const auto action = engine::action_from_id(id);
    if (!action) return {};
    return core_->prefs.keymap.help_shortcut(*action);
}

// --- panels the shell draws ---

bool AppCoreHandle::help_visible() const {
    const auto& p = core_->panels;
    // Help must be switched on, assigned to the shell for drawing, and not covered by the flag
    // that hides all panels.
    return p.shell_help && p.help && !p.panels_hidden;
}

bool AppCoreHandle::inspector_visible() const {
    const auto& p = core_->panels;
    return p.shell_side_panels && p.inspector != engine::InspectorTab::None && !p.panels_hidden;
}

// Both the details tab and a closed inspector give 0, so the caller needs inspector_visible to
// tell them apart.
std::uint8_t AppCoreHandle::inspector_tab() const {
    switch (core_->panels.inspector) {
        case engine::InspectorTab::Text:
            return 1;
        case engine::InspectorTab::Description:
            return 2;
        default:
            return 0;
    }
}

// Takes the numbers inspector_tab gives; a value other than 1 or 2 selects the details tab.
void AppCoreHandle::inspector_show_tab(std::uint8_t tab) {
    stamp();
    auto& p = core_->panels;
    p.inspector = tab == 1   ? engine::InspectorTab::Text
                  : tab == 2 ? engine::InspectorTab::Description
                             : engine::InspectorTab::Details;
    // Help is closed and hidden panels are brought back, since inspector_visible would otherwise
    // still answer false while panels are hidden.
    p.help = false;
    p.panels_hidden = false;
    core_->effects.push(CoreEffect::PanelsChanged{});
}

void AppCoreHandle::inspector_close() {
    core_->panels.inspector = engine::InspectorTab::None;
    core_->effects.push(CoreEffect::PanelsChanged{});
}

// Unlike thumbs_visible, this also requires that the shell draws the side panels. The two test for
// different left tabs, so they are never both true.
bool AppCoreHandle::tree_visible() const {
    const auto& p = core_->panels;
    return p.shell_side_panels && p.left_open && !p.panels_hidden && p.left_tab == engine::LeftTab::Folders;
}

bool AppCoreHandle::thumbs_visible() const {
    const auto& p = core_->panels;
    return p.left_open && p.left_tab == engine::LeftTab::Thumbnails && !p.panels_hidden;
}

std::uint8_t AppCoreHandle::left_tab() const { return static_cast<std::uint8_t>(core_->panels.left_tab); }

// As the last tick found it, so the card never shows between an open and the start of its scan.
bool AppCoreHandle::open_panel_visible() const { return core_->panels.open_panel_visible_reported; }

// --- info line, current item, hints ---

bool AppCoreHandle::info_line_visible() const {
    return core_->info_line_visible();
}

std::string AppCoreHandle::info_line_text() const { return core_->info_line_main().value_or(std::string()); }
std::string AppCoreHandle::info_line_codec() const { return core_->info_line_codec(); }
bool AppCoreHandle::info_line_is_live() const { return core_->info_line_is_live(); }
bool AppCoreHandle::info_line_is_animated() const { return core_->info_line_is_animated(); }
bool AppCoreHandle::info_line_is_video() const { return core_->info_line_is_video(); }
std::uint8_t AppCoreHandle::info_line_align() const {
    return static_cast<std::uint8_t>(core_->prefs.settings.info_line_align);
}

std::string AppCoreHandle::current_file_name() const { return core_->current_file_name(); }

std::string AppCoreHandle::current_decode_error() const { return core_->current_decode_error(); }

std::string AppCoreHandle::current_photo_path() const {
    const auto item = core_->content.displayed;
    // The displayed index can be absent or lie past the end of the current source, so it is
    // checked before the source is asked for a path. An item without a path gives an empty string
    // too.
    if (!item || *item >= core_->content.source->len()) return {};
    const auto path = core_->content.source->path(*item);
    return path ? path_text(*path) : std::string();
}

DoorCardFfi AppCoreHandle::door_card() const {
    auto card = core_->door_card();
    if (!card) return {};
    return DoorCardFfi{true, std::move(card->name), std::move(card->format), std::move(card->shortcut)};
}

void AppCoreHandle::toast_drawn(std::uint64_t seq) {
    stamp();
    core_->toast_drawn(seq);
}
bool AppCoreHandle::toast_visible() const { return core_->panels.toast.has_value(); }
std::string AppCoreHandle::toast_message() const {
    return core_->panels.toast ? core_->panels.toast->text : std::string();
}
std::uint8_t AppCoreHandle::toast_icon() const {
    return core_->panels.toast ? std::to_underlying(core_->panels.toast->icon) : 0;
}
// The counter is reported only while a toast exists; 0 stands for none, whatever number the engine
// still holds.
std::uint64_t AppCoreHandle::toast_seq() const { return core_->panels.toast ? core_->panels.toast_seq : 0; }

std::uint8_t AppCoreHandle::play_hint_kind() const { return core_->play_hint_kind(); }
std::uint64_t AppCoreHandle::play_hint_seq() const { return core_->media.play_hint_seq; }

std::string AppCoreHandle::slideshow_interval_display() const { return core_->slideshow_interval_display(); }

}  // namespace kz::bridge
