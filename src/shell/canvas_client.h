#pragma once
// What the canvas asks of whoever owns the core's renderer (the core model; a bare renderer in
// tests): the GL host at the first initializeGL, size reports, one render per frame on either road
// (the widget's paintGL, or a frame drawn straight into the native surface), a draw of the last frame
// again while the surface is readied out of sight, the pieces of the window laid over the frames on the
// surface, detach before the context goes, and the pointer,
// wheel, pinch and drop input in pixels from the top-left corner. Free of Qt's GL headers, so code
// that includes render/gl_api.h first can implement it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <QPoint>

#include "render/gl_host.h"
#include "render/renderer.h"

namespace kz::shell {

class CanvasClient {
public:
    virtual ~CanvasClient() = default;
    // The context exists and is current: make the renderer for `host`.
    virtual void attach(render::GlHost& host, std::uint32_t width_px, std::uint32_t height_px, float scale) = 0;
    virtual void resized(std::uint32_t width_px, std::uint32_t height_px, float scale) = 0;
    // Draw one frame into the host's framebuffer (bound and current).
    virtual void render() = 0;
    // Draw the frame last drawn once more into the host's framebuffer (bound and current), out of sight,
    // so that what drawing into that kind of target needs is made before a frame on screen waits for it:
    // nothing else changes, no frame is taken or counted. False, with nothing drawn, when that frame is
    // not the client's alone to draw again (a player's).
    virtual bool draw_again() { return false; }
    // The pieces of the window drawn over each frame on the native surface (the renderer's UI layer,
    // render::Renderer::set_ui_overlay), with the context current; none clears them. False when they cannot
    // be drawn there: what lies over the canvas then goes through the widget.
    virtual bool set_surface_overlay(std::span<const render::UiPiece> pieces) { return pieces.empty(); }
    // Drop the renderer now; the context is current when it still exists.
    virtual void detach() = 0;

    virtual void pointer_moved(float, float) {}
    virtual void mouse_left(bool) {}
    // `ctrl`: Control was down during this wheel event (the event's own modifiers, not the last key's).
    virtual void scroll_pixels(float, float, bool /*ctrl*/) {}
    virtual void scroll_lines(float, float, bool /*ctrl*/) {}
    virtual void pinch(float) {}
    virtual void double_click() {}
    virtual void context_menu(QPoint) {}  // global position, after pointer_moved to it
    virtual void open_paths(const std::vector<std::string>&) {}
};

}  // namespace kz::shell
