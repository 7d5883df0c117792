/*
 * Drives a GlRenderer through the canvas's life: attach creates it, resized and render use it,
 * detach destroys it. If creation fails the renderer stays null, the reason is kept in the error
 * text, and the later calls do no drawing. Counters and the last size are updated along the way so
 * that a caller can check what the canvas did.
 */
#include "shell/renderer_canvas_client.h"

#include <cstdio>

// Our GL header first: it declares the functions, and Qt's GL headers then add nothing.
#include "render/image_texture.h"

#include <QOpenGLContext>

namespace kz::shell {

RendererCanvasClient::RendererCanvasClient() : rgba_(render::test_pattern(640, 400)), width_(640), height_(400) {}

RendererCanvasClient::RendererCanvasClient(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                           std::array<std::uint8_t, 3> letterbox)
    : rgba_(std::move(rgba)), width_(width), height_(height), letterbox_(letterbox) {}

void RendererCanvasClient::attach(render::GlHost& host, std::uint32_t width_px, std::uint32_t height_px, float) {
    ++attaches_;
    host_ = &host;
    last_size_ = {width_px, height_px};
    auto created = render::GlRenderer::create(host, {rgba_, width_, height_, {}, 1.0f, false});
    if (!created) {
        error_ = created.error();
        std::fprintf(stderr, "vorla: the canvas cannot draw: %s\n", error_.c_str());
        return;
    }
    renderer_ = std::move(*created);
    renderer_->set_letterbox(letterbox_[0], letterbox_[1], letterbox_[2]);
}

void RendererCanvasClient::resized(std::uint32_t width_px, std::uint32_t height_px, float) {
    last_size_ = {width_px, height_px};
    // The size is recorded even when there is nothing to resize; the renderer itself is touched
    // only with the host's context current.
    if (renderer_ && host_ && host_->make_current()) renderer_->resize(width_px, height_px);
}

void RendererCanvasClient::render() {
    if (!renderer_) return;
    auto drawn = renderer_->render();
    // Both the call's success and its true answer are needed for a frame to count.
    if (drawn && *drawn) ++frames_;
    renderer_->poll();
}

bool RendererCanvasClient::set_surface_overlay(std::span<const render::UiPiece> pieces) {
    // With no renderer an empty overlay counts as set, while one with pieces is refused.
    if (!renderer_) return pieces.empty();
    return renderer_->set_ui_overlay(pieces);
}

void RendererCanvasClient::detach() {
    ++detaches_;
    // Must be read before the reset, to describe the moment the renderer is destroyed.
    detached_with_context_ = QOpenGLContext::currentContext() != nullptr;
    renderer_.reset();
    host_ = nullptr;
}

}  // namespace kz::shell
