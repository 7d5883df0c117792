#pragma once
// AppCoreHandle: the shell's one way into the engine. It owns the AppCore and the few caches the
// bridge keeps for the shell (dialog texts, the menu-state snapshot, a pending clipboard write, panel
// and picker rows, launch paths, the shortcut editor's working keymap). The engine decides; the handle
// translates: commands build a CoreEvent or call one engine method, getters read one value, and
// next_effect hands the engine's effects out as the shell's 42 cases.
//
// Conventions every caller can rely on:
// - GUI thread only, one call at a time; the handle has no lock.
// - Every command that stands for user input stamps the engine's clock (`input.event_time`) from the
//   handle's clock before it calls the engine; the engine reads time from nothing else.
// - Nothing is drained inside a command: the shell drains next_effect afterwards until it answers none.
// - Getters are const and never change the engine or the caches; texts and buffers come back as the
//   caller's own copies. Row getters answer false, 0, "" (or -1 where stated) past the end.
// - The caches are replaced whole by the call that fills them; only the keymap working copy is edited
//   in place.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/core_effect_ffi.h"
#include "bridge/records.h"
#include "bridge/row_caches.h"
#include "engine/app_core.h"
#include "playback/session_audio.h"

namespace kz::render {
class GlHost;
}

namespace kz::bridge {

// The order in which a thumbnail cache over its budget drops thumbnails: outside both ranges and more
// than 64 items from the current one first, then outside both ranges, then the prefetch range, the
// visible range last; within a class the farthest from the current item first, then the higher index.
std::vector<std::size_t> thumb_drop_order(std::vector<std::size_t> cached, const engine::ThumbViewport& viewport,
                                          std::size_t current);

// The shell's audio clock made safe for the engine: a state above 6 reads 0; a negative, NaN or
// sub-nanosecond position reads 0; one too large for a duration is clamped.
std::pair<std::uint8_t, engine::Duration> sanitize_audio_clock(std::uint8_t state, double seconds);

class AppCoreHandle {
public:
    using ClockFn = std::function<engine::Instant()>;

    // The application's handle: AppCore::new_host for the main screen's pixel size and backing scale,
    // with the shell-drawn panel flags set.
    AppCoreHandle(std::uint32_t width, std::uint32_t height, float scale,
                  std::optional<std::size_t> decode_workers = std::nullopt);
    // A handle over an engine made elsewhere (tests: a headless one), reading time from `clock`.
    explicit AppCoreHandle(std::unique_ptr<engine::AppCore> core, ClockFn clock = nullptr);
    ~AppCoreHandle();
    AppCoreHandle(const AppCoreHandle&) = delete;
    AppCoreHandle& operator=(const AppCoreHandle&) = delete;

    // The engine, for tests and the few shell paths that need a direct look.
    engine::AppCore& core() { return *core_; }
    const engine::AppCore& core() const { return *core_; }

    // --- events.cpp: commands that send one CoreEvent ---
    void key_down(std::string_view name, bool ctrl, bool shift, bool alt, bool cmd, bool repeat);
    void key_up(std::string_view name);
    void focus_lost();
    void os_theme_changed(bool dark);
    void resized(std::uint32_t width, std::uint32_t height, float scale);
    void pointer_moved(float x, float y);
    // `ctrl`: whether Control was down during the wheel event (absent: the last key-down's state).
    void scroll_lines(float dx, float dy, std::optional<bool> ctrl = std::nullopt);
    void scroll_pixels(float dx, float dy, std::optional<bool> ctrl = std::nullopt);
    void pinch(float delta);
    void double_tap();
    void menu_action(std::string_view id);
    void dialog_dismissed();
    void password_submitted(std::string password);
    void password_cancelled();
    void ask_submitted(std::string question);
    void settings_closed();
    void loading_cancelled();
    void scanning_cancelled();
    void dialog_confirm_answered(bool yes);
    void dialog_closed();
    void set_forced_subtitles(bool on);
    void keymap_commit();

    // --- effects.cpp: the effect queue and the payloads it caches ---
    std::optional<CoreEffectFfi> next_effect();
    // The inputs next_effect stashes for the shell's players (StartVideoAudio, PlaySampleBuffer); an
    // entry goes when its session stops.
    std::shared_ptr<playback::MediaStashes> media_stashes() const { return stashes_; }
    MenuStateFfi menu_state() const;
    std::string take_clipboard_text();
    std::string clipboard_text_toast() const;
    std::uint32_t clipboard_image_width() const;
    std::uint32_t clipboard_image_height() const;
    // The copied file's path bytes as they are on disk (maybe not UTF-8); empty without one.
    std::string clipboard_image_file() const;
    // The path bytes of a copied file path (offered beside the text as text/uri-list); empty without one.
    std::string clipboard_text_file() const;
    std::vector<std::uint8_t> take_clipboard_image();
    std::string dialog_message() const { return dialog_message_; }
    std::string dialog_password_error() const { return password_error_; }
    // Writes a settings save that is still waiting for its deadline. The handle does it on Quit; the
    // shell calls it when the application is about to quit for any other reason.
    void about_to_quit();

    // --- open.cpp: opening paths, launch paths, the scan pill and the open dialogs ---
    void open_path(std::string_view path);
    void open_paths(std::vector<std::string> paths);
    // The full argument vector (element 0 the program path) and the version text.
    void apply_launch_args(std::vector<std::string> args, std::string version);
    bool open_launch_paths();
    // Before the canvas has its GL context: when the launch opens one file with its folder, starts that
    // file's display decode for a canvas of width x height pixels, so that it overlaps the making of
    // the context and the renderer; when it opens one folder, the same for the folder's first item.
    // Call before open_launch_paths. With `frame_ready`, the picture is also drawn as a whole first
    // frame on the CPU when it qualifies (engine/first_frame.h), and `frame_ready` is called on the
    // decode's thread once take_first_frame has the frame, or has none after all (a folder whose first
    // item is no still picture has none). True when a frame is on its way (and `frame_ready` will be
    // called once).
    [[nodiscard]] bool prepare_first_picture(std::uint32_t width, std::uint32_t height,
                                             std::function<void()> frame_ready = {});
    // The first frame drawn on the CPU, once; none before it is ready, when there was none, or after.
    std::optional<engine::FirstFrame> take_first_frame();
    // Whether the launch is still on its way to its first picture: launch paths were given, nothing
    // (a picture, a decode error, a door, a video) has been put on screen since, no dialog is up, and
    // the open they started is still running (not yet opened, scanning, loading, or decoding its
    // current item). False for a launch without paths. The shell paints nothing while it is true.
    bool first_picture_pending() const;
    std::size_t launch_path_count() const;
    std::string launch_path_at(std::size_t index) const;
    DialogProgressFfi dialog_progress() const;
    bool scan_pill_visible() const;
    std::string scan_pill_name() const;
    std::string scan_pill_current() const;
    std::int64_t scan_pill_found() const;
    void scan_pill_cancel();
    // Which open request a list of paths makes (folder, archive, files or nothing).
    static open::OpenSource classify_paths(const std::vector<std::string>& paths);

    // --- frame.cpp: frame loop, surface, window, direct input, shell-drawn overlays ---
    // `late`: how long after its refresh the shell's frame link fired for this tick (see CoreEvent::Tick).
    void tick(std::chrono::nanoseconds late = {});
    void render();
    // The frame last rendered drawn once more into the canvas's framebuffer, out of sight (the shell readies
    // a new target with it): nothing of the engine's changes. False when nothing was drawn.
    bool draw_again();
    // The renderer's UI layer (render::Renderer::set_ui_overlay): the pieces of the window drawn over each
    // frame; none clears it. False when they cannot be drawn, or there is no renderer to draw them.
    [[nodiscard]] bool set_ui_overlay(std::span<const render::UiPiece> pieces);
    bool work_pending() const;
    std::string metrics_report() const;
    // Makes the renderer on the shell's GL host (its context current) and sizes the ring for it.
    // False, with a line on standard error, when the renderer cannot be made.
    [[nodiscard]] bool attach_layer(render::GlHost& host, std::uint32_t width, std::uint32_t height, float scale);
    // Drops the renderer; call with its context current.
    void detach_layer();
    void set_edr_headroom(float headroom);
    bool wants_edr() const;
    void set_content_top_inset(std::uint32_t pixels);
    // The screen's refresh rate (QScreen::refreshRate); the engine paces and caps against it.
    void set_refresh_rate(double hz);
    // How long the canvas takes from a redraw asked to its picture on screen, in seconds (0 .. 0.25):
    // the core's video frames are chosen for the time they will be seen.
    void set_present_latency(double seconds);
    std::uint32_t refresh_hz() const;
    bool startup_fullscreen();
    void note_window_geometry(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
    WindowGeometryFfi saved_geometry() const;
    std::uint8_t effective_appearance() const;  // engine::AppearanceMode: 0 system, 1 light, 2 dark
    std::uint32_t effective_letterbox_rgb() const;
    std::uint8_t panel_opacity() const;
    void mouse_left(bool down);
    void begin_pointer_nav(std::string_view id);
    void end_pointer_nav();
    void context_menu();
    void toast(std::string_view message);
    bool key_is_bound(std::string_view name, bool ctrl, bool shift, bool alt, bool cmd) const;
    std::string action_shortcut(std::string_view id) const;
    bool help_visible() const;
    bool inspector_visible() const;
    // engine::InspectorTab, renumbered: 0 details (and none), 1 text, 2 description.
    std::uint8_t inspector_tab() const;
    void inspector_show_tab(std::uint8_t tab);
    void inspector_close();
    bool tree_visible() const;
    bool thumbs_visible() const;
    std::uint8_t left_tab() const;  // engine::LeftTab: 0 folders, 1 thumbnails
    bool open_panel_visible() const;
    bool info_line_visible() const;
    std::string info_line_text() const;
    std::string info_line_codec() const;
    bool info_line_is_live() const;
    bool info_line_is_animated() const;
    bool info_line_is_video() const;
    std::uint8_t info_line_align() const;  // engine::InfoLineAlign: 0 left, 1 centre, 2 right
    std::string current_file_name() const;
    std::string current_decode_error() const;
    std::string current_photo_path() const;
    DoorCardFfi door_card() const;
    bool toast_visible() const;
    std::string toast_message() const;
    std::uint8_t toast_icon() const;  // a hud::ToastIcon; 0: none
    std::uint64_t toast_seq() const;
    // The shell drew the toast of `seq` for the first time (its life runs from then).
    void toast_drawn(std::uint64_t seq);
    std::uint8_t play_hint_kind() const;  // 0 none, 1 live photo, 2 video
    std::uint64_t play_hint_seq() const;
    std::string slideshow_interval_display() const;

    // --- forms.cpp: the settings window's forms and the shortcut editor's working keymap ---
    SettingsFormFfi settings_form() const;
    void settings_edited(const SettingsFormFfi& form);
    // Why the last save of the settings failed ("Read-only file system"), empty after one that
    // worked: an edit that could not be saved was not applied, and the form shows what holds.
    std::string settings_save_failure() const;
    SubtitleStyleFfi subtitle_style_form() const;
    // A stored style as the editor shows it (lengths in pixels of the reference height).
    static SubtitleStyleFfi subtitle_form_of(const engine::SubtitleStyle& style);
    void subtitle_style_edited(const SubtitleStyleFfi& form);
    // Empty until the engine has a subtitle rasterizer.
    std::vector<std::uint8_t> subtitle_preview_rgba(const SubtitleStyleFfi& form, std::uint32_t width,
                                                    std::uint32_t height);
    bool subtitle_preview_ready();
    void keymap_begin_edit();
    [[nodiscard]] bool keymap_capture(std::string_view id, std::size_t slot, std::string_view key_name, bool ctrl,
                                      bool shift, bool alt, bool cmd);
    void keymap_clear_slot(std::string_view id, std::size_t slot);
    void keymap_reset_defaults();
    bool keymap_is_dirty() const { return keymap_dirty_; }
    std::string keymap_last_note() const { return keymap_note_; }
    // Why the last save of the keymap failed, empty after one that worked. A commit that could not
    // be saved was not taken: the edit holds the keymap in force again.
    std::string keymap_save_failure() const;
    std::string keymap_slot_display(std::string_view id, std::size_t slot) const;
    std::string keymap_menu_chord(std::string_view id) const;
    std::size_t keymap_group_count() const;
    std::string keymap_group_title(std::size_t group) const;
    std::size_t keymap_group_len(std::size_t group) const;
    std::string keymap_action_id(std::size_t group, std::size_t position) const;
    std::string keymap_action_label(std::size_t group, std::size_t position) const;
    // The settings a form folds to, clamped: what settings_edited compares and sends.
    engine::Settings fold_settings_form(const SettingsFormFfi& form) const;
    engine::SubtitleStyle fold_subtitle_form(const SubtitleStyleFfi& form) const;

    // --- rows.cpp: side-panel and picker rows ---
    void help_refresh();
    void inspector_refresh();
    void tree_refresh();
    // The track pickers answer no rows until the engine lists tracks.
    void subtitle_picker_refresh();
    void audio_picker_refresh();
    std::size_t help_row_count() const;
    std::string help_row_text(std::size_t i) const;
    std::string help_row_shortcut(std::size_t i) const;
    bool help_row_is_header(std::size_t i) const;
    std::size_t inspector_row_count() const;
    std::uint8_t inspector_row_kind(std::size_t i) const;
    std::string inspector_row_a(std::size_t i) const;
    std::string inspector_row_b(std::size_t i) const;
    std::size_t tree_row_count() const;
    std::string tree_row_name(std::size_t i) const;
    std::uint32_t tree_row_depth(std::size_t i) const;
    std::int64_t tree_row_count_badge(std::size_t i) const;
    bool tree_row_is_current(std::size_t i) const;
    bool tree_row_has_children(std::size_t i) const;
    bool tree_row_expanded(std::size_t i) const;
    bool tree_row_loading(std::size_t i) const;
    bool tree_row_is_up(std::size_t i) const;
    bool tree_row_has_target(std::size_t i) const;
    bool tree_row_is_archive(std::size_t i) const;
    std::size_t subtitle_track_count() const;
    std::string subtitle_track_label(std::size_t i) const;
    bool subtitle_track_active(std::size_t i) const;
    std::size_t audio_track_count() const;
    std::string audio_track_label(std::size_t i) const;
    bool audio_track_active(std::size_t i) const;
    std::int64_t audio_track_ff_stream(std::size_t i) const;
    std::vector<std::uint8_t> audio_track_av_plist(std::size_t i) const;
    // The demuxer stream of audio row i however the catalog addresses it; -1 when none. The catalog's,
    // not the rows cache's: it answers before the picker's rows were ever read.
    std::int64_t audio_track_stream(std::size_t i) const;
    void tree_activate(std::size_t i);
    void tree_toggle(std::size_t i);
    void open_tree_folder(std::string_view path);
    void select_subtitle_track(std::size_t i);
    void set_active_audio_row(std::int64_t i);
    // The demuxer stream the shell's player plays (-1: none); the rows follow it once the catalog is in.
    void set_active_audio_stream(std::int64_t stream);
    void audio_track_switched(std::size_t i, bool ok);
    bool tree_uses_fs() const;
    std::string tree_current_path() const;
    // The flattening rules, apart so that they can be checked on any input.
    static std::vector<HelpRow> help_rows_of(const std::vector<engine::panels::HelpSection>& sections);
    static std::vector<TreeRowFfi> tree_rows_of(const std::optional<std::string>& parent_name,
                                                const std::vector<engine::fs_tree::FsTreeRow>& entries);

    // --- media.cpp: thumbnail strip, the shell's video player, subtitles ---
    std::size_t thumb_count() const;
    std::int64_t thumb_current() const;
    std::uint64_t thumb_gen(std::size_t i) const;
    std::uint32_t thumb_width(std::size_t i) const;
    std::uint32_t thumb_height(std::size_t i) const;
    std::vector<std::uint8_t> thumb_rgba(std::size_t i) const;
    std::string thumb_name(std::size_t i) const;
    std::uint8_t thumb_rotation(std::size_t i) const;  // render::Rotation: quarter turns clockwise
    std::uint8_t thumb_badge(std::size_t i) const;  // 0 none, 1 video, 2 live photo, 3 motion
    bool thumb_archive(std::size_t i) const;
    bool thumb_failed(std::size_t i) const;
    std::uint64_t thumb_dirty() const;
    std::int64_t thumb_scroll_item() const;
    std::uint64_t thumb_scroll_gen() const;
    void take_thumb_scroll();
    void thumbs_user_scrolled();
    void thumbs_scroll_done(std::uint64_t generation);
    void thumb_click(std::size_t i);
    void thumbs_set_viewport(std::size_t first_visible, std::size_t last_visible, std::size_t first_prefetch,
                             std::size_t last_prefetch);
    void native_video_opened(std::uint64_t session, std::int64_t duration_ms, bool has_audio);
    void native_video_state_changed(std::uint64_t session, std::uint8_t state);
    void native_video_progress(std::uint64_t session, double position_secs, double duration_secs);
    void native_video_ended(std::uint64_t session);
    void native_video_cut_short(std::uint64_t session, std::string reason);
    void native_video_failed(std::uint64_t session, std::string message, bool recoverable);
    void native_video_seek_completed(std::uint64_t session, std::uint64_t seek_seq, bool ok);
    // The display size of the video the shell's player plays (its aspect places the picture).
    void native_video_display_size(std::uint64_t session, std::uint32_t width, std::uint32_t height);
    // What the video's pictures hold in the shell's player, once it knows (charged to the image budget).
    void native_video_memory(std::uint64_t session, std::uint64_t bytes);
    // The texture (of the canvas's GL context) the shell's player draws into, shown as the picture; a
    // zero name or size gives the picture back. An HDR stream's texels hold its PQ or HLG signal in its
    // primaries (`matrix` takes them to sRGB's) and are tone-mapped against `peak` (render::VideoTexture).
    void set_video_texture(std::uint32_t gl_name, std::uint32_t width, std::uint32_t height,
                           render::VideoTransfer transfer = render::VideoTransfer::Srgb,
                           const std::array<float, 9>& matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1}, float peak = 1.0f);
    // Whether the player may draw its frame straight into the canvas's framebuffer on this paint, in
    // place of its texture: the core's layers over the picture (a subtitle) can go over it there
    // (render::Renderer::takes_video_in_place). If so, the rows at the canvas's top that the picture is
    // placed below (it is centred in the rest); none if not. When it did, video_drawn_in_place says
    // where, before render, and, when it drew into a window's own framebuffer, how to draw the frame
    // again for a copy.
    std::optional<std::uint32_t> video_takes_in_place() const;
    void video_drawn_in_place(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
                              render::Renderer::InPlaceRedraw redraw = {});
    // The sample-buffer path's next picture, shown as the current video frame (GUI thread, outside the
    // paint); the core asks for a paint. Frames that are not well formed are ignored.
    void present_sample_buffer_frame(const decode::ffmpeg::VideoFrame& frame);
    // `to_key_frame` while the scrubber is dragged: the nearest key frame before shows at once.
    void video_seek_fraction(float fraction, bool to_key_frame = false);
    void video_audio_clock(std::uint64_t session, std::uint8_t state, double seconds);
    void video_poster_ready(std::uint64_t request_id, std::uint64_t item, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba);
    // `width` x `height`: the picture as shown (0 x 0 unknown).
    void archive_video_meta_ready(std::uint64_t item, std::string codec, std::uint32_t fps_milli, std::int64_t duration_ms,
                                  bool has_audio, std::uint32_t width = 0, std::uint32_t height = 0);
    // The shared reader of the archive-held video a PlayVideoBytes (or a poster request) announced;
    // taken once.
    std::shared_ptr<RangeReader> take_pending_video_entry();
    std::shared_ptr<RangeReader> take_pending_poster_entry(std::uint64_t request_id);
    void flash_video_controls();
    bool current_has_motion();
    bool video_showing() const;
    bool video_session_playing() const;
    bool video_session_active() const;
    double video_session_elapsed_secs() const;
    double video_session_duration_secs() const;
    std::uint64_t native_video_session_id() const;
    VideoPlacementFfi video_placement() const;
    bool animation_playing() const;
    bool motion_playing() const;
    std::uint64_t subtitle_gen() const;
    std::uint32_t subtitle_width() const;
    std::uint32_t subtitle_height() const;
    std::vector<std::uint8_t> subtitle_rgba() const;
    VideoPlacementFfi subtitle_rect() const;
    bool subtitles_on() const;
    bool forced_subtitles() const;
    bool subtitle_tracks_known() const;
    // The item on screen is a video, playing or not (its poster); and its track list is read.
    bool video_item_shown() const;
    bool video_tracks_known() const;

    // --- free_exports.cpp: what the shell may ask before the engine exists, from any thread ---
    // The settings window's connection test; blocks for the whole exchange (up to 10 s), so the shell
    // calls it off the GUI thread. `stop` abandons it within about a second; the result then says nothing.
    static ProbeResultFfi probe_describe_endpoint(std::string endpoint, std::stop_token stop = {});
    static std::size_t subtitle_font_count();
    static std::string subtitle_font_name(std::size_t index);  // "" past the end
    // The installed family a font choice is drawn in ("" past the end), and the choice as the style editor
    // shows it: the name, followed by what it is drawn in when the machine lacks the family, e.g.
    // "Verdana (shown as DejaVu Sans, the default font)".
    static std::string subtitle_font_resolved(std::size_t index);
    static std::string subtitle_font_label(std::size_t index);
    static float subtitle_max_size_pct();
    static float subtitle_max_shadow_blur_px();
    static float subtitle_max_shadow_offset_px();
    static float subtitle_max_line_spacing();
    static SubtitleStyleFfi subtitle_style_defaults();
    // The built-in pictures, decoded once per process: 0 x 0 and no bytes when they do not decode.
    static std::uint32_t door_art_width();
    static std::uint32_t door_art_height();
    static std::vector<std::uint8_t> door_art_rgba();
    static std::uint32_t fire_art_width();
    static std::uint32_t fire_art_height();
    static std::vector<std::uint8_t> fire_art_rgba();
    // The probe's verdict on a model list, apart so that it can be checked without a server.
    static ProbeResultFfi probe_result_of(const std::vector<std::string>& models);

    // The dialogs and errors of an archive open attempt, queued behind what is waiting: what the
    // handle does with every outcome of begin_archive_open and poll_archive_load.
    void apply_archive_outcome(engine::ArchiveOutcome outcome);

    // The kind of the dialog up; none when no dialog is (an About panel is never recorded).
    std::optional<engine::DialogKind> shown_dialog() const { return shown_dialog_; }

    // The menu state the engine shows now, as the tick compares it.
    static engine::MenuState build_menu_state(const engine::AppCore& core);
    static MenuStateFfi to_ffi(const engine::MenuState& state);

private:
    // Stamps the engine's clock with the handle's time and returns it.
    engine::Instant stamp();
    void send(engine::CoreEvent::Dialog answer);
    void write_pending_save();
    void set_shown_dialog(std::optional<engine::DialogKind> kind);
    const engine::Keymap& shown_keymap() const;
    void open_list(const std::vector<std::string>& paths, std::optional<bool> recursive);
    bool password_or_loading_up() const;
    // Item i's name as the panels show it (its last path component); empty past the end.
    std::string shown_name(std::size_t i) const;
    // The scan and archive steps of the tick.
    void poll_open_work();

    std::unique_ptr<engine::AppCore> core_;
    ClockFn clock_;

    std::string dialog_message_;
    std::string password_error_;
    std::string keymap_note_;
    RowCaches rows_;
    // The first frame, handed over from the early decode's thread.
    struct FirstFrameSlot {
        std::mutex mu;
        std::optional<engine::FirstFrame> frame;  // guarded by mu
    };
    std::shared_ptr<FirstFrameSlot> first_frame_ = std::make_shared<FirstFrameSlot>();
    std::vector<std::string> pending_launch_paths_;
    std::vector<std::string> launch_paths_;
    engine::MenuState menu_state_;   // as the shell last received it
    engine::MenuState menu_queued_;  // as last queued, so one change queues one effect
    std::optional<engine::ClipboardPayload> clipboard_;
    std::optional<engine::Keymap> keymap_copy_;
    bool keymap_dirty_ = false;
    std::optional<engine::DialogKind> shown_dialog_;
    std::shared_ptr<playback::MediaStashes> stashes_ = std::make_shared<playback::MediaStashes>();
    std::uint64_t audio_session_ = 0;  // the session of the last StartVideoAudio
};

}  // namespace kz::bridge
