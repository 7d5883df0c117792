#pragma once
// The renderer's GLSL programs. Include after render/gl_api.h.

#include "render/gl_api.h"

#include <array>
#include <expected>
#include <string>

#include "render/gl_objects.h"

namespace kz::render {

// Uniform block binding points shared by every program.
inline constexpr GLuint kColorXfBinding = 0;
inline constexpr GLuint kQuadUvBinding = 1;

// The QuadUv block (std140): where the image quad lies and how its texture coordinates run, for
// kQuadUvShaderBlock's quad_uv(). Pixels count from the target's top-left corner.
struct QuadUv {
    float origin[4];  // xy: the coordinate at the quad's top-left corner; zw: that corner
    float steps[4];   // xy: the coordinate's change a pixel to the right; zw: a pixel down
    float target[4];  // xy: the target's width and height
};

// What a one-pass program takes besides the image.
struct DirectValues {
    std::array<float, 4> params{1, 0, 0, 0};  // x: white point of the SDR tone map
    std::array<float, 3> letterbox{};         // linear light
};

// A one-pass program and where its uniforms are.
struct DirectProgram {
    GlProgram program;
    GLint params_at = -1;     // vec4 u_direct
    GLint letterbox_at = -1;  // vec3 u_letterbox
    // Puts the program in use with these values.
    void use(const DirectValues& values) const;
};

// One linked program with its uniforms already pointed at texture unit 0 and kColorXfBinding.
struct ScenePrograms {
    GlProgram scene;            // image quad into the scene texture, colour transform applied
    GlProgram overlay;          // HUD bitmaps into the scene texture, sRGB decode only
    GlProgram present;          // scene texture to the host's framebuffer: tone map and encode
    GLint present_params = -1;  // vec4 location in `present`
    // The host's own pixels, copied out into an RGBA8 texture of the target's size, back into the scene
    // texture each on its own texel, decoded to linear light: what a picture drawn straight into the
    // host's framebuffer gives the layers blended over it.
    GlProgram backdrop;
    // The image quad straight into the host's framebuffer: colour transform, blend over the
    // letterbox, tone map and encode in one pass, for frames with nothing over the image; and the
    // same for sRGB images under a white of 1, whose opaque texels are the pixels (see
    // kSrgbPassthrough).
    DirectProgram direct;
    DirectProgram direct_srgb;
    DirectProgram direct_opaque;  // direct_srgb for textures whose every texel is opaque
};

[[nodiscard]] std::expected<ScenePrograms, std::string> build_scene_programs();

// Shared sources for the renderer's other programs. The quad vertex shader passes clip-space
// positions (location 0) and texture coordinates (location 1) through as `v_uv`; the full-target one
// draws one triangle from gl_VertexID, with `v_uv` upright for textures rendered into; the ColorXf
// block (no #version line) declares `xf`, s2l, s2l3 and eotf.
//
// A scene fragment shader ends in `emit(linear rgb, alpha)` and is given one of two outputs, placed
// before it: kSceneOutput writes the scene texture (the blend over the letterbox is GL's); kDirectOutput
// (uniforms u_direct and u_letterbox) blends over the letterbox, tone-maps and encodes into the 8-bit
// framebuffer as the present pass would, with nothing to blend in the framebuffer.
//
// A body may test KZ_SRGB_PASSTHROUGH (kSrgbPassthrough): the program then serves only texels on
// the sRGB curve, under a white of 1 and an output scale of 1, where decoding to linear light and
// encoding again cancel, and may write an opaque texel as it is. The software rasteriser runs every
// branch of a shader for every pixel, so the curves cost even where they cancel.
extern const char* const kSrgbPassthrough;
extern const char* const kQuadVertexShader;
extern const char* const kSceneOutput;
extern const char* const kDirectOutput;
extern const char* const kFullscreenVertexShader;
extern const char* const kColorXfShaderBlock;
// The QuadUv block and `vec2 quad_uv()`, for programs with kQuadVertexShader: the image quad's texture
// coordinate at this pixel's centre, worked out from the centre's place in the target rather than
// interpolated across the quad. The two differ in the last bits, and a software rasteriser's
// interpolation differs between a window's own framebuffer (its rows stored top down) and a texture:
// a sample on the edge of one of the filter's weight steps rounds one way in one and the other way in
// the other, a level apart. Worked out from the centre, every target gets the same coordinates to the
// bit, and the same pixels. (gl_FragCoord is not used: it has been seen upside down after a switch
// between the two kinds of target.)
extern const char* const kQuadUvShaderBlock;

// Links a one-pass program from the ColorXf and QuadUv blocks, kDirectOutput and a scene fragment body, with
// kSrgbPassthrough defined when `srgb_passthrough`, and KZ_OPAQUE_TEXELS after it when `opaque`.
[[nodiscard]] std::expected<DirectProgram, std::string> link_direct_program(const char* body, bool srgb_passthrough,
                                                                            const char* name, bool opaque = false);

// Compiles and links one program, pointing `u_image`/`u_scene` at unit 0, the ColorXf block at
// kColorXfBinding and the QuadUv block at kQuadUvBinding; the reason when it fails.
[[nodiscard]] std::expected<GlProgram, std::string> link_program(const std::string& vertex, const std::string& fragment,
                                                                 const char* name);

}  // namespace kz::render
