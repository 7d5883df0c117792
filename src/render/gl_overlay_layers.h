#pragma once
// The HUD's layers over the scene: bitmaps drawn by the HUD on the CPU, each at its own anchor, and a
// full-surface texture that a UI layer draws itself. Each layer is set, replaced or removed on its
// own and survives image changes; all but the info line follow the surface when it is resized.
// Include after render/gl_api.h.

#include "render/gl_api.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "render/gl_objects.h"
#include "render/image_texture.h"
#include "render/overlay_placement.h"
#include "render/renderer.h"

namespace kz::render {

class OverlayLayers {
public:
    // Builds the UI program, the shared index buffer and the UI layer's sampler; needs a current
    // context.
    [[nodiscard]] static std::expected<OverlayLayers, std::string> create();

    // Replaces a layer with a straight-alpha (premultiplied for the subtitle) RGBA8 bitmap at its
    // anchor, or removes it when there is no bitmap or the bitmap is empty. A bitmap whose pixels do
    // not fill it is refused with a reason and the layer is left as it was.
    [[nodiscard]] std::expected<void, std::string> set(const OverlayAnchor& anchor,
                                                       const std::optional<OverlayBitmap>& bitmap,
                                                       std::uint32_t surface_width, std::uint32_t surface_height,
                                                       std::uint32_t max_side, float output_scale);
    // The full-surface UI layer: a texture of the same context holding premultiplied pixels, drawn
    // with its rows as GL renders them (row 0 at the bottom). Not owned. None removes it; a name
    // that is not a texture is refused and removes it.
    [[nodiscard]] std::expected<void, std::string> set_ui(std::optional<GpuTexture> texture, float output_scale);
    // Places every layer but the info line again for a new surface size.
    void relayout(std::uint32_t surface_width, std::uint32_t surface_height);

    // Blends the present layers, in order, into the framebuffer and viewport already bound. Leaves
    // blending on and the vertex array, texture, sampler and program unbound.
    void draw(GLuint overlay_program) const;

    // Diagnostics: where a layer was last placed, none when absent.
    std::optional<OverlayRect> rect(OverlayLayer layer) const;
    bool has_ui() const { return ui_texture_ != 0; }
    // Whether no layer is present: the frame is the image on its letterbox alone.
    bool empty() const {
        for (const auto& layer : layers_)
            if (layer) return false;
        return !has_ui();
    }

private:
    struct Layer {
        ImageTexture image;
        GlVertexArray vao;
        GlBuffer vbo;  // four vertices, 64 bytes
        OverlayAnchor anchor;
        OverlayRect rect;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    void place(Layer& layer, std::uint32_t surface_width, std::uint32_t surface_height);

    std::array<std::optional<Layer>, kOverlayLayerCount> layers_;
    GlBuffer indices_;  // 0, 1, 2, 0, 2, 3
    GlProgram ui_program_;
    GlSampler ui_sampler_;
    GlBuffer ui_color_;
    GLuint ui_texture_ = 0;  // the caller's
    GlVertexArray empty_vao_;
};

}  // namespace kz::render
