#pragma once
// The layers over the picture: the HUD's bitmaps drawn on the CPU, each at its own anchor, blended in the
// scene's linear light; and the UI layer, pieces of the window's own look (a toolbar, a toast) each at its
// place, drawn over the finished frame as the window system would compose them. Each layer is set,
// replaced or removed on its own and survives image changes; all but the info line and the UI pieces
// follow the surface when it is resized (the pieces' owner places them anew).
// Include after render/gl_api.h.

#include "render/gl_api.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
    // The UI layer's pieces (render::UiPiece), copied into textures of their own; none removes the layer.
    // A piece whose pixels do not fill it, or larger than `max_side` on a side, or more than kMostUiPieces
    // of them, is refused with a reason and the layer removed: what it would show is not the window's now.
    [[nodiscard]] std::expected<void, std::string> set_ui(std::span<const UiPiece> pieces, std::uint32_t max_side);
    static constexpr std::size_t kMostUiPieces = 16;
    // Places every layer but the info line again for a new surface size.
    void relayout(std::uint32_t surface_width, std::uint32_t surface_height);

    // Blends the HUD's layers, in order, into the framebuffer and viewport already bound (the scene
    // texture). Leaves blending on and the vertex array, texture, sampler and program unbound.
    void draw(GLuint overlay_program) const;
    // Blends the UI pieces, premultiplied, each over its own box of the framebuffer bound (the host's, the
    // frame finished in it), `surface_height` rows high. Leaves blending off, the viewport changed and the
    // vertex array, texture, sampler and program unbound.
    void draw_ui(std::uint32_t surface_height) const;

    // Diagnostics: where a layer was last placed, none when absent.
    std::optional<OverlayRect> rect(OverlayLayer layer) const;
    bool has_ui() const { return !ui_.empty(); }
    // Where each UI piece lies, in surface pixels from the top-left corner (partly off the surface, maybe).
    std::vector<PixelBox> ui_boxes() const;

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
    struct UiTexture {
        GlTexture texture;
        PixelBox box;  // where it lies; its size is the texture's
    };
    std::vector<UiTexture> ui_;
    GlProgram ui_program_;
    GlSampler ui_sampler_;  // nearest: a texel for each pixel
    GlVertexArray empty_vao_;
};

}  // namespace kz::render
