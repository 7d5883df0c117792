#pragma once
// The renderer's GLSL programs. Include after render/gl_api.h.

#include "render/gl_api.h"

#include <expected>
#include <string>

#include "render/gl_objects.h"

namespace kz::render {

// Uniform block binding points shared by every program.
inline constexpr GLuint kColorXfBinding = 0;

// One linked program with its uniforms already pointed at texture unit 0 and kColorXfBinding.
struct ScenePrograms {
    GlProgram scene;            // image quad into the scene texture, colour transform applied
    GlProgram overlay;          // HUD bitmaps into the scene texture, sRGB decode only
    GlProgram present;          // scene texture to the host's framebuffer: tone map and encode
    GLint present_params = -1;  // vec4 location in `present`
};

std::expected<ScenePrograms, std::string> build_scene_programs();

// Shared sources for the renderer's other programs. The quad vertex shader passes clip-space
// positions (location 0) and texture coordinates (location 1) through as `v_uv`; the full-target one
// draws one triangle from gl_VertexID, with `v_uv` upright for textures rendered into; the ColorXf
// block (no #version line) declares `xf`, s2l, s2l3 and eotf.
extern const char* const kQuadVertexShader;
extern const char* const kFullscreenVertexShader;
extern const char* const kColorXfShaderBlock;

// Compiles and links one program, pointing `u_image`/`u_scene` at unit 0 and the ColorXf block at
// kColorXfBinding; the reason when it fails.
std::expected<GlProgram, std::string> link_program(const std::string& vertex, const std::string& fragment,
                                                   const char* name);

}  // namespace kz::render
