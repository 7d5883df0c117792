#pragma once
// CoreModel: the shell's one model. It owns the core's handle for the life of the process, holds the
// observed state the views draw, pumps the core once per display refresh, performs every effect the
// core queues, and forwards the window's input. Every command a view sends follows one pattern: call
// the handle, wake the pump when the next frame should come soon, drain the effects into `apply`,
// then re-assert the window chrome.
//
// Construction order: launch arguments to the core, launch paths remembered (open requests that only
// repeat them are dropped), the quit observer, then input forwarding. The canvas attaches later, at
// its first initializeGL, which starts the frame pump. GUI thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "bridge/app_core_handle.h"
#include "playback/audio_clock_cadence.h"
#include "shell/canvas_client.h"
#include "shell/dialogs.h"
#include "shell/frame_pump.h"
#include "shell/hints.h"
#include "shell/input_filter.h"
#include "shell/launch_preflight.h"
#include "shell/observed_state.h"
#include "shell/open_requests.h"
#include "shell/overlays/root_view.h"
#include "shell/panels/left_pane_actions.h"
#include "shell/panels/thumb_image_cache.h"
#include "shell/players/video_bar.h"
#include "shell/players/video_glue.h"
#include "shell/ports/chrome_ports.h"
#include "shell/ports/media_ports.h"
#include "shell/ports/open_panel_port.h"
#include "shell/present_latency.h"
#include "shell/pump_sync.h"

namespace kz::shell {

class CanvasWidget;
class CursorPort;
class ToolbarController;
class WindowChrome;

// The ports the model drives; each defaults to its least form.
struct ShellPorts {
    std::unique_ptr<VideoPort> file_video = std::make_unique<VideoPort>();
    std::unique_ptr<VideoPort> sample_buffer = std::make_unique<VideoPort>();
    std::unique_ptr<SessionAudioPort> session_audio = std::make_unique<SessionAudioPort>();
    std::unique_ptr<LiveAudioPort> live_audio = std::make_unique<LiveAudioPort>();
    // None given: the least form, which the model replaces with its own menu bar and toolbar once it
    // has a QMainWindow. A port given here stays.
    std::unique_ptr<MenuPort> menu;
    std::unique_ptr<ToolbarPort> toolbar;
    std::unique_ptr<PanelsPort> panels = std::make_unique<PanelsPort>();
    std::unique_ptr<SettingsWindowPort> settings = std::make_unique<SettingsWindowPort>();
    // Desktop services, replaceable in tests.
    std::function<bool(std::string_view)> reveal;
    std::function<void()> quit;
};

// Shown when the canvas cannot make its renderer; the application then quits.
inline constexpr std::string_view kNeedsOpenGl =
    "Vorla Viewer needs OpenGL 3.3, which this display does not provide.";

// How long a video's poster stands, no player running, before the file player's library is readied for
// its play: a poster passed by while browsing readies nothing.
inline constexpr std::chrono::milliseconds kPlayerReadyAfter{1000};
// The longest the window waits for the launch's first picture before it paints without it.
inline constexpr std::chrono::milliseconds kFirstPictureWait{1000};
// The longest the canvas's GL set-up waits for the first frame drawn on the CPU to be painted: the frame
// is worth waiting for only while it comes well before a canvas made meanwhile would show the picture.
inline constexpr std::chrono::milliseconds kFirstFrameWait{1000};

class CoreModel final : public CanvasClient, public KeyTarget {
public:
    // `launch_args` is the filtered command line (element 0 the program); `version` its version text.
    CoreModel(std::unique_ptr<bridge::AppCoreHandle> core, std::span<const std::string> launch_args,
              const std::string& version, ShellPorts ports = {});
    ~CoreModel() override;
    CoreModel(const CoreModel&) = delete;
    CoreModel& operator=(const CoreModel&) = delete;

    bridge::AppCoreHandle& core() { return *core_; }
    ObservedState& state() { return state_; }
    const ObservedState& state() const { return state_; }
    OpenRequests& open_requests() { return open_requests_; }

    // The main window and its canvas, once built; the model holds both weakly. The window gets its
    // Quit (Ctrl+Q) and Open File (Ctrl+O) actions.
    void set_host(QWidget* window, CanvasWidget* canvas);
    // Before the window shows: the launch's first picture starts decoding for a canvas of this many
    // pixels, while Qt makes the window, the GL context and the renderer. Until that picture is on
    // screen (or the open ends without one, or `first_picture_wait` passes) the window paints nothing,
    // so that its first frame is the picture, not an empty canvas. A launch without paths paints at once.
    // When the picture qualifies (engine/first_frame.h) and the window keeps its first frame (no saved
    // frame, full screen or shown toolbar changes it once the canvas attaches), its first
    // frame is drawn on the CPU and painted by a plain widget before the canvas is shown at all: the
    // canvas (its GL context, the renderer and its shaders) comes up once that paint is over, or when
    // there is no frame after all, or after kFirstFrameWait or the wait, whichever is shorter; it takes
    // over once its own frame has the picture.
    void prepare_first_picture(std::uint32_t width, std::uint32_t height);
    // Called once the first frame drawn on the CPU has been painted, before the canvas comes up (tests).
    void on_first_frame_painted(std::function<void()> observer) { first_frame_observer_ = std::move(observer); }
    // Whether the first frame drawn on the CPU is on the window now.
    bool first_frame_shown() const;
    // How long the window waits at most for the launch's first picture; set before prepare_first_picture.
    void set_first_picture_wait(std::chrono::milliseconds wait) { first_picture_wait_ = wait; }
    // Whether the window's painting waits for the launch's first picture now.
    bool paint_held() const { return paint_held_; }
    // Opens the command line's paths once, when the window first shows.
    void open_launch_paths_once();
    // The window came on screen: panel opacity and toolbar style from the core, the launch paths,
    // and with `f_smoke` the development smoke test (full screen on, off, quit, 1.5 s apart).
    void window_appeared(bool f_smoke);

    // What the window's overlays ask of the model, and the hint timers behind them.
    OverlayActions overlay_actions();
    Hints& hints() { return hints_; }

    // The command pattern's steps.
    void wake();
    void drain();
    void assert_window_chrome();
    // One frame: size check, tick, drain, chrome, players, observed state, pacing.
    void pump();
    void apply(const bridge::CoreEffectFfi& effect);

    // Input entry points.
    void menu_action(std::string_view id);
    void double_tap();
    void begin_pointer_nav(std::string_view id);
    void end_pointer_nav();

    // Panels changed: the help and inspector panels' visibility and rows from the core.
    void refresh_help();
    void refresh_inspector();
    // Panels changed: the left pane's folder tree and thumbnail strip from the core
    // (panels/left_pane_refresh.cpp). A pending scroll request of the strip is taken once.
    void refresh_tree();
    void refresh_thumbs();
    // Item i's current thumbnail from the bounded image cache; null while the core has none.
    QImage thumb_image(std::size_t item);
    const ThumbImageCache& thumb_images() const { return thumb_images_; }
    // What the left pane's views ask of the model.
    LeftPaneActions& left_pane_actions();

    // The settings window's services (settings/settings_services.cpp).
    struct ShortcutCommand {
        std::string id;
        std::string label;
        std::string menu_chord;
    };
    struct ShortcutGroup {
        std::string title;
        std::vector<ShortcutCommand> commands;
    };
    // The shortcut editor's groups, read afresh from the core on every call.
    std::vector<ShortcutGroup> keymap_groups() const;
    static std::vector<std::string> subtitle_font_choices();
    // The subtitle style drawn by the core at `width` x `height`; a null image for a size outside
    // 1..32768 (the core is not asked) or when the core draws nothing.
    QImage subtitle_preview_image(const bridge::SubtitleStyleFfi& style, int width, int height);
    // The current file's folder as path bytes; empty without a current file.
    std::string current_image_folder() const;
    // A settings form from the window: the core folds it in, then the panels and chrome follow it.
    void settings_edited(const bridge::SettingsFormFfi& form);
    // The shortcut editor changed the keymap: the core applies and saves it, its effects are
    // drained, the chrome re-asserted and the menu's shortcut badges read again.
    void commit_keymap();

    // The video bar and the track menus (video_glue.cpp): positions and ends reported by the file
    // player and the presenter, the scrubber's seek on whichever path plays, the scrubbing and
    // picker flags, the track rows and the audio-track choice.
    void update_video_progress(std::uint64_t session, double elapsed, double total, bool playing);
    void seek_video_fraction(double fraction);
    void scrubbing_changed(bool on);
    void picker_open_changed(bool open);
    std::vector<SubtitleTrackRow> subtitle_track_rows();
    std::vector<AudioTrackRow> audio_track_rows();
    void resolve_active_audio_row();
    void report_active_audio_stream(std::optional<std::int64_t> stream);
    std::int64_t audio_row_matching(std::span<const std::uint8_t> identity);
    void select_audio_track(std::size_t row);
    void native_video_ended(std::uint64_t session);
    void native_video_failed(std::uint64_t session, const std::string& message, bool recoverable);
    // What the video bar asks of the model.
    VideoBarActions video_bar_actions();

    // Dialogs and sheets.
    void show_dialog(std::string_view kind);
    void user_dismissed_sheet();
    void scan_pill_cancel();
    bool alert_up() const { return alerts_.alert_up(); }
    Alerts& alerts() { return alerts_; }
    SheetDialog* sheet() const { return sheet_; }

    // Whether a menu (the menu bar's or the canvas's) is open: the chrome waits for it to close.
    bool menu_open() const { return menu_tracking_depth_ > 0; }
    WindowChrome& chrome() { return *chrome_; }

    // What the pump and the effects decided, for tests.
    FramePump* frame_pump() const { return pump_.get(); }
    std::optional<double> requested_wake_delay() const { return requested_wake_delay_; }
    CursorPort* cursor() const { return cursor_; }
    CanvasWidget* canvas() const;
    // How long the canvas takes to put a picture on screen now (PresentLatency), in seconds; a frame
    // chosen at most `most_ahead` ahead of the time it first shows.
    double present_latency_secs(std::chrono::nanoseconds most_ahead = std::chrono::nanoseconds::max()) const {
        return present_latency_.present_lead_secs(most_ahead);
    }
    OpenPanelPort& open_panel() { return open_panel_; }

    // CanvasClient
    void attach(render::GlHost& host, std::uint32_t width_px, std::uint32_t height_px, float scale) override;
    void resized(std::uint32_t width_px, std::uint32_t height_px, float scale) override;
    void render() override;
    bool draw_again() override;
    bool set_surface_overlay(std::span<const render::UiPiece> pieces) override;
    void detach() override;
    void pointer_moved(float x, float y) override;
    void mouse_left(bool pressed) override;
    void scroll_pixels(float dx, float dy, bool ctrl) override;
    void scroll_lines(float dx, float dy, bool ctrl) override;
    void double_click() override { double_tap(); }
    void pinch(float delta) override;
    void context_menu(QPoint global) override;
    void open_paths(const std::vector<std::string>& paths) override;

    // KeyTarget
    bool keys_held_elsewhere() const override;
    QWindow* host_window() const override;
    void key_down(std::string_view name, CoreModifiers modifiers, bool repeat) override;
    void key_up(std::string_view name) override;
    bool key_is_bound(std::string_view name, CoreModifiers modifiers) override;
    void focus_lost() override;
    void host_activated() override;
    void palette_changed() override;

private:
    // After a command: wake when asked, drain, re-assert the chrome.
    void after_command(bool wake_pump);
    // The window paints again once the launch no longer waits for its first picture.
    void release_paint_when_ready();
    void release_paint(const char* why);
    // Whether a toolbar goes into the window once the canvas attaches, shown: over the canvas or beside
    // it, it moves the picture, so a first frame drawn before it would not be the canvas's. One the
    // window starts with is put in before the window shows (set_host) instead.
    bool toolbar_comes_in_shown() const;
    // The first frame drawn on the CPU reached the GUI thread (or its absence did).
    void first_frame_ready();
    // Shows the canvas held back for the first frame, once.
    void bring_up_canvas(const char* why);
    // The first frame's widget goes once the canvas has the picture, or when it no longer fits.
    void retire_first_frame_when_done();
    void update_pacing();
    // Follows the video whose poster stands (none: another item, or a player plays) and readies the file
    // player once it has stood kPlayerReadyAfter.
    void ready_player_while_poster_stands(const PumpReads& reads);
    void apply_window_title(const std::string& title);
    void write_clipboard();
    void present_open_panel(const std::string& start_dir, bool folders);
    void set_window_mode(bool fullscreen);
    void pop_context_menu(const bridge::CoreEffectFfi::ShowContextMenu& flags);
    void close_sheet();
    void install_window_actions(QWidget& window);
    // The menu bar: made once for a main window (unless a port was given), put back when displaced
    // but never while a menu is open; every menu's opening and closing counted.
    void install_menu_bar_if_needed();
    void reassert_menu_bar();
    // The menus get their items on a later turn, once (the first attach asks).
    void fill_menus_soon();
    void menu_tracking(int delta);
    // The toolbar: made once the canvas is in its window (unless a port was given), put in on the
    // next turn, or, with `now`, made and put in at once; and its menu items.
    void install_toolbar_if_needed(bool now = false);
    void toggle_toolbar();
    void customize_toolbar();
    PumpReads read_core();
    // Session audio (core_model_audio.cpp): the reads topped up every 0.25 s and the clock sent to the
    // core as AudioClockCadence says; an audio track chosen while the core plays the video itself.
    void pump_session_audio();
    // The poster and the facts of an archive-held video (archive_posters.cpp), made on worker threads.
    void generate_archive_poster(std::uint64_t request_id, std::uint64_t item, const std::string& name,
                                 std::uint32_t max_edge);

    std::unique_ptr<bridge::AppCoreHandle> core_;
    // Held only by the model: workers' answers, posted to the GUI thread, find it gone after the model.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ShellPorts ports_;
    QObject connections_;  // receiver of the application's signals: they end with the model
    ObservedState state_;
    Hints hints_{state_};
    PumpMemory memory_;
    launch::LaunchEchoFilter echo_filter_;
    OpenRequests open_requests_;
    Alerts alerts_;
    OpenPanelPort open_panel_;
    std::unique_ptr<InputFilter> input_filter_;
    ThumbImageCache thumb_images_;
    std::unique_ptr<LeftPaneActions> left_pane_;

    QPointer<QWidget> host_;
    QPointer<CanvasWidget> canvas_;
    CursorPort* cursor_ = nullptr;  // owned by the canvas
    QPointer<SheetDialog> sheet_;
    std::unique_ptr<FramePump> pump_;
    std::optional<double> requested_wake_delay_;
    bool render_requested_ = false;  // a RequestRender since the last pump read the core
    PresentLatency present_latency_;  // from a RequestRender to the canvas's swap
    playback::AudioClockCadence session_audio_reports_;
    std::optional<QPoint> pending_context_menu_;
    bool launch_paths_opened_ = false;
    bool paint_held_ = false;
    bool canvas_deferred_ = false;  // the canvas waits for the first frame drawn on the CPU
    QPointer<QWidget> first_frame_view_;
    std::function<void()> first_frame_observer_;
    std::chrono::milliseconds first_picture_wait_ = kFirstPictureWait;
    bool renderer_failed_ = false;
    // The video whose poster stands (its file name), and the count of its stands: a timer of an earlier
    // stand finds the count changed.
    std::string standing_video_;
    std::uint64_t standing_count_ = 0;
    bool drain_after_render_posted_ = false;
    bool attached_once_ = false;
    bool f_smoke_started_ = false;
    int menu_tracking_depth_ = 0;  // menus open now
    bool toolbar_requested_ = false;
    bool menus_fill_posted_ = false;
    bool toolbar_installed_ = false;
    // The menu and toolbar ports are still the least forms the model made for lack of given ones.
    bool menu_is_stand_in_ = false;
    bool toolbar_is_stand_in_ = false;
    // The toolbar the model put in, owned by ports_.toolbar; null until then.
    ToolbarController* toolbar_controller_ = nullptr;
    // Title, full screen, the window's frame and place, the glass toolbar's inset.
    std::unique_ptr<WindowChrome> chrome_;
    std::unique_ptr<VideoBridge> video_bridge_;
    std::unique_ptr<VideoGlue> video_;
};

}  // namespace kz::shell
