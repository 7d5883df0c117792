#pragma once
// Decoding 8-bit sRGB values by table. Shaders that decode many texels of an RGBA8 texture (mip levels,
// the horizontal pass of a fit derivation) would otherwise spend most of their time in pow, which a
// software rasteriser pays in full for every tap; an 8-bit texel can only hold 256 values.
// Include after render/gl_api.h.

#include "render/gl_api.h"

namespace kz::render {

// GLSL (no #version line): `uniform float u_s2l[256]` and `vec3 s2l8(vec3 c)`, which decodes values
// read from an 8-bit texture.
extern const char* const kSrgbTableShader;

// Fills u_s2l of a linked program with the sRGB decode of k / 255 (the program is left in use).
void set_srgb_table(GLuint program);

}  // namespace kz::render
