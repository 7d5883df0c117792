/*
 * Decodes 8-bit sRGB texels by table: the GLSL rounds a normalised value back to its byte and
 * indexes a uniform array, which set_srgb_table fills for one program at a time.
 */
#include "render/gl_srgb_table.h"

#include <array>
#include <cmath>

namespace kz::render {

const char* const kSrgbTableShader = R"(
uniform float u_s2l[256];
float s2l8(float x) { return u_s2l[clamp(int(x * 255.0 + 0.5), 0, 255)]; }
vec3 s2l8(vec3 c) { return vec3(s2l8(c.r), s2l8(c.g), s2l8(c.b)); }
)";

void set_srgb_table(GLuint program) {
    // Computed on the first call and shared by later ones.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int k = 0; k < 256; ++k) {
            const double v = k / 255.0;
            t[k] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    glUseProgram(program);
    glUniform1fv(glGetUniformLocation(program, "u_s2l"), 256, table.data());
}

}  // namespace kz::render
