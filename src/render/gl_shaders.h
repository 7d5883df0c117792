#pragma once
// The renderer's GLSL programs. Include after epoxy/gl.h.

#include <epoxy/gl.h>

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

}  // namespace kz::render
