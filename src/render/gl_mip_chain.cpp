/*
 * Draws every mip level from the one above it with a three-vertex draw into a framebuffer, one
 * fragment source serving both pixel kinds. `create` links that source twice, with and without the
 * sRGB conversions; `generate` walks the chain from level 1 and hands each level to
 * `generate_rows`, which can also draw just a band of rows. Each step narrows the texture's
 * visible levels to its source, and they stay narrowed until `finish` widens them, so a chain made
 * in steps needs that last call.
 */
#include "render/gl_mip_chain.h"

#include <algorithm>

#include "render/gl_shaders.h"
#include "render/gl_srgb_table.h"

namespace kz::render {
namespace {

// Output texel (x, y) of level L reads texels (2x + dx, 2y + dy) of level L - 1, each coordinate
// clamped to that level (odd sizes repeat their last row or column). The source level is the
// texture's only visible one while the pass runs, so lod 0 is level L - 1.
constexpr const char* kMipFragment = R"(
uniform sampler2D u_src;
out vec4 o_color;

float l2s(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

void main() {
    ivec2 size = textureSize(u_src, 0);
    ivec2 base = ivec2(gl_FragCoord.xy) * 2;
    vec3 colour = vec3(0.0);
    float alpha = 0.0;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            vec4 t = texelFetch(u_src, min(base + ivec2(dx, dy), size - 1), 0);
#ifdef SRGB
            vec3 c = s2l8(t.rgb);
#else
            vec3 c = t.rgb;
#endif
            colour += c * t.a;
            alpha += t.a;
        }
    }
    colour = alpha > 0.0 ? colour / alpha : vec3(0.0);
#ifdef SRGB
    colour = vec3(l2s(colour.r), l2s(colour.g), l2s(colour.b));
#endif
    o_color = vec4(colour, alpha / 4.0);
}
)";

[[nodiscard]] std::expected<GlProgram, std::string> mip_program(bool srgb, const char* name) {
    // GLSL wants `#version` ahead of everything else, so the switch is added after it and the
    // shared shader text carries no version line.
    std::string fragment = "#version 330 core\n";
    if (srgb) fragment += "#define SRGB 1\n";
    auto program = link_program(kFullscreenVertexShader, fragment + kSrgbTableShader + kMipFragment, name);
    if (!program) return program;
    set_srgb_table(program->get());
    // glUniform1i writes to the program in use, so this counts on `set_srgb_table` leaving the
    // program bound.
    glUniform1i(glGetUniformLocation(program->get(), "u_src"), 0);
    glUseProgram(0);
    return program;
}

}  // namespace

// Only these three bindings are kept. Blending, scissor, colour mask, program and texture bindings
// that a pass changes are not put back.
SavedTargets::SavedTargets() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
}

SavedTargets::~SavedTargets() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

std::expected<MipChain, std::string> MipChain::create() {
    MipChain out;
    auto srgb = mip_program(true, "mipgen fs_srgb");
    if (!srgb) return std::unexpected(srgb.error());
    auto linear = mip_program(false, "mipgen fs_linear");
    if (!linear) return std::unexpected(linear.error());
    out.srgb_ = std::move(*srgb);
    out.linear_ = std::move(*linear);
    out.fbo_ = make_framebuffer();
    // The pass has no vertex attributes, but a core profile draws nothing without a vertex array
    // bound.
    out.vao_ = make_vertex_array();
    return out;
}

void MipChain::generate(GLuint texture, bool is_float, std::uint32_t width, std::uint32_t height,
                        std::uint32_t levels) const {
    // With a single level there is nothing to fill, and the texture's parameters stay as they
    // were.
    if (levels < 2) return;
    // Levels go in rising order because each reads the finished one before it. A 5 x 3 texture
    // with 3 levels gets 2 x 1, then 1 x 1: 3 >> 2 is 0, which the maximum lifts to 1.
    for (std::uint32_t level = 1; level < levels; ++level)
        generate_rows(texture, is_float, width, height, level, 0, std::max(height >> level, 1u));
    finish(texture, levels);
}

void MipChain::generate_rows(GLuint texture, bool is_float, std::uint32_t width, std::uint32_t height,
                             std::uint32_t level, std::uint32_t first, std::uint32_t last) const {
    const std::uint32_t level_width = std::max(width >> level, 1u);
    const std::uint32_t level_height = std::max(height >> level, 1u);
    last = std::min(last, level_height);
    // Level 0 has no source, and `level - 1` would wrap. Empty ranges also leave here, before any
    // GL state is touched.
    if (level == 0 || first >= last) return;
    // Lives to the end of the function, so the caller's framebuffers come back only after the
    // detach below, which needs `fbo_` still bound.
    const SavedTargets saved;
    // Blending left on by an overlay draw would mix the result with the level's old contents.
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_.get());
    glUseProgram(is_float ? linear_.get() : srgb_.get());
    glBindVertexArray(vao_.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Only level - 1 is visible to the sampler, so writing `level` is no feedback loop.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(level - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(level - 1));
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, static_cast<GLint>(level));
    glViewport(0, 0, static_cast<GLsizei>(level_width), static_cast<GLsizei>(level_height));
    // The whole level stays the viewport (the shader finds its source texels from the fragment's
    // position); the scissor keeps the draw to the rows of this step.
    const bool whole = first == 0 && last == level_height;
    // For a level 100 rows high, [0, 100) draws unscissored, while [32, 64) sets a scissor at row
    // 32 with height 32.
    if (whole) {
        glDisable(GL_SCISSOR_TEST);
    } else {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, static_cast<GLint>(first), static_cast<GLsizei>(level_width), static_cast<GLsizei>(last - first));
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_SCISSOR_TEST);
    // A texture still attached to an unbound framebuffer would keep its memory after its name is
    // deleted.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
}

// Needs `levels` of at least 1, since the last visible level is `levels - 1`. It leaves texture
// unit bindings empty for the active unit.
void MipChain::finish(GLuint texture, std::uint32_t levels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace kz::render
