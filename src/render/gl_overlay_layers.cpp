/*
 * Holds what is drawn over a frame: at most one bitmap per overlay layer, and a list of UI pieces
 * at pixel boxes. `set` uploads a layer's image and `place` computes its quad, which `relayout`
 * repeats for a new surface size. `set_ui` replaces the whole list of pieces, and `draw_ui`
 * positions each by viewport instead of by vertices. Layers are drawn with the caller's program,
 * pieces with the one linked in `create`, which also makes the index buffer that layers share and
 * so must come first.
 */
#include "render/gl_overlay_layers.h"

#include <algorithm>

#include "render/gl_shaders.h"

namespace kz::render {
namespace {

// A UI piece over its own viewport, texel for pixel, its first row at the top: premultiplied values as the
// window holds them, blended over the frame's encoded pixels as they are.
constexpr const char* kUiFragment = R"(#version 330 core
uniform sampler2D u_image;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = texture(u_image, vec2(v_uv.x, 1.0 - v_uv.y)); }
)";

// For colour not yet multiplied by alpha. Alpha has its own source factor of one: 0.5 over an
// opaque pixel gives 0.5 + 0.5 = 1, where the colour factors would give 0.25 + 0.5 = 0.75.
void blend_straight() { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }
// The colour already contains its alpha: white at half cover is stored as 0.5 and must be added as
// it is, since multiplying again would give 0.25.
void blend_premultiplied() { glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

}  // namespace

std::expected<OverlayLayers, std::string> OverlayLayers::create() {
    OverlayLayers out;
    auto ui = link_program(kFullscreenVertexShader, kUiFragment, "kz-ui");
    if (!ui) return std::unexpected(ui.error());
    out.ui_program_ = std::move(*ui);
    out.indices_ = make_quad_index_buffer();
    // A bound sampler object overrides the texture's own filtering and wrapping, so `set_ui` sets
    // neither on its textures.
    out.ui_sampler_ = make_sampler();
    const GLuint s = out.ui_sampler_.get();
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    out.empty_vao_ = make_vertex_array();
    return out;
}

// Expects the layer's anchor and size to be filled in and its vertex buffer already allocated by
// `setup_quad_vertex_array`, because glBufferSubData cannot make storage.
void OverlayLayers::place(Layer& layer, std::uint32_t surface_width, std::uint32_t surface_height) {
    layer.rect = place_overlay(layer.anchor, layer.width, layer.height, surface_width, surface_height);
    const auto vertices = overlay_quad(layer.rect, surface_width, surface_height);
    glBindBuffer(GL_ARRAY_BUFFER, layer.vbo.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// A missing or empty bitmap clears the layer. Otherwise the new layer is built completely before
// it replaces the old one, so a failed upload leaves the previous image showing.
std::expected<void, std::string> OverlayLayers::set(const OverlayAnchor& anchor,
                                                    const std::optional<OverlayBitmap>& bitmap,
                                                    std::uint32_t surface_width, std::uint32_t surface_height,
                                                    std::uint32_t max_side, float output_scale) {
    auto& slot = layers_[static_cast<std::size_t>(anchor.layer)];
    if (!bitmap || bitmap->width == 0 || bitmap->height == 0) {
        slot.reset();
        return {};
    }
    auto image = create_image_texture({bitmap->pixels, bitmap->width, bitmap->height, false},
                                      decode::ColorTransform::identity(), false, output_scale, max_side);
    if (!image) return std::unexpected(image.error());
    Layer layer;
    layer.image = std::move(*image);
    layer.anchor = anchor;
    layer.width = bitmap->width;
    layer.height = bitmap->height;
    layer.vao = make_vertex_array();
    layer.vbo = make_buffer();
    setup_quad_vertex_array(layer.vao.get(), layer.vbo.get(), indices_.get());
    place(layer, surface_width, surface_height);
    // Moving over a filled slot deletes the GL names the old layer owned, so the context must be
    // current.
    slot = std::move(layer);
    return {};
}

// All pieces are checked before GL is touched. Unlike `set`, a refusal drops the pieces shown
// before as well, so the list is either the whole new set or empty.
std::expected<void, std::string> OverlayLayers::set_ui(std::span<const UiPiece> pieces, std::uint32_t max_side) {
    const auto refuse = [&](std::string reason) -> std::expected<void, std::string> {
        ui_.clear();
        return std::unexpected(std::move(reason));
    };
    if (pieces.size() > kMostUiPieces)
        return refuse(std::to_string(pieces.size()) + " pieces, at most " + std::to_string(kMostUiPieces));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const OverlayBitmap& b = pieces[i].bitmap;
        const std::string name = "piece " + std::to_string(i) + " ";
        if (b.width == 0 || b.height == 0 || b.width > max_side || b.height > max_side)
            return refuse(name + "is " + std::to_string(b.width) + "x" + std::to_string(b.height) + ", sides 1 to " +
                          std::to_string(max_side));
        // Dividing avoids a width x height product that could overflow; the check above rules out
        // a zero width. A 10 x 4 piece needs 160 bytes: 160 / 4 / 10 is 4 and passes, 159 gives 3
        // and is refused.
        if (b.pixels.size() / 4 / b.width < b.height)
            return refuse(name + "has " + std::to_string(b.pixels.size()) + " bytes for " + std::to_string(b.width) +
                          "x" + std::to_string(b.height) + " RGBA8");
    }
    // A piece of the size the texture at its place already has is copied into it.
    std::vector<UiTexture> kept = std::move(ui_);
    // `kept` now owns the old textures; those not taken over below are deleted when it goes out of
    // scope.
    ui_.clear();
    // Without this an older error could be taken for a failure of the uploads below.
    drain_gl_errors();
    // With an unpack buffer bound, GL would read the pixel pointers as offsets into it, and a
    // leftover row length would skew the rows.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);  // rows of whole 4-byte pixels
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const UiPiece& piece = pieces[i];
        const auto w = static_cast<GLsizei>(piece.bitmap.width), h = static_cast<GLsizei>(piece.bitmap.height);
        UiTexture entry;
        // Matching is by position only: two pieces of different sizes that swap places both get
        // new textures.
        if (i < kept.size() && kept[i].box.width == w && kept[i].box.height == h) {
            entry.texture = std::move(kept[i].texture);
            glBindTexture(GL_TEXTURE_2D, entry.texture.get());
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, piece.bitmap.pixels.data());
        } else {
            entry.texture = make_texture();
            glBindTexture(GL_TEXTURE_2D, entry.texture.get());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, piece.bitmap.pixels.data());
        }
        // The box keeps its top measured downwards from the surface's top; `draw_ui` turns it
        // over.
        entry.box = {piece.left, piece.top, w, h};
        ui_.push_back(std::move(entry));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() == GL_OUT_OF_MEMORY) return refuse("no memory for the pieces' textures");
    return {};
}

// Only rectangles and quads are recomputed, the images stay uploaded. UI pieces need nothing here,
// as `draw_ui` takes the surface height at each draw.
void OverlayLayers::relayout(std::uint32_t surface_width, std::uint32_t surface_height) {
    // The info line keeps its quad until it is set again: its owner re-renders it for the new width.
    for (auto& layer : layers_)
        if (layer && layer->anchor.layer != OverlayLayer::InfoLine) place(*layer, surface_width, surface_height);
}

// Layers are drawn in slot order, so a later slot covers an earlier one. No viewport is set here:
// the caller's must fit the surface the quads were placed for. Blending is still on at return.
void OverlayLayers::draw(GLuint overlay_program) const {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(overlay_program);
    for (const auto& layer : layers_) {
        if (!layer) continue;
        if (layer->anchor.layer == OverlayLayer::Subtitle)
            blend_premultiplied();
        else
            blend_straight();
        glBindTexture(GL_TEXTURE_2D, layer->image.texture.get());
        // Each image brings its own colour block, so it is bound anew with each texture.
        glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, layer->image.color.get());
        glBindVertexArray(layer->vao.get());
        // The null pointer is an offset of 0 into the index buffer that the vertex array recorded
        // at setup.
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// On a surface 1080 high, a piece with top 10 and height 50 gets its viewport at 1080 - 10 - 50 =
// 1020. The sum is done in signed 64 bits because a piece reaching below the surface gives a
// negative origin, which unsigned arithmetic would wrap. The viewport stays at the last piece's
// box, so later drawing must set its own.
void OverlayLayers::draw_ui(std::uint32_t surface_height) const {
    if (ui_.empty()) return;
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    blend_premultiplied();
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(ui_program_.get());
    glBindSampler(0, ui_sampler_.get());
    glBindVertexArray(empty_vao_.get());
    for (const UiTexture& piece : ui_) {
        glBindTexture(GL_TEXTURE_2D, piece.texture.get());
        // GL's rows go up from the bottom.
        glViewport(static_cast<GLint>(piece.box.left),
                   static_cast<GLint>(static_cast<std::int64_t>(surface_height) - piece.box.top - piece.box.height),
                   static_cast<GLsizei>(piece.box.width), static_cast<GLsizei>(piece.box.height));
        // The triangle is clipped to the viewport, which confines it to the piece's box.
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glDisable(GL_BLEND);
    // Left bound, the sampler would force nearest filtering on whatever is drawn from unit 0 next.
    glBindSampler(0, 0);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

// Boxes come in the order given to `set_ui`, and there are none after a refusal.
std::vector<PixelBox> OverlayLayers::ui_boxes() const {
    std::vector<PixelBox> boxes;
    for (const UiTexture& piece : ui_) boxes.push_back(piece.box);
    return boxes;
}

// Gives the rectangle of the last placement, or none for an empty slot. For the info line that may
// be from before the latest `relayout`.
std::optional<OverlayRect> OverlayLayers::rect(OverlayLayer layer) const {
    const auto& slot = layers_[static_cast<std::size_t>(layer)];
    if (!slot) return std::nullopt;
    return slot->rect;
}

}  // namespace kz::render
