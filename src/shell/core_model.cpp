#include "shell/core_model.h"

#include <QAction>
#include <algorithm>
#include <utility>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QToolBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "common/trace.h"
#include "shell/appearance.h"
#include "shell/canvas_widget.h"
#include "shell/chrome/menu_bar.h"
#include "shell/chrome/toolbar.h"
#include "shell/chrome/window_chrome.h"
#include "shell/cli_tool.h"
#include "shell/first_frame_view.h"
#include "shell/look/symbols.h"
#include "shell/ports/cursor_port.h"
#include "shell/ports/file_manager_port.h"
#include "shell/termination.h"

namespace kz::shell {

CoreModel::CoreModel(std::unique_ptr<bridge::AppCoreHandle> core, std::span<const std::string> launch_args,
                     const std::string& version, ShellPorts ports)
    : core_(std::move(core)), ports_(std::move(ports)) {
    if (!ports_.reveal) ports_.reveal = [](std::string_view path) { return reveal_path(path); };
    if (!ports_.quit) ports_.quit = [] { terminate_now(); };
    menu_is_stand_in_ = !ports_.menu;
    if (menu_is_stand_in_) ports_.menu = std::make_unique<MenuPort>();
    toolbar_is_stand_in_ = !ports_.toolbar;
    if (toolbar_is_stand_in_) ports_.toolbar = std::make_unique<ToolbarPort>();
    // The core parses the options into launch overrides and keeps the launch paths.
    core_->apply_launch_args(std::vector<std::string>(launch_args.begin(), launch_args.end()), version);
    std::vector<std::string> launched;
    for (std::size_t i = 0; i < core_->launch_path_count(); ++i) launched.push_back(core_->launch_path_at(i));
    echo_filter_.record_argv_paths(launched);
    // On the way out: the settings window's last edit and a settings save still waiting go to disk,
    // and the metrics report to stdout.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &connections_, [this] {
        ports_.settings->flush();
        core_->about_to_quit();
        write_termination_report(core_->metrics_report());
    });
    WindowChrome::Hooks chrome_hooks;
    chrome_hooks.wake = [this] { wake(); };
    chrome_hooks.report_canvas = [this] {
        if (canvas_) canvas_->check_size();
    };
    chrome_hooks.redraw = [this] {
        if (canvas_) canvas_->request_frame();
    };
    chrome_hooks.size_asked = [this] {
        if (canvas_) canvas_->size_asked();
    };
    chrome_hooks.menu_open = [this] { return menu_open(); };
    chrome_hooks.toolbar = [this]() -> QToolBar* {
        return toolbar_controller_ && toolbar_installed_ ? toolbar_controller_->toolbar() : nullptr;
    };
    chrome_ = std::make_unique<WindowChrome>(*core_, state_, std::move(chrome_hooks));
    video_bridge_ = handle_video_bridge(*core_);
    VideoGlue::Hooks video_hooks;
    video_hooks.wake = [this] { wake(); };
    video_hooks.drain = [this] { drain(); };
    video_hooks.assert_chrome = [this] { assert_window_chrome(); };
    video_hooks.sync_toolbar = [this] { ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing); };
    video_ = std::make_unique<VideoGlue>(
        *video_bridge_, state_, memory_,
        VideoGlue::Players{ports_.file_video, ports_.sample_buffer, ports_.session_audio}, std::move(video_hooks));
    input_filter_ = std::make_unique<InputFilter>(*this);
    qApp->installEventFilter(input_filter_.get());
    open_requests_.install([this](std::vector<std::string> paths) {
        auto kept = echo_filter_.filter(std::move(paths));
        if (!kept.empty()) open_paths(kept);
    });
}

CoreModel::~CoreModel() {
    if (input_filter_) qApp->removeEventFilter(input_filter_.get());
    // The sheet calls back into the model; should the window outlive the model, it goes first.
    delete sheet_.data();
}

void CoreModel::set_host(QWidget* window, CanvasWidget* canvas) {
    host_ = window;
    canvas_ = canvas;
    cursor_ = canvas ? new CursorPort(canvas) : nullptr;
    if (canvas) {
        QObject::connect(canvas, &CanvasWidget::framePresented, canvas, [this] {
            present_latency_.swapped(std::chrono::steady_clock::now());
            core_->set_present_latency(present_latency_.present_lead_secs());
        });
        QObject::connect(canvas, &CanvasWidget::routeChanged, canvas, [this] { present_latency_.way_changed(); });
    }
    chrome_->set_window(window);
    if (!window) return;
    install_menu_bar_if_needed();
    // A window without the menu bar still gets its Quit and Open File chords.
    if (!ports_.menu->carries_window_shortcuts()) install_window_actions(*window);
    // A toolbar shown at launch is in the window from its first frame, and the first picture is placed
    // under it from the start, as the canvas will place it; a saved frame or full screen, which change
    // the window once the canvas is up, leave it to come in after the canvas, as a hidden one does.
    if (toolbar_comes_in_shown() && !chrome_->startup_moves_window()) install_toolbar_if_needed(true);
}

void CoreModel::install_menu_bar_if_needed() {
    // Only the least form is replaced: a port given by the caller stays.
    auto* main_window = qobject_cast<QMainWindow*>(host_.data());
    if (!main_window || !menu_is_stand_in_) return;
    MenuCallbacks callbacks;
    callbacks.menu_action = [this](std::string_view id) { menu_action(id); };
    callbacks.select_audio_track = [this](std::size_t row) { select_audio_track(row); };
    callbacks.wake = [this] { wake(); };
    callbacks.tracking = [this](int delta) { menu_tracking(delta); };
    callbacks.menu_open = [this] { return menu_open(); };
    callbacks.toggle_toolbar = [this] { toggle_toolbar(); };
    callbacks.toolbar_shown = [this] {
        return toolbar_controller_ && toolbar_installed_ && !toolbar_controller_->toolbar()->isHidden();
    };
    callbacks.customize_toolbar = [this] { customize_toolbar(); };
    // Without a home folder there is nowhere to put the command: the item is left out.
    if (CliTool::shared().available()) callbacks.install_command_line_tool = [] { CliTool::shared().fire(); };
    // The titles and the shortcuts are there from the window's first frame; the items come once the
    // canvas is up, or when a menu opens before that.
    ports_.menu = std::make_unique<MenuBar>(*core_, *main_window, std::move(callbacks), MenuBar::Contents::Later);
    menu_is_stand_in_ = false;
}

void CoreModel::install_toolbar_if_needed(bool now) {
    if (toolbar_requested_ || !qobject_cast<QMainWindow*>(host_.data())) return;
    if (!toolbar_is_stand_in_) return;
    toolbar_requested_ = true;
    if (now) {
        // Before the window shows: the icons take their colour and the bar its place (over the canvas
        // or above it) from what the window will show first.
        apply_appearance(core_->effective_appearance());
        state_.glass_toolbar.set(core_->settings_form().glass_toolbar);
    }
    ToolbarCallbacks callbacks;
    callbacks.menu_action = [this](std::string_view id) { menu_action(id); };
    callbacks.begin_pointer_nav = [this](std::string_view id) { begin_pointer_nav(id); };
    callbacks.end_pointer_nav = [this] { end_pointer_nav(); };
    callbacks.tree_visible = [this] { return state_.tree_visible.get(); };
    auto controller = std::make_unique<ToolbarController>(*core_, std::move(callbacks));
    QToolBar* bar = controller->toolbar();
    const bool shown = controller->shown();
    toolbar_controller_ = controller.get();
    toolbar_is_stand_in_ = false;
    ports_.toolbar = std::move(controller);
    auto place = [this, bar = QPointer<QToolBar>(bar), shown] {
        auto* window = qobject_cast<QMainWindow*>(host_.data());
        if (!window || !bar) return;
        window->addToolBar(Qt::TopToolBarArea, bar);
        // Shown or hidden now, as the user left it: the layout's own show comes a turn later, and
        // until then the bar reads as hidden to the chrome that places a glass toolbar.
        chrome_->toolbar_placed(*bar, shown);
        toolbar_installed_ = true;
        ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing);
        assert_window_chrome();
    };
    if (now) return place();
    // Into the window on the next turn, once the canvas's set-up is over.
    QMetaObject::invokeMethod(&connections_, std::move(place), Qt::QueuedConnection);
}

void CoreModel::toggle_toolbar() {
    if (toolbar_controller_ && toolbar_installed_) toolbar_controller_->toolbar()->toggleViewAction()->trigger();
}

void CoreModel::customize_toolbar() {
    if (!toolbar_controller_) return;
    toolbar_controller_->customize(host_);
    toolbar_controller_->sync(memory_.last_has_motion, memory_.last_playing);
}

void CoreModel::reassert_menu_bar() {
    if (menu_open()) return;
    ports_.menu->reassert();
}

// Every menu's opening and closing; when the last one closes, the menu bar and the chrome are put
// right for whatever changed meanwhile.
void CoreModel::menu_tracking(int delta) {
    menu_tracking_depth_ = std::max(0, menu_tracking_depth_ + delta);
    if (menu_tracking_depth_ > 0) return;
    reassert_menu_bar();
    assert_window_chrome();
}

// Quit and Open File on the window's own chords when there is no menu bar; the core's keymap binds
// neither, so the input filter passes them on to Qt. Holding a chord fires it once.
void CoreModel::install_window_actions(QWidget& window) {
    const struct {
        const char* id;
        QKeyCombination keys;
    } actions[] = {{"quit", Qt::CTRL | Qt::Key_Q}, {"open_file", Qt::CTRL | Qt::Key_O}};
    for (const auto& a : actions) {
        auto* action = new QAction(&window);
        action->setObjectName(a.id);
        action->setShortcut(QKeySequence(a.keys));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setAutoRepeat(false);
        QObject::connect(action, &QAction::triggered, &connections_, [this, id = std::string(a.id)] { menu_action(id); });
        window.addAction(action);
    }
}

void CoreModel::prepare_first_picture(std::uint32_t width, std::uint32_t height) {
    if (launch_paths_opened_) return;
    trace("first picture px=" + std::to_string(width) + "x" + std::to_string(height));
    // The first frame drawn on the CPU only where the window keeps the size it was laid out at; its
    // letterbox follows the desktop's colour scheme as the renderer's will.
    std::function<void()> frame_ready;
    if (canvas_ && host_ && !chrome_->startup_moves_window() && !toolbar_comes_in_shown()) {
        core_->os_theme_changed(system_prefers_dark(canvas_->palette()));
        frame_ready = [this, alive = std::weak_ptr<bool>(alive_)] {
            QMetaObject::invokeMethod(
                qApp, [this, alive] { if (alive.lock()) first_frame_ready(); }, Qt::QueuedConnection);
        };
    }
    const bool frame_coming = core_->prepare_first_picture(width, height, std::move(frame_ready));
    // An empty frame drawn now would only delay the picture: the window (and with it the canvas)
    // takes no paint until the picture is there. Its GL context and renderer are made all the same,
    // as the canvas's first resize makes them, and resizes still reach the core.
    if (paint_held_ || !host_ || !core_->first_picture_pending()) return;
    paint_held_ = true;
    host_->setUpdatesEnabled(false);
    trace("paint held for the first picture");
    QTimer::singleShot(first_picture_wait_, &connections_, [this] {
        bring_up_canvas("the wait is over");
        release_paint("the wait is over");
    });
    if (!frame_coming || !canvas_) return;
    // The canvas stays hidden, so that it makes no GL context, renderer or shaders before the first
    // frame is on the window.
    canvas_deferred_ = true;
    canvas_->hide();
    trace("canvas waits for the first frame");
    QTimer::singleShot(kFirstFrameWait, &connections_, [this] { bring_up_canvas("the first frame is late"); });
}

bool CoreModel::toolbar_comes_in_shown() const {
    if (toolbar_requested_ || !qobject_cast<QMainWindow*>(host_.data())) return false;
    return toolbar_is_stand_in_ && toolbar_starts_shown();
}

void CoreModel::first_frame_ready() {
    std::optional<bridge::FirstFrame> frame = core_->take_first_frame();
    // Once the canvas is up it draws the picture itself.
    if (!canvas_deferred_ || !canvas_ || !host_) return;
    if (!frame || std::pair(frame->width, frame->height) != canvas_->size_px() || !paint_held_) {
        bring_up_canvas("no first frame");
        return;
    }
    auto* view = new FirstFrameView(std::move(*frame), canvas_->devicePixelRatioF(), canvas_->parentWidget());
    view->setGeometry(canvas_->geometry());
    // Just above the canvas, below every overlay: the canvas comes up behind it.
    view->stackUnder(canvas_);
    canvas_->stackUnder(view);
    view->on_painted([this] {
        trace("first frame painted");
        if (first_frame_observer_) first_frame_observer_();
        bring_up_canvas("the first frame is painted");
    });
    first_frame_view_ = view;
    view->show();
    trace("first frame shown");
    host_->setUpdatesEnabled(true);  // the window's first paint: the frame and the chrome over it
}

void CoreModel::bring_up_canvas(const char* why) {
    if (!canvas_deferred_) return;
    canvas_deferred_ = false;
    trace(std::string("canvas shown: ") + why);
    // Its frames stay off the window until they have the picture.
    if (paint_held_ && host_) host_->setUpdatesEnabled(false);
    if (canvas_) canvas_->show();
}

bool CoreModel::first_frame_shown() const { return first_frame_view_ && first_frame_view_->isVisible(); }

void CoreModel::retire_first_frame_when_done() {
    if (!first_frame_view_) return;
    auto* view = static_cast<FirstFrameView*>(first_frame_view_.data());
    const bool fits = canvas_ && view->frame_size() == canvas_->size_px();
    if (fits && (canvas_deferred_ || core_->first_picture_pending())) return;
    trace(fits ? "first frame retired: the canvas has the picture" : "first frame retired: the canvas resized");
    view->hide();
    view->deleteLater();
    first_frame_view_.clear();
}

void CoreModel::release_paint_when_ready() {
    retire_first_frame_when_done();
    if (paint_held_ && !core_->first_picture_pending()) release_paint("the first picture is there");
}

void CoreModel::release_paint(const char* why) {
    if (!paint_held_) return;
    paint_held_ = false;
    trace(std::string("paint released: ") + why);
    if (host_) host_->setUpdatesEnabled(true);  // and the whole window is painted anew
}

void CoreModel::window_appeared(bool f_smoke) {
    state_.panel_opacity.set(core_->panel_opacity() / 100.0);
    state_.glass_toolbar.set(core_->settings_form().glass_toolbar);
    apply_appearance(core_->effective_appearance());
    open_launch_paths_once();
    if (!f_smoke || f_smoke_started_) return;
    f_smoke_started_ = true;
    // Full screen on, off, then quit, 1.5 s apart, as if chosen from the menu each time.
    QTimer::singleShot(1500, &connections_, [this] {
        menu_action("fullscreen");
        QTimer::singleShot(1500, &connections_, [this] {
            menu_action("fullscreen");
            QTimer::singleShot(1500, &connections_, [this] { ports_.quit(); });
        });
    });
}

OverlayActions CoreModel::overlay_actions() {
    OverlayActions a;
    a.menu_action = [this](std::string_view id) { menu_action(id); };
    a.scan_pill_cancel = [this] { scan_pill_cancel(); };
    a.action_shortcut = [this](std::string_view id) { return core_->action_shortcut(id); };
    a.hide_play_hint = [this] { hints_.hide_play_hint(); };
    a.play_hint_hovered = [this](bool on) { hints_.play_hint_hovered(on); };
    a.toast_drawn = [this](std::uint64_t seq) { core_->toast_drawn(seq); };
    a.door_artwork = [] { return door_artwork(); };
    a.fire_artwork = [] { return fire_artwork(); };
    a.inspector_show_tab = [this](std::uint8_t tab) {
        core_->inspector_show_tab(tab);
        wake();
    };
    a.inspector_close = [this] {
        core_->inspector_close();
        wake();
    };
    a.panel_resize_cursor = [this](bool on) {
        if (cursor_) cursor_->set_panel_resize_cursor(on);
    };
    a.left_pane = &left_pane_actions();
    a.video_bar = video_bar_actions();
    return a;
}

void CoreModel::open_launch_paths_once() {
    if (launch_paths_opened_) return;
    launch_paths_opened_ = true;
    if (core_->open_launch_paths()) after_command(true);
}

// --- the command pattern ---

void CoreModel::wake() {
    if (pump_) pump_->wake();
}

void CoreModel::drain() {
    while (auto effect = core_->next_effect()) apply(*effect);
}

void CoreModel::assert_window_chrome() {
    if (menu_open()) return;  // the end of menu tracking asks again
    chrome_->assert_chrome();
}

void CoreModel::after_command(bool wake_pump) {
    if (wake_pump) wake();
    drain();
    assert_window_chrome();
    release_paint_when_ready();
}

// --- the frame ---

void CoreModel::pump() {
    if (canvas_) canvas_->check_size();
    core_->tick(pump_ ? present_latency_.tick_allowance(pump_->lateness(), pump_->period())
                      : std::chrono::nanoseconds::zero());
    drain();
    assert_window_chrome();
    // A player whose session is no longer the core's goes; the rest follow the canvas.
    for (VideoPort* player : {ports_.file_video.get(), ports_.sample_buffer.get()}) {
        if (player->active() && player->session() != core_->native_video_session_id()) player->stop();
    }
    ports_.file_video->relayout();
    ports_.sample_buffer->relayout();
    pump_session_audio();
    video_->report_playing_audio();

    const PumpReads reads = read_core();
    ready_player_while_poster_stands(reads);
    const PumpFollowUp follow = sync_from_core(state_, memory_, reads);
    if (follow.hide_play_hint) hints_.hide_play_hint();
    if (follow.schedule_play_hint_fade) hints_.schedule_play_hint_fade();
    if (follow.sync_toolbar) ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing);
    if (sheet_) {
        sheet_->set_progress(state_.progress_fraction.get());
        sheet_->set_scan(state_.scan_found.get(), state_.scan_current_dir.get());
    }
    release_paint_when_ready();
    update_pacing();
}

PumpReads CoreModel::read_core() {
    bridge::AppCoreHandle& c = *core_;
    PumpReads r;
    r.canvas_redrawn = std::exchange(render_requested_, false);
    if (state_.active_sheet.get() == SheetKind::Loading || state_.active_sheet.get() == SheetKind::Scanning) {
        const bridge::DialogProgressFfi p = c.dialog_progress();
        r.dialog_progress = {p.fraction, p.found, p.current_dir};
    }
    r.scan_pill_visible = c.scan_pill_visible();
    if (r.scan_pill_visible) {
        r.scan_pill_name = c.scan_pill_name();
        r.scan_pill_found = c.scan_pill_found();
        r.scan_pill_current = c.scan_pill_current();
    }
    r.toast_visible = c.toast_visible();
    if (r.toast_visible) {
        r.toast_message = c.toast_message();
        r.toast_icon = c.toast_icon();
        r.toast_seq = c.toast_seq();
    }
    r.info_line_visible = c.info_line_visible();
    if (r.info_line_visible) {
        r.info_line_text = c.info_line_text();
        r.info_line_codec = c.info_line_codec();
        r.info_line_is_live = c.info_line_is_live();
        r.info_line_is_animated = c.info_line_is_animated();
        r.info_line_is_video = c.info_line_is_video();
        r.info_line_align = c.info_line_align();
    }
    r.video_session_active = c.video_session_active();
    if (r.video_session_active) {
        r.video_session_elapsed = c.video_session_elapsed_secs();
        r.video_session_duration = c.video_session_duration_secs();
        r.video_session_playing = c.video_session_playing();
    }
    r.subtitles_on = c.subtitles_on();
    if (const bridge::VideoPlacementFfi line = c.subtitle_rect(); line.valid && line.w > 0 && line.h > 0)
        r.subtitle_frame = SubtitleFrame{line.x, line.y, line.w, line.h};
    r.shell_player_exists = ports_.file_video->active() || ports_.sample_buffer->active();
    r.play_hint_kind = c.play_hint_kind();
    r.play_hint_seq = c.play_hint_seq();
    const bridge::DoorCardFfi door = c.door_card();
    r.door_visible = door.visible;
    r.door_name = door.name;
    r.door_format = door.format;
    r.door_shortcut = door.shortcut;
    r.decode_error = c.current_decode_error();
    r.current_file_name = [&c] { return c.current_file_name(); };
    r.has_motion = c.current_has_motion();
    r.animation_playing = c.animation_playing();
    return r;
}

void CoreModel::ready_player_while_poster_stands(const PumpReads& reads) {
    const bool stands = reads.play_hint_kind == 2 && !reads.shell_player_exists && !reads.video_session_active;
    std::string name = stands ? core_->current_file_name() : std::string();
    if (name == standing_video_) return;
    standing_video_ = std::move(name);
    const std::uint64_t count = ++standing_count_;
    if (standing_video_.empty()) return;
    QTimer::singleShot(kPlayerReadyAfter, &connections_, [this, count] {
        if (count == standing_count_) ports_.file_video->ready();
    });
}

void CoreModel::update_pacing() {
    if (!pump_) return;
    pump_->apply(decide_pacing(core_->work_pending(), requested_wake_delay_));
}

// --- the canvas ---

void CoreModel::attach(render::GlHost& host, std::uint32_t width_px, std::uint32_t height_px, float scale) {
    if (canvas_) core_->os_theme_changed(system_prefers_dark(canvas_->palette()));
    drain();
    if (!core_->attach_layer(host, width_px, height_px, scale)) {
        // Nothing can be drawn without the renderer: say why, then quit. The pump never starts.
        if (renderer_failed_) return;
        renderer_failed_ = true;
        // The alert opens once the canvas's GL set-up is over.
        QMetaObject::invokeMethod(
            &connections_, [this] { alerts_.present_message(host_, kNeedsOpenGl, [this] { ports_.quit(); }); },
            Qt::QueuedConnection);
        return;
    }
    if (!pump_) {
        pump_ = std::make_unique<FramePump>([this] { pump(); });
        const QScreen* screen = canvas_ && canvas_->screen() ? canvas_->screen() : QGuiApplication::primaryScreen();
        const double hz = screen ? screen->refreshRate() : 60.0;
        pump_->set_refresh_rate(hz);
        core_->set_refresh_rate(hz);
    }
    pump_->wake();
    pump();
    chrome_->apply_startup_state();
    install_toolbar_if_needed();
    fill_menus_soon();
}

void CoreModel::fill_menus_soon() {
    if (menus_fill_posted_) return;
    menus_fill_posted_ = true;
    QMetaObject::invokeMethod(
        &connections_,
        [this] {
            ports_.menu->fill();
        },
        Qt::QueuedConnection);
}

void CoreModel::resized(std::uint32_t width_px, std::uint32_t height_px, float scale) {
    core_->resized(width_px, height_px, scale);
    after_command(true);
}

void CoreModel::render() {
    ports_.file_video->draw();
    core_->render();
    // Drawing can queue effects (a title, a wake); they are performed once the paint call is over,
    // where a dialog or a menu may open safely, and a wake they ask for is scheduled at once.
    if (drain_after_render_posted_) return;
    drain_after_render_posted_ = true;
    QMetaObject::invokeMethod(
        &connections_,
        [this] {
            drain_after_render_posted_ = false;
            bool any = false;
            while (auto effect = core_->next_effect()) {
                apply(*effect);
                any = true;
            }
            if (!any) return;
            assert_window_chrome();
            update_pacing();
        },
        Qt::QueuedConnection);
}

// A player's frame is its own: it readies its target itself.
bool CoreModel::draw_again() {
    if (ports_.file_video->active() || ports_.sample_buffer->active()) return false;
    return core_->draw_again();
}

bool CoreModel::set_surface_overlay(std::span<const render::UiPiece> pieces) {
    return core_->set_ui_overlay(pieces);
}

CanvasWidget* CoreModel::canvas() const { return canvas_; }

void CoreModel::detach() {
    ports_.file_video->stop();  // its drawing goes with the GL context
    core_->detach_layer();
}

void CoreModel::pointer_moved(float x, float y) {
    core_->pointer_moved(x, y);
    after_command(true);
}

void CoreModel::mouse_left(bool pressed) {
    core_->mouse_left(pressed);
    after_command(true);
}

void CoreModel::scroll_pixels(float dx, float dy, bool ctrl) {
    core_->scroll_pixels(dx, dy, ctrl);
    after_command(true);
}

void CoreModel::scroll_lines(float dx, float dy, bool ctrl) {
    core_->scroll_lines(dx, dy, ctrl);
    after_command(true);
}

void CoreModel::pinch(float delta) {
    core_->pinch(delta);
    after_command(true);
}

void CoreModel::double_tap() {
    core_->double_tap();
    after_command(true);
}

void CoreModel::context_menu(QPoint global) {
    pending_context_menu_ = global;
    core_->context_menu();
    after_command(false);
    pending_context_menu_.reset();
}

void CoreModel::open_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (host_) {
        host_->raise();
        host_->activateWindow();
    }
    core_->open_paths(paths);
    after_command(true);
}

void CoreModel::menu_action(std::string_view id) {
    // Full screen from a menu, the toolbar or a button shows how to leave it; a key does not.
    if (id == "fullscreen") hints_.mark_from_mouse();
    core_->menu_action(id);
    after_command(true);
    ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing);
}

void CoreModel::begin_pointer_nav(std::string_view id) {
    core_->begin_pointer_nav(id);
    after_command(true);
}

void CoreModel::end_pointer_nav() {
    core_->end_pointer_nav();
    after_command(true);
}

// --- keys ---

bool CoreModel::keys_held_elsewhere() const {
    return open_panel_.panel_open() || alerts_.alert_up() || state_.active_sheet.get().has_value();
}

QWindow* CoreModel::host_window() const { return host_ ? host_->windowHandle() : nullptr; }

void CoreModel::key_down(std::string_view name, CoreModifiers m, bool repeat) {
    core_->key_down(name, m.ctrl, m.shift, m.alt, m.cmd, repeat);
    after_command(true);
    if (!repeat) ports_.toolbar->sync(memory_.last_has_motion, memory_.last_playing);
}

void CoreModel::key_up(std::string_view name) {
    core_->key_up(name);
    after_command(true);
}

bool CoreModel::key_is_bound(std::string_view name, CoreModifiers m) {
    return core_->key_is_bound(name, m.ctrl, m.shift, m.alt, m.cmd);
}

void CoreModel::focus_lost() {
    core_->focus_lost();
    after_command(false);
}

// The desktop's colour scheme changed: the core picks its letterbox and panels by it.
void CoreModel::palette_changed() {
    core_->os_theme_changed(system_prefers_dark(QGuiApplication::palette()));
    after_command(true);
}

// --- video (the rules are in video_glue.cpp) ---

void CoreModel::update_video_progress(std::uint64_t session, double elapsed, double total, bool playing) {
    video_->update_progress(session, elapsed, total, playing);
}
void CoreModel::seek_video_fraction(double fraction) { video_->seek_fraction(fraction); }
void CoreModel::scrubbing_changed(bool on) { video_->scrubbing_changed(on); }
void CoreModel::picker_open_changed(bool open) { video_->picker_open_changed(open); }
std::vector<SubtitleTrackRow> CoreModel::subtitle_track_rows() { return video_->subtitle_rows(); }
std::vector<AudioTrackRow> CoreModel::audio_track_rows() { return video_->audio_rows(); }
void CoreModel::resolve_active_audio_row() { video_->resolve_active_audio_row(); }
void CoreModel::report_active_audio_stream(std::optional<std::int64_t> stream) {
    video_->report_active_audio_stream(stream);
}
std::int64_t CoreModel::audio_row_matching(std::span<const std::uint8_t> identity) {
    return kz::shell::audio_row_matching(*video_bridge_, identity);
}
// The menu bar's audio menu and the core's SelectAudioTrack: whichever player plays switches.
void CoreModel::select_audio_track(std::size_t row) { video_->select_audio_track(row); }
void CoreModel::native_video_ended(std::uint64_t session) { video_->ended(session); }
void CoreModel::native_video_failed(std::uint64_t session, const std::string& message, bool recoverable) {
    video_->failed(session, message, recoverable);
}

VideoBarActions CoreModel::video_bar_actions() {
    VideoBarActions a;
    a.play_pause = [this] { menu_action("play_pause"); };
    a.scrubbing_changed = [this](bool on) { scrubbing_changed(on); };
    a.seek_fraction = [this](double fraction) { seek_video_fraction(fraction); };
    a.scrub_fraction = [this](double fraction) { video_->seek_fraction(fraction, true); };
    a.picker_open_changed = [this](bool open) { picker_open_changed(open); };
    a.subtitle_rows = [this] { return subtitle_track_rows(); };
    a.subtitle_tracks_known = [this] { return core_->subtitle_tracks_known(); };
    a.select_subtitle_track = [this](std::int64_t id) {
        if (id >= 0) core_->select_subtitle_track(static_cast<std::size_t>(id));
        wake();  // the next frame drains what the choice queued
    };
    return a;
}

void CoreModel::host_activated() {
    if (canvas_ && !canvas_->hasFocus()) canvas_->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace kz::shell
