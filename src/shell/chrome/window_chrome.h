#pragma once
// The main window's chrome and place: the title the core asks for, quick full screen, the window
// frame reported to the core (which keeps it in its settings) and put back at start-up, the clamp
// that keeps a window no larger than its screen, and the launch guard that, for two seconds after
// start-up, puts the window back when something else moves or resizes it.
//
// Frames are exchanged with the core in device pixels of the window frame (decorations included),
// from the top-left corner of the primary screen, y growing downward. A frame is set by placing the
// window's inside within it, which needs the window manager's margins: read from the X server,
// kept from before full screen (where the window has none), and, while a window is not framed yet,
// guessed and corrected as soon as the manager says. GUI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include "bridge/records.h"
#include "shell/observed_state.h"
#include "shell/chrome/window_manager.h"

class QToolBar;
class QWidget;

namespace kz::bridge {
class AppCoreHandle;
}

namespace kz::shell {

// --- pure parts ---

// The window title and the line under it (the folder and the counter), and the whole title a window
// shows on this desktop ("sunset.jpg — trip  ·  3 of 1,200").
struct TitleParts {
    std::string title;
    std::string subtitle;
    std::string joined() const;
};
// A title ending in " (N/M)" becomes the title before it and "N of M", with the current file's
// folder in front when there is one ("trip  ·  3 of 1,200"); any other title is shown whole.
TitleParts split_window_title(std::string_view title, std::string_view photo_path);
// A signed 64-bit decimal with its digits grouped by thousands ("1,200", "-5,000"); any other text
// (too long, not a number) unchanged. Never the process locale.
std::string grouped_number(std::string_view text);
// The name of a path's folder: "b" for /a/b/c.jpg; empty for an empty path or a file at the root.
std::string folder_label(std::string_view path);

// `frame` fitted into `room`: cut to its size when larger, pushed inside when hanging out, else kept.
QRectF shrunk_to_fit(const QRectF& frame, const QRectF& room);

// A screen as the geometry conversions see it: its whole and free areas in points, and its scale.
struct ScreenArea {
    QRectF geometry;
    QRectF available;
    double scale = 1.0;
};
// A frame in points as the core stores it: device pixels from `origin` (the primary screen's top
// left). Numbers outside the integer ranges are clamped, never wrapped; without positions (Wayland)
// x and y are 0.
bridge::WindowGeometryFfi geometry_report(const QRectF& frame, QPointF origin, double scale, bool has_position = true);
// The inverse at start-up: the saved frame in points, tried with each screen's own scale, the first
// screen it would be usably visible on (100 x 40 points of its free area) deciding; none when it is
// visible on none, or larger than all screens together.
std::optional<QRectF> saved_window_frame(const bridge::WindowGeometryFfi& saved, std::span<const ScreenArea> screens);
std::vector<ScreenArea> current_screens();
// How a saved frame comes back: fitted into the free area of the screen it lies most on, and
// maximized when it fills that area (a window quit maximized saved the whole free area).
struct RestoredFrame {
    QRectF frame;
    QRectF area;  // the free area it came back into
    bool maximized = false;
};
RestoredFrame restored_frame(const QRectF& saved, std::span<const ScreenArea> screens);
// A second window of the viewer comes back to the same saved frame as the first and would hide it
// exactly: while another window's corner lies within a few points of the frame's, the frame moves
// `step` down and right, as desktop programs cascade their windows. It stays in `area`: a step that
// would cross the area's edge shrinks it instead, never below two thirds of its size, and where even
// that cannot help the frame stays where it is. Bounded by the number of other windows.
QRect cascaded_frame(QRect frame, std::span<const QRect> others, const QRect& area, int step);

// --- the window ---

class WindowChrome final : public QObject {
public:
    struct Hooks {
        std::function<void()> wake;
        // The canvas's size is measured again and reported to the core when it changed.
        std::function<void()> report_canvas;
        // The canvas draws again (the picture moved under the glass toolbar).
        std::function<void()> redraw;
        // The window asked the window system for a new size it has not given yet (leaving full screen):
        // nothing may show at the old size meanwhile.
        std::function<void()> size_asked;
        std::function<bool()> menu_open;
        std::function<QToolBar*()> toolbar;
        // The 2 s end of the launch guard; tests run it themselves.
        std::function<void(std::function<void()>)> after_launch_period;
    };

    WindowChrome(bridge::AppCoreHandle& core, ObservedState& state, Hooks hooks);
    ~WindowChrome() override;

    void set_window(QWidget* window);
    QWidget* window() const { return window_; }

    // Re-applies what the mode and the glass toolbar ask for; cheap when nothing changed.
    void assert_chrome();
    // The toolbar was just put into the window: shown or hidden as the user left it, or in quick full
    // screen hidden until it ends.
    void toolbar_placed(QToolBar& bar, bool shown);
    void apply_title(const std::string& title);
    // Quick full screen on or off; a repeated request is ignored.
    void set_window_mode(bool fullscreen);
    // Once, after the canvas is attached: the saved frame or the start-up full screen, and the guard.
    void apply_startup_state();
    // Whether apply_startup_state will move or resize the window: there is a saved frame to restore, or
    // the window starts full screen.
    bool startup_moves_window() const;

    // The frame as the core would get it now; the report itself (skipped until start-up settles and
    // in full screen).
    void note_geometry();
    bool startup_settled() const { return startup_settled_; }
    bool guarding() const { return guard_target_.has_value(); }
    int launch_corrections() const { return corrections_; }
    void end_launch_guard();
    // Makes a window that no longer fits its screen fit, at once.
    void clamp_to_screen_now();
    std::optional<QRect> saved_frame() const { return saved_frame_; }
    std::uint32_t last_top_inset_px() const { return last_inset_px_; }

    // Sets a window's outer frame (decorations included) as far as the window system lets it: its
    // inside is placed within `frame` less the manager's `margins`.
    static void set_frame(QWidget& window, const QRect& frame, const QMargins& margins);
    // The manager's frame around a window now: from the X server, else as Qt has it; none while a
    // window manager runs on X but has not framed the window yet.
    static std::optional<QMargins> margins_now(const QWidget& window);
    // A window's outer frame now: its inside and the manager's frame around it.
    static QRect outer_frame(const QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin_launch_guard(QRect target, bool expect_fullscreen);
    void enforce_launch_frame();
    void screen_changed();
    void update_top_inset();
    void place_glass_toolbar();
    // Sets the window's outer frame with the margins given, or, when they are not known, with the
    // last ones seen and again once the manager frames the window.
    void place_frame(const QRect& frame, std::optional<QMargins> margins);
    void frame_extents_changed(unsigned long window);
    // From a new size asked of the window system until it comes: the window paints nothing, and its
    // shrink leaves it black (X would keep its full-screen picture at its top-left) until it paints at
    // that size.
    void hold_until_resized();
    void release_hold();

    bridge::AppCoreHandle& core_;
    ObservedState& state_;
    Hooks hooks_;
    QPointer<QWidget> window_;
    QMetaObject::Connection screen_connection_;
    // Full screen: the windowed frame, its margins, and whether the bars showed.
    std::optional<QRect> saved_frame_;
    std::optional<QMargins> saved_margins_;
    bool menu_bar_was_visible_ = true;
    bool toolbar_was_visible_ = true;
    // The launch guard.
    std::optional<QRect> guard_target_;
    bool guard_expects_fullscreen_ = false;
    int corrections_ = 0;
    bool startup_applied_ = false;
    bool startup_settled_ = false;
    // The screen clamp waits until the window has not moved for a while (a window manager's drag
    // hides the mouse buttons from the application).
    QTimer settle_timer_;
    // All bits set, so the first inset is always sent.
    std::uint32_t last_inset_px_ = UINT32_MAX;
    bool glass_placed_ = false;
    // The last margins a framed window had, the guess for a window not framed yet; a frame set on
    // that guess, set again when the manager frames the window (for as long as the launch guard).
    QMargins last_margins_;
    std::optional<QRect> pending_frame_;
    QTimer pending_timer_;
    // Held until the new size comes, or for at most the timer's interval.
    bool held_ = false;
    double held_since_ = 0;  // system_uptime() seconds
    QTimer hold_timer_;
    FrameExtentsWatch extents_watch_;
};

}  // namespace kz::shell
