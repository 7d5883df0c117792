/*
 * Assembles GLSL source from shared string pieces and links it into the renderer's GL programs. An
 * image takes one of two routes: the scene program writes linear light, which the present program
 * later tone maps and encodes, or a direct program goes from texel to encoded output in one pass.
 * Both routes share the same fragment body and differ in the emit() pasted before it. link_program
 * compiles and links a pair of stages and fixes the sampler unit and block bindings, and
 * build_scene_programs returns the whole set or the first error. A GL context must be current, and
 * a successful link leaves no program bound.
 */
#include "render/gl_shaders.h"

#include <vector>

#include "render/gl_srgb_table.h"

namespace kz::render {

// The image quad and HUD quads: positions already in clip space.
const char* const kQuadVertexShader = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
out vec2 v_ndc;
void main() {
    v_uv = a_uv;
    v_ndc = a_pos;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

// One triangle that covers the target, from the vertex index alone. Texture rows count from the
// bottom in GL, so the texture coordinate's v is flipped to read the scene texture upright.
const char* const kFullscreenVertexShader = R"(#version 330 core
out vec2 v_uv;
void main() {
    int i = gl_VertexID;
    vec2 uv = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, 0.0, 1.0);
    v_uv = vec2(uv.x, 1.0 - uv.y);
}
)";

// Shared by the image and overlay programs, and pasted before their bodies because GLSL needs a
// function declared before its use. The block holds only vec4 members, so std140 adds no padding;
// the buffer filled on the CPU must keep this order. Full signal shows the scaling: pq(1.0) gives
// 10000 / 203, about 49.3 times SDR white, and hlg(1.0) gives 1000 / 203, about 4.9.
const char* const kColorXfShaderBlock = R"(
layout(std140) uniform ColorXf {
    vec4 r0;
    vec4 r1;
    vec4 r2;
    vec4 p0;     // g, a, b, c
    vec4 p1;     // d, e, f, shader mode code
    vec4 scale;  // x: output scale
    vec4 range;
} xf;

float s2l(float x) {
    return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
}
vec3 s2l3(vec3 c) { return vec3(s2l(c.r), s2l(c.g), s2l(c.b)); }

// The HDR signals to display light relative to SDR white (203 cd/m²): PQ, and HLG with the system gamma
// of a 1000 cd/m² display per channel, as the decoder's tables do.
float pq(float x) {
    const float m1 = 2610.0 / 16384.0;
    const float m2 = 2523.0 / 4096.0 * 128.0;
    const float c1 = 3424.0 / 4096.0;
    const float c2 = 2413.0 / 4096.0 * 32.0;
    const float c3 = 2392.0 / 4096.0 * 32.0;
    float p = pow(clamp(x, 0.0, 1.0), 1.0 / m2);
    float num = max(p - c1, 0.0);
    float den = c2 - c3 * p;
    return den <= 0.0 ? 0.0 : pow(num / den, 1.0 / m1) * 10000.0 / 203.0;
}

float hlg(float x) {
    const float a = 0.17883277;
    const float b = 0.28466892;
    const float c = 0.5599107;
    float e = clamp(x, 0.0, 1.0);
    float s = e <= 0.5 ? e * e / 3.0 : (exp((e - c) / a) + b) / 12.0;
    return 1000.0 * pow(max(s, 0.0), 1.2) / 203.0;
}

// Parametric transfer: c*x + f below d, else (a*x + b)^g + e. A negative base has no power; it
// counts as 0 rather than turning the pixel into garbage.
float eotf(float x) {
    if (x < xf.p1.x) return xf.p0.w * x + xf.p1.z;
    return pow(max(xf.p0.y * x + xf.p0.z, 0.0), xf.p0.x) + xf.p1.y;
}
)";

// Maps a target pixel to texture coordinates: origin.xy is the coordinate at pixel position
// origin.zw, and steps holds the change per pixel across (xy) and down (zw). On a target 100 wide,
// v_ndc.x = -0.97 gives 0.03 * 0.5 * 100 = 1.5, floored to 1 and put back at the centre, 1.5. The
// vertex stage must write v_ndc.
const char* const kQuadUvShaderBlock = R"(
layout(std140) uniform QuadUv {
    vec4 origin;
    vec4 steps;
    vec4 target;
} quad;
in vec2 v_ndc;

vec2 quad_uv() {
    // The pixel's centre, rows from the top: the position interpolated across the quad lies within a
    // small fraction of a pixel of it, and is rounded to it exactly.
    vec2 pixel = floor(vec2(v_ndc.x + 1.0, 1.0 - v_ndc.y) * 0.5 * quad.target.xy) + 0.5;
    vec2 from = pixel - quad.origin.zw;
    return quad.origin.xy + from.x * quad.steps.xy + from.y * quad.steps.zw;
}
)";

namespace {

// Expects quad_uv(), the ColorXf functions, o_color and emit() from the pieces before it. The mode
// is a float code compared halfway between whole numbers: 0 sRGB, 1 parametric curve then matrix,
// 2 already linear, 3 PQ, 4 HLG. With passthrough defined, the mode, matrix and scale go unused:
// opaque texels are copied still encoded, and only translucent ones are decoded, since emit()
// mixes them in linear light. KZ_OPAQUE_TEXELS drops the alpha test too, so it suits only images
// whose alpha is 1 everywhere.
constexpr const char* kSceneFragmentBody = R"(
uniform sampler2D u_image;
void main() {
    vec4 s = texture(u_image, quad_uv());
#if defined(KZ_SRGB_PASSTHROUGH) && defined(KZ_OPAQUE_TEXELS)
    o_color = vec4(clamp(s.rgb, 0.0, 1.0), 1.0);
    return;
#elif defined(KZ_SRGB_PASSTHROUGH)
    if (s.a >= 1.0) {
        o_color = vec4(clamp(s.rgb, 0.0, 1.0), 1.0);
    } else {
        emit(s2l3(s.rgb), s.a);
    }
    return;
#endif
    float mode = xf.p1.w;
    vec3 lin;
    if (mode > 2.5) {
        // A video's HDR signal: NaN and values outside the code range held to it, as decoded frames are.
        vec3 e = clamp(mix(s.rgb, vec3(0.0), isnan(s.rgb)), 0.0, 1.0);
        e = mode > 3.5 ? vec3(hlg(e.r), hlg(e.g), hlg(e.b)) : vec3(pq(e.r), pq(e.g), pq(e.b));
        lin = vec3(dot(xf.r0.xyz, e), dot(xf.r1.xyz, e), dot(xf.r2.xyz, e));
    } else if (mode > 1.5) {
        lin = s.rgb;  // already scene-linear
    } else if (mode > 0.5) {
        vec3 e = vec3(eotf(s.r), eotf(s.g), eotf(s.b));
        lin = vec3(dot(xf.r0.xyz, e), dot(xf.r1.xyz, e), dot(xf.r2.xyz, e));
    } else {
        lin = s2l3(s.rgb);
    }
    emit(lin * xf.scale.x, s.a);
}
)";

// Samples at the interpolated v_uv, so it needs no QuadUv block. The colour goes out in linear
// light and not multiplied by its alpha, which the blend state has to allow for.
constexpr const char* kOverlayFragmentBody = R"(
uniform sampler2D u_image;
in vec2 v_uv;
out vec4 o_color;
void main() {
    vec4 s = texture(u_image, v_uv);
    o_color = vec4(s2l3(s.rgb) * xf.scale.x, s.a);
}
)";

}  // namespace

// The plain counterpart of kDirectOutput: linear colour and alpha pass through unchanged. Both
// pieces declare o_color and emit(), so a shader may include just one of them.
const char* const kSceneOutput = R"(
out vec4 o_color;
void emit(vec3 c, float a) { o_color = vec4(c, a); }
)";

// The letterbox is one colour, so blending over it needs no framebuffer to read: mix with it here.
// Values beyond the scene texture's half-float range are held at its largest, as it would hold them.
const char* const kDirectOutput = R"(
out vec4 o_color;
uniform vec4 u_direct;     // x: white point of the SDR tone map
uniform vec3 u_letterbox;  // linear light

float l2s(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

void emit(vec3 c, float a) {
    vec3 v = mix(u_letterbox, min(c, vec3(65504.0)), a);
    float lw = u_direct.x;
    vec3 x = max(v, vec3(0.0));
    vec3 mapped = x * (vec3(1.0) + x / (lw * lw)) / (vec3(1.0) + x);  // extended Reinhard
    o_color = vec4(l2s(mapped.r), l2s(mapped.g), l2s(mapped.b), 1.0);
}
)";

// Must come after the #version line and before the body, whose preprocessor tests look only at
// whether the name is defined.
const char* const kSrgbPassthrough = "#define KZ_SRGB_PASSTHROUGH 1\n";

// Leaves the program bound for the draw that follows. The bind comes first because glUniform calls
// write to whichever program is current.
void DirectProgram::use(const DirectValues& values) const {
    glUseProgram(program.get());
    // The x value is the white point lw, the linear level that maps to exactly 1: with lw = 4, an
    // input of 4 gives 4 * (1 + 4 / 16) / (1 + 4) = 1. The shader divides by lw squared, so it
    // must not be 0.
    glUniform4fv(params_at, 1, values.params.data());
    glUniform3fv(letterbox_at, 1, values.letterbox.data());
}

// The body must write its result through emit() or o_color without declaring either. In
// kSceneFragmentBody, opaque has an effect only together with srgb_passthrough.
std::expected<DirectProgram, std::string> link_direct_program(const char* body, bool srgb_passthrough,
                                                              const char* name, bool opaque) {
    // The order matters: #version has to lead, the defines must precede the body that tests them,
    // and the blocks and emit() must precede the code that calls them.
    const std::string fragment = std::string("#version 330 core\n") + (srgb_passthrough ? kSrgbPassthrough : "") +
                                 (opaque ? "#define KZ_OPAQUE_TEXELS 1\n" : "") + kColorXfShaderBlock +
                                 kQuadUvShaderBlock + kDirectOutput + body;
    auto program = link_program(kQuadVertexShader, fragment, name);
    if (!program) return std::unexpected(program.error());
    DirectProgram out;
    out.program = std::move(*program);
    // The linker may drop a uniform that cannot affect the output, as in the opaque variant, which
    // returns before reaching emit(). The location is then -1, and GL silently ignores writes to
    // it, so use() needs no check.
    out.params_at = glGetUniformLocation(out.program.get(), "u_direct");
    out.letterbox_at = glGetUniformLocation(out.program.get(), "u_letterbox");
    return out;
}

namespace {

// x: white point of the SDR tone map; y: extended-range headroom; z: 1 on a floating-point surface.
constexpr const char* kPresentFragment = R"(#version 330 core
uniform sampler2D u_scene;
uniform vec4 u_params;
in vec2 v_uv;
out vec4 o_color;

float l2s(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

void main() {
    // The scene texture is the target's size: each pixel takes its own texel, found from the coordinate
    // interpolated across the triangle (within a small fraction of a texel of the texel's centre), not
    // filtered at it, which would round one way in one target and the other way in another.
    vec3 v = texelFetch(u_scene, ivec2(floor(v_uv * vec2(textureSize(u_scene, 0)))), 0).rgb;
    vec3 outc;
    if (u_params.z > 0.5) {
        float h = u_params.y;
        outc = v;
        if (h > 0.0) {
            float m = max(h - 1.0, 0.0);
            for (int i = 0; i < 3; ++i) {
                if (v[i] > 1.0) {
                    float t = v[i] - 1.0;
                    outc[i] = 1.0 + m * t / (t + m + 0.000001);
                }
            }
        }
    } else {
        float lw = u_params.x;
        vec3 x = max(v, vec3(0.0));
        vec3 mapped = x * (vec3(1.0) + x / (lw * lw)) / (vec3(1.0) + x);  // extended Reinhard
        outc = vec3(l2s(mapped.r), l2s(mapped.g), l2s(mapped.b));
    }
    o_color = vec4(outc, 1.0);
}
)";

// Each pixel takes its own texel of a texture the target's size, found as the present pass finds it, and
// decodes its 8-bit values by table. The alpha is 1: the pixels were the screen's.
constexpr const char* kBackdropFragmentBody = R"(
uniform sampler2D u_image;
in vec2 v_uv;
out vec4 o_color;
void main() {
    vec3 s = texelFetch(u_image, ivec2(floor(v_uv * vec2(textureSize(u_image, 0)))), 0).rgb;
    o_color = vec4(s2l8(s), 1.0);
}
)";

// Returns the compiled stage, or an error holding the driver's log. The name serves only to label
// that message.
[[nodiscard]] std::expected<GlShader, std::string> compile(GLenum stage, const std::string& source, const char* name) {
    GlShader shader(glCreateShader(stage));
    const char* text = source.c_str();
    // The null length array means the text ends at its NUL. GL copies the source during the call,
    // so the string need not outlive it.
    glShaderSource(shader.get(), 1, &text, nullptr);
    glCompileShader(shader.get());
    GLint ok = GL_FALSE;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    glGetShaderiv(shader.get(), GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing NUL. With no log it can be 0, and the single zeroed
    // byte then keeps log.data() a valid empty string.
    std::vector<char> log(static_cast<std::size_t>(length > 1 ? length : 1));
    glGetShaderInfoLog(shader.get(), static_cast<GLsizei>(log.size()), nullptr, log.data());
    return std::unexpected(std::string("shader ") + name + " does not compile: " + log.data());
}

}  // namespace

// Both stages carry the same name in errors. On success the previously current program is not
// restored, so a caller must bind its own again before drawing.
std::expected<GlProgram, std::string> link_program(const std::string& vertex, const std::string& fragment,
                                                   const char* name) {
    auto vs = compile(GL_VERTEX_SHADER, vertex, name);
    if (!vs) return std::unexpected(vs.error());
    auto fs = compile(GL_FRAGMENT_SHADER, fragment, name);
    if (!fs) return std::unexpected(fs.error());
    GlProgram program(glCreateProgram());
    glAttachShader(program.get(), vs->get());
    glAttachShader(program.get(), fs->get());
    glLinkProgram(program.get());
    // The linked program keeps its own executable. Detaching lets the shader objects be freed once
    // deleted, instead of lingering as long as the program.
    glDetachShader(program.get(), vs->get());
    glDetachShader(program.get(), fs->get());
    GLint ok = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(program.get(), GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<std::size_t>(length > 1 ? length : 1));
        glGetProgramInfoLog(program.get(), static_cast<GLsizei>(log.size()), nullptr, log.data());
        return std::unexpected(std::string("program ") + name + " does not link: " + log.data());
    }
    // GLSL 330 has no binding qualifiers: point the sampler at unit 0 and the block at its binding.
    glUseProgram(program.get());
    // A program that lacks one of these names gets -1 and skips it. Whatever texture a pass
    // samples through them must therefore be bound to unit 0.
    for (const char* sampler : {"u_image", "u_scene"}) {
        const GLint at = glGetUniformLocation(program.get(), sampler);
        if (at >= 0) glUniform1i(at, 0);
    }
    // Programs without a block, such as the present one, get GL_INVALID_INDEX and are passed over.
    // The uniform buffers must be bound at these same two binding points.
    const GLuint block = glGetUniformBlockIndex(program.get(), "ColorXf");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program.get(), block, kColorXfBinding);
    const GLuint quad = glGetUniformBlockIndex(program.get(), "QuadUv");
    if (quad != GL_INVALID_INDEX) glUniformBlockBinding(program.get(), quad, kQuadUvBinding);
    glUseProgram(0);
    return program;
}

// All or nothing: the first failure returns its error and the programs already linked go with
// their locals, so a caller never sees a partly filled set.
std::expected<ScenePrograms, std::string> build_scene_programs() {
    const std::string header = "#version 330 core\n";
    ScenePrograms out;
    auto scene =
        link_program(kQuadVertexShader,
                     header + kColorXfShaderBlock + kQuadUvShaderBlock + kSceneOutput + kSceneFragmentBody, "kz-scene");
    if (!scene) return std::unexpected(scene.error());
    auto direct = link_direct_program(kSceneFragmentBody, false, "kz-direct");
    if (!direct) return std::unexpected(direct.error());
    auto direct_srgb = link_direct_program(kSceneFragmentBody, true, "kz-direct-srgb");
    if (!direct_srgb) return std::unexpected(direct_srgb.error());
    // Passthrough has to be true here as well, because the body tests for opaque texels only in
    // combination with it.
    auto direct_opaque = link_direct_program(kSceneFragmentBody, true, "kz-direct-opaque", true);
    if (!direct_opaque) return std::unexpected(direct_opaque.error());
    auto overlay = link_program(kQuadVertexShader, header + kColorXfShaderBlock + kOverlayFragmentBody, "kz-overlay");
    if (!overlay) return std::unexpected(overlay.error());
    auto present = link_program(kFullscreenVertexShader, kPresentFragment, "kz-present");
    if (!present) return std::unexpected(present.error());
    // The table piece goes before the body, which calls its s2l8().
    auto backdrop =
        link_program(kFullscreenVertexShader, header + kSrgbTableShader + kBackdropFragmentBody, "kz-backdrop");
    if (!backdrop) return std::unexpected(backdrop.error());
    set_srgb_table(backdrop->get());
    glUseProgram(0);
    out.scene = std::move(*scene);
    out.overlay = std::move(*overlay);
    out.present = std::move(*present);
    // A location is valid only for the program it was asked of. In u_params, a headroom y of 3 on
    // a floating-point surface rolls a value of 3 off to about 1 + 2 * 2 / (2 + 2) = 2, nearing 3
    // for ever brighter input; a y of 1 holds highlights at 1, and 0 or less leaves them
    // unchanged.
    out.present_params = glGetUniformLocation(out.present.get(), "u_params");
    out.backdrop = std::move(*backdrop);
    out.direct = std::move(*direct);
    out.direct_srgb = std::move(*direct_srgb);
    out.direct_opaque = std::move(*direct_opaque);
    return out;
}

}  // namespace kz::render
