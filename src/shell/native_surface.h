#pragma once
// The canvas's native surface: a GL window (the canvas's own context draws into it) laid over the canvas
// (under Wayland a subsurface of the window), in a window container that is the canvas's child, taking
// no input. While nothing unmarked lies
// over the canvas the frames go there and are swapped there, sparing Qt's composition of the whole window
// at each. Its states and their changes are surface_policy.h's; this class keeps the state, carries out
// the steps that concern the window (hidden, parked out of sight, placed, mapped in place) and says what
// is left for the canvas (the frames to ask, the start to post, the readying to do).
//
// Parked, the window stays mapped out of sight (far left of the top-level window) with its buffers made,
// so the switch back costs no new buffers; what those buffers hold is never shown as it is: the window
// comes in place only after a frame drawn for now was swapped into it and finished. Under Wayland a
// subsurface's own frames show at once wherever it lies, and its moves take effect with the window's
// next frame: parked, its frames show far off the window; placed, it comes in place holding the frame
// just swapped.

#include <cstdint>
#include <functional>
#include <utility>

#include <QPointer>
#include <QRect>

#include "shell/surface_policy.h"

class QOpenGLContext;
class QSurfaceFormat;
class QWidget;
class QWindow;

namespace kz::shell {

// Sets in `format`, the format of the context whose frames the surface takes (the canvas's, made before
// any surface), how that context swaps. Under Wayland a swap interval of 0: with 1 Qt waits at each swap
// for the compositor's frame callback, which a surface that lies on no output (parked) never gets, so a
// swap after one made there stands a tenth of a second (Qt's time-out), and a swap on screen holds the GUI
// thread for up to a refresh. The context swaps nowhere else there (the widget draws into a framebuffer of
// its own and Qt composes the window with a context of its own), the frame pump paces the frames by its
// timer at the screen's refresh as it does under X, and a compositor shows only whole buffers. Under X
// the format is left as it is.
void fit_surface_context(QSurfaceFormat& format);

class NativeSurface {
public:
    // The window over `canvas`, in its context's format; `exposed` is called when the window system
    // shows it where it lies or it lost its pixels (a new size).
    NativeSurface(QWidget& canvas, const QOpenGLContext& context, std::function<void()> exposed);
    ~NativeSurface();
    NativeSurface(const NativeSurface&) = delete;
    NativeSurface& operator=(const NativeSurface&) = delete;

    SurfaceState state() const { return state_; }
    FrameRoute route() const { return frame_route(state_); }
    // The window for the context to be made current on; none once Qt took it away.
    QWindow* window() const;
    // Whether `widget` is the window's container (a child of the canvas that lies over nothing of its own).
    bool is_container(const QWidget* widget) const;

    // Runs `event` through the policy with what holds now and carries out the window's part of the step;
    // the step is returned for the canvas's part (frames, the start, the readying).
    SurfaceStep apply(SurfaceEvent event, const SurfaceFacts& facts);

    // Whether the window is mapped with buffers made at `px` (its last frame was drawn at that size).
    bool readied_at(std::pair<std::uint32_t, std::uint32_t> px) const;
    // A frame of `px` was swapped into the window's buffers.
    void drew(std::pair<std::uint32_t, std::uint32_t> px) { readied_px_ = px; }
    // Maps the window out of sight at the canvas's size (to be drawn into there); false without a native
    // window to draw into.
    bool map_out_of_sight();
    // The canvas's geometry changed: the window keeps to it, in place or out of sight.
    void follow_canvas();

private:
    void hide();
    void park();
    void place();
    void map_in_place();
    // Where the parked window lies: far off the top-level window's left edge, the canvas's size.
    QRect parked_rect() const;

    QWidget& canvas_;
    QPointer<QWindow> window_;
    QPointer<QWidget> container_;
    SurfaceState state_ = SurfaceState::Hidden;
    std::pair<std::uint32_t, std::uint32_t> readied_px_{0, 0};  // the size its last frame was drawn at; 0 hidden
};

}  // namespace kz::shell
