#pragma once
// The canvas the core draws into: a QOpenGLWidget with a 3.3 core context that is the renderer's
// GlHost. Its client (the core model; a bare renderer in tests) receives the host at the first
// initializeGL, every later change of pixel size or scale, one `render` per paintGL, and `detach`
// with the context current before the context goes (aboutToBeDestroyed, or the widget's end).
// Pointer, wheel, pinch and drop input go to the client in pixels from the top-left corner.
// Keys do not pass through here: the application's input filter takes them.
//
// Frames are asked for with `request_frame`. Under X or Wayland, while no other widget shows over the canvas, a frame
// goes to a native GL window laid over the canvas (shell/native_surface.h, the same context) and is swapped there: Qt's
// composition of the widget into the top-level window, a pass over the whole window per frame, is spared. The frame
// is drawn straight there (`framebuffer()` is then that window's own, which forgets the frame at its swap: what
// reads a video's picture back draws it again offscreen), with the same pixels as through the widget;
// `drawing_into_surface` tells a drawer which it draws into, `routeChanged` and `framePresented` tell listeners the
// route and each frame that reaches the screen. That window takes no input: the pointer and the wheel still reach
// the canvas. Widgets marked with `set_drawn_on_surface` (the glass toolbar and its scrim, toasts, the play hint,
// the info line while it holds the video bar) are drawn over each frame there as they look: grabbed to images when
// they change (only the pieces of the widgets that changed), laid over the frame by the renderer's UI layer
// (render::Renderer::set_ui_overlay), each image over its own box, so that a video drawn straight into the frame
// stays so beneath them. A widget marked as changing often (the video bar, at each step of the play) paints
// nowhere else while the surface shows: its paints in the window would have Qt compose the whole window beneath
// the surface at each change. Its owner tells its changes (`drawn_widget_changed`), as do the pointer's comings,
// goings and presses over it; such a change is drawn with the next frame, or after kOftenWaitMs when none came. The layer holds them only for the frames on the surface: a
// frame through the widget clears it first, Qt composing those widgets there itself. While any other widget
// shows over the canvas, frames go through the widget. When and how the frames switch between the two is shell/surface_policy.h's: the
// switch back takes the native window away only once the widget's frame is on screen, and the switch to it draws a
// frame for now into it out of sight before it comes in place, never showing what it held. The native window is
// readied out of sight before it first takes the frames (mapped outside the top-level window, a frame put through
// it): a software rasteriser spends a tenth of a second and more on a window's first copy and first swap, and the
// picture would stand that long at the switch. Once readied, it is parked out of sight while the frames go through
// the widget.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QOpenGLWidget>
#include <QPoint>
#include <QPointer>
#include <QWindow>

#include "render/gl_host.h"
#include "shell/canvas_client.h"
#include "shell/surface_policy.h"

class QTimer;

namespace kz::shell {

class NativeSurface;

class CanvasWidget final : public QOpenGLWidget, public render::GlHost {
    Q_OBJECT

public:
    explicit CanvasWidget(CanvasClient& client, QWidget* parent = nullptr);
    ~CanvasWidget() override;

    // render::GlHost
    [[nodiscard]] bool make_current() override;
    std::uint64_t context_id() const override { return context_id_; }
    std::uint32_t framebuffer() const override;
    std::pair<std::uint32_t, std::uint32_t> size_px() const override;
    float scale() const override;
    void set_swap_interval(int interval) override { swap_interval_ = interval; }

    // Asks for a frame: on the native surface while it may show, through the widget otherwise.
    void request_frame();
    // Readies the native surface out of sight at the canvas's size now, while its cost stands still on
    // no moving picture (a video about to play calls it as its poster shows). Nothing while the surface
    // shows, off X, or when it is ready at this size.
    void ready_surface();
    // Readies the surface for the frames drawn straight into its own framebuffer: `draw` draws the frame
    // there out of sight, parked or into the back buffer of the surface taking the frames (a software
    // rasteriser readies each program anew for each kind of target it draws into, a tenth of a second and
    // more).
    // Nothing unless the surface is parked or takes the frames, ready at the canvas's size.
    void ready_straight(const std::function<bool(std::uint32_t framebuffer)>& draw);
    // The window asked the window system for a new size it has not given yet: the native surface goes
    // out of sight at once (the window system would keep its picture at the old scale as the window
    // shrinks), the widget taking the frames until the surface is wanted again at the new size.
    void size_asked();
    // The native surface is on screen and takes the frames.
    bool surface_live() const;
    // Where the frames go now: through the widget, or onto the native surface (routeChanged tells each
    // change).
    FrameRoute route() const;
    // The frame being drawn goes into the native surface's own framebuffer (bound as 0), not the
    // widget's: a picture drawn there is forgotten at the swap.
    bool drawing_into_surface() const { return drawing_direct_; }
    // Frames put on the screen through the native surface, for tests and traces.
    std::uint64_t surface_frames() const { return surface_frames_; }
    // Times Qt composed the window with the canvas in it (a frame through the widget, or another widget
    // painted anew), for tests.
    std::uint64_t widget_frames() const { return widget_frames_; }
    // Frames drawn straight into the surface's own framebuffer (no copy from the widget's).
    std::uint64_t straight_frames() const { return straight_frames_; }
    // Times the widgets drawn on the surface were grabbed, for tests.
    std::uint64_t overlay_grabs() const { return overlay_grabs_; }
    // The native surface's window, for tests; none before the context is made, off X and Wayland, or
    // with the surface turned off.
    QWindow* surface_window() const;

    int swap_interval() const { return swap_interval_; }
    bool is_attached() const { return attached_; }
    // Re-reports the size when the pixel size or scale changed since the last report; the pump
    // calls it every frame, as screen moves do not always resize.
    void check_size();

Q_SIGNALS:
    // The frames' route changed: through the widget, or onto the native surface.
    void routeChanged(kz::shell::FrameRoute route);
    // A frame reached the screen, on either route: the widget's swap, or the surface's where it shows.
    // (The widget's own frameSwapped tells only the widget's.)
    void framePresented();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void report();
    void release_renderer();
    std::pair<float, float> core_point(QPointF local) const;

    void make_surface();
    void watch_siblings();
    // Whether a visible widget other than the canvas, and not drawn on the surface, lies over it.
    bool covered() const;
    // The visible widgets drawn on the surface that lie over the canvas, bottom to top.
    std::vector<QWidget*> drawn_over() const;
    // The widgets drawn on the surface, as they look now, into the pieces of `overlay_`: only the pieces of the
    // widgets changed since the last grab are painted again, the others kept as they are.
    void grab_overlay();
    // A widget drawn on the surface changed its look (`changed`), or what lies over the canvas changed (none:
    // every piece is painted again at the next grab).
    void overlay_changed(QWidget* changed = nullptr);
    // The widgets among `over` that change often stop painting in the window while the surface shows (their
    // changes are told instead: see set_drawn_on_surface).
    void quiet_often(const std::vector<QWidget*>& over);
    // A widget told a change of its look or of its mark (drawn_widget_changed).
    void drawn_changed(QWidget* widget);
    // The widget stops painting in the window after the paint under way, if it still shows over the surface
    // taking the frames then: for a fade's steps (`fading`), or as one that changes often.
    void quiet_soon(QWidget* widget, bool fading);
    // Whether the surface may show is judged again once the events under way are handled.
    void post_refresh();
    // A widget drawn on the surface that paints with a fade under way while the surface shows: each step
    // of the fade goes to the surface alone, the widget painting nothing in the window (where Qt would
    // compose the whole window again, beneath the surface, at each). It paints there again once the fade
    // ends or the widget goes, or as soon as the surface stops taking the frames.
    void follow_fade(QObject* watched);
    // The widget paints in the window again, unless it changes often and still lies over the surface taking the
    // frames (`surface_gone`: the window's own picture shows again, every widget paints there).
    void end_quiet(QWidget* widget, bool surface_gone);
    void end_quiet_fades(bool surface_gone);
    // Readies the renderer's UI layer for the frame about to be drawn, the context current: the pieces of
    // `overlay_` for a frame on the surface, none for one through the widget. False when the pieces cannot be
    // drawn.
    bool lay_overlay(bool on_surface);
    // Whether the frames may go to the surface now: attached, shown, painting, the window exposed and
    // nothing unmarked over the canvas.
    bool surface_wanted() const;
    // Runs `event` through the surface's policy and carries out the canvas's part of the step.
    void surface_step(SurfaceEvent event);
    // Starts or stops the surface as the canvas is now.
    void refresh_surface();
    void draw_on_surface();
    // Maps the native window out of sight at the canvas's size and swaps a frame into it there, making its
    // buffers and what drawing into it needs; true when it is ready at the canvas's size. What it draws
    // there is never shown.
    bool ready_parked();

    // The native window over the canvas; none off X.
    std::unique_ptr<NativeSurface> surface_;
    bool surface_draw_posted_ = false;
    bool refresh_posted_ = false;
    bool drawing_on_surface_ = false;
    bool drawing_direct_ = false;  // into the surface's own framebuffer
    bool siblings_watched_ = false;
    bool start_posted_ = false;
    std::uint64_t surface_frames_ = 0;
    std::uint64_t widget_frames_ = 0;
    std::pair<std::uint32_t, std::uint32_t> swapped_px_{0, 0};  // the widget's last frame's size, for traces
    std::uint64_t straight_frames_ = 0;
    // What the widgets drawn on the surface look like: a piece for each group of them that overlap (the
    // toolbar's band with its scrim, a toast at the bottom), premultiplied, in device pixels, with where it
    // lies on the canvas (device pixels from the top-left corner); none while none shows. Pieces do not
    // overlap, so each is drawn over the frame on its own, the area between them left alone.
    struct OverlayPiece {
        QImage image;  // RGBA8888, premultiplied
        QRect rect;
        std::vector<QPointer<QWidget>> widgets;  // painted into it, bottom to top
    };
    std::vector<OverlayPiece> overlay_;
    bool overlay_stale_ = true;     // grabbed again before the next frame on the surface
    bool overlay_all_stale_ = true;  // every piece painted again then, not only those of the widgets changed
    std::vector<QPointer<QWidget>> overlay_changed_;  // the widgets whose pieces are painted again then
    QTimer* overlay_due_ = nullptr;  // a change of a widget that changes often, drawn when no frame came for it
    bool grabbing_ = false;
    bool overlay_broken_ = false;   // the overlay cannot be drawn: what it holds covers the canvas
    std::uint64_t overlay_grabs_ = 0;
    // The grab `overlay_` holds, counted from 1, and the one the renderer's UI layer holds (0: none).
    std::uint64_t overlay_generation_ = 1;
    std::uint64_t overlay_laid_ = 0;
    std::vector<QPointer<QWidget>> quiet_;  // widgets drawn on the surface that paint nowhere else now
    QTimer* quiet_end_ = nullptr;

    CanvasClient& client_;
    bool attached_ = false;
    bool screen_watch_ = false;
    int swap_interval_ = -1;
    std::uint64_t context_id_ = 0;  // 0 while there is no context
    std::pair<std::uint32_t, std::uint32_t> last_size_{0, 0};
    float last_scale_ = 0;
};

// Whether frames may go to a native surface: under X or Wayland, unless KZ_NATIVE_SURFACE=0.
bool native_surface_allowed();

// Marks a widget that lies over the canvas (a sibling of it or of an ancestor) as drawn over the frames
// on the native surface, so its showing keeps the surface on; unmarked, it sends the frames back through
// the widget while it shows. Each change of its look is grabbed again. One that changes `often` (a video's
// bar) paints nowhere else while the surface shows: its owner tells each change of its look with
// `drawn_widget_changed` (its paints are not seen then), and a change of its mark the same way.
void set_drawn_on_surface(QWidget& widget, bool drawn, bool often = false);
// The look of a widget marked drawn on the surface changed (or its mark did): the surface shows it anew.
void drawn_widget_changed(QWidget& widget);

// The local files among dropped URLs, in order; none when any is not a local file.
std::vector<std::string> dropped_local_files(const QList<QUrl>& urls);

}  // namespace kz::shell
