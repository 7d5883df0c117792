#pragma once
// A canvas client that owns a GlRenderer and nothing else: it shows one RGBA8 image (the renderer's
// test pattern when none is given) and follows the canvas's size. The window tests drive the real
// renderer through the real canvas with it; the viewer itself uses the core model.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/gl_renderer.h"
#include "shell/canvas_client.h"

namespace kz::shell {

class RendererCanvasClient : public CanvasClient {
public:
    // Shows the renderer's test pattern.
    RendererCanvasClient();
    // Shows `rgba` (width x height x 4 bytes, sRGB) on a letterbox of the given colour.
    RendererCanvasClient(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                         std::array<std::uint8_t, 3> letterbox);

    void attach(render::GlHost& host, std::uint32_t width_px, std::uint32_t height_px, float scale) override;
    void resized(std::uint32_t width_px, std::uint32_t height_px, float scale) override;
    void render() override;
    bool set_surface_overlay(std::span<const render::UiPiece> pieces) override;
    void detach() override;

    render::GlRenderer* renderer() const { return renderer_.get(); }
    const std::string& error() const { return error_; }
    int attaches() const { return attaches_; }
    int detaches() const { return detaches_; }
    int frames() const { return frames_; }
    // Whether the host's context was current when the renderer was dropped.
    bool detached_with_context() const { return detached_with_context_; }
    std::pair<std::uint32_t, std::uint32_t> last_size() const { return last_size_; }

private:
    std::vector<std::uint8_t> rgba_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::array<std::uint8_t, 3> letterbox_{10, 10, 12};
    render::GlHost* host_ = nullptr;
    std::unique_ptr<render::GlRenderer> renderer_;
    std::string error_;
    int attaches_ = 0;
    int detaches_ = 0;
    int frames_ = 0;
    bool detached_with_context_ = false;
    std::pair<std::uint32_t, std::uint32_t> last_size_{0, 0};
};

}  // namespace kz::shell
