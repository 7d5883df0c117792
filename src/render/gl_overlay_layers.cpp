#include "render/gl_overlay_layers.h"

#include <algorithm>

#include "render/gl_shaders.h"

namespace kz::render {
namespace {

// A texture the UI layer drew itself, already premultiplied and in the scene's light: only the
// output scale applies.
constexpr const char* kUiFragmentBody = R"(
uniform sampler2D u_image;
in vec2 v_uv;
out vec4 o_color;
void main() {
    vec4 s = texture(u_image, v_uv);
    o_color = vec4(s.rgb * xf.scale.x, s.a);
}
)";

void blend_straight() { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }
void blend_premultiplied() { glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

}  // namespace

std::expected<OverlayLayers, std::string> OverlayLayers::create() {
    OverlayLayers out;
    auto ui = link_program(kFullscreenVertexShader,
                           std::string("#version 330 core\n") + kColorXfShaderBlock + kUiFragmentBody, "kz-ui");
    if (!ui) return std::unexpected(ui.error());
    out.ui_program_ = std::move(*ui);
    out.indices_ = make_quad_index_buffer();
    out.ui_sampler_ = make_sampler();
    const GLuint s = out.ui_sampler_.get();
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    out.empty_vao_ = make_vertex_array();
    return out;
}

void OverlayLayers::place(Layer& layer, std::uint32_t surface_width, std::uint32_t surface_height) {
    layer.rect = place_overlay(layer.anchor, layer.width, layer.height, surface_width, surface_height);
    const auto vertices = overlay_quad(layer.rect, surface_width, surface_height);
    glBindBuffer(GL_ARRAY_BUFFER, layer.vbo.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices, vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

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
    slot = std::move(layer);
    return {};
}

std::expected<void, std::string> OverlayLayers::set_ui(std::optional<GpuTexture> texture, float output_scale) {
    ui_texture_ = 0;
    ui_color_.reset();
    if (!texture) return {};
    if (texture->gl_name == 0 || glIsTexture(texture->gl_name) != GL_TRUE)
        return std::unexpected("GL name " + std::to_string(texture->gl_name) + " is not a texture of this context");
    const ColorXf uniform = color_uniform(decode::ColorTransform::identity(), kModeSrgb, output_scale);
    ui_color_ = make_color_uniform(uniform);
    ui_texture_ = texture->gl_name;
    return {};
}

void OverlayLayers::relayout(std::uint32_t surface_width, std::uint32_t surface_height) {
    // The info line keeps its quad until it is set again: its owner re-renders it for the new width.
    for (auto& layer : layers_)
        if (layer && layer->anchor.layer != OverlayLayer::InfoLine) place(*layer, surface_width, surface_height);
}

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
        glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, layer->image.color.get());
        glBindVertexArray(layer->vao.get());
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    }
    if (ui_texture_ != 0) {
        blend_premultiplied();
        glUseProgram(ui_program_.get());
        glBindTexture(GL_TEXTURE_2D, ui_texture_);
        glBindSampler(0, ui_sampler_.get());
        glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, ui_color_.get());
        glBindVertexArray(empty_vao_.get());
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindSampler(0, 0);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

std::optional<OverlayRect> OverlayLayers::rect(OverlayLayer layer) const {
    const auto& slot = layers_[static_cast<std::size_t>(layer)];
    if (!slot) return std::nullopt;
    return slot->rect;
}

}  // namespace kz::render
