/*
 * Resamples one mip level of a texture to a requested size on the GPU with a separable Lanczos
 * filter. DeriveLanczos::create links the programs and reads the buffer limit that derive depends
 * on, so it comes first, and both need a current GL context. derive builds one kernel per axis on
 * the CPU, uploads them as buffer textures and draws twice: the source level into a half-float
 * intermediate, then that into the result. Between the passes colour stays premultiplied and in
 * linear light.
 */
#include "render/gl_derive_fit.h"

#include <algorithm>
#include <vector>

#include "render/fit_derivation.h"
#include "render/gl_mip_chain.h"
#include "render/gl_shaders.h"
#include "render/gl_srgb_table.h"

namespace kz::render {
namespace {

// Shared by both passes. GLSL leaves min, max and clamp undefined for NaN, so a NaN is replaced
// before the value is limited to the half-float range; an infinity becomes +-65504.
constexpr const char* kDeriveCommon = R"(
uniform sampler2D u_src;
uniform isamplerBuffer u_starts;
uniform samplerBuffer u_weights;
uniform int u_taps;
uniform int u_level;
uniform int u_srgb_in;
out vec4 o_color;

const float F = 65504.0;

vec4 sanitize(vec4 v) {
    v = mix(v, vec4(0.0), isnan(v));
    return clamp(v, vec4(-F), vec4(F));
}
float l2s(float c) {
    c = clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}
)";

// Horizontal pass: output (x, y) sums the taps of row y of the source level, premultiplied and in
// linear light. The sum may be negative (Lanczos lobes) and is kept so for the vertical pass.
constexpr const char* kDeriveHorizontal = R"(
void main() {
    int x = int(gl_FragCoord.x);
    int y = int(gl_FragCoord.y);
    int last = textureSize(u_src, u_level).x - 1;
    int start = texelFetch(u_starts, x).r;
    vec4 acc = vec4(0.0);
    for (int t = 0; t < u_taps; ++t) {
        float w = texelFetch(u_weights, x * u_taps + t).r;
        if (w == 0.0) continue;  // also keeps a non-finite texel out of the sum
        vec4 s = sanitize(texelFetch(u_src, ivec2(clamp(start + t, 0, last), y), u_level));
        vec3 c = u_srgb_in == 1 ? s2l8(s.rgb) : s.rgb;
        float a = clamp(s.a, 0.0, 1.0);
        acc += vec4(c * a, a) * w;
    }
    o_color = acc;
}
)";

// Vertical pass over the intermediate, then back to straight alpha. The division uses the unclamped
// alpha so that ringing does not shift the colour.
constexpr const char* kDeriveVertical = R"(
void main() {
    int x = int(gl_FragCoord.x);
    int y = int(gl_FragCoord.y);
    int last = textureSize(u_src, 0).y - 1;
    int start = texelFetch(u_starts, y).r;
    vec4 acc = vec4(0.0);
    for (int t = 0; t < u_taps; ++t) {
        float w = texelFetch(u_weights, y * u_taps + t).r;
        if (w == 0.0) continue;
        acc += sanitize(texelFetch(u_src, ivec2(x, clamp(start + t, 0, last)), 0)) * w;
    }
    vec3 colour = acc.a > 0.0001 ? acc.rgb / acc.a : vec3(0.0);
    float alpha = clamp(acc.a, 0.0, 1.0);
#ifdef SRGB
    o_color = vec4(l2s(colour.r), l2s(colour.g), l2s(colour.b), alpha);
#else
    o_color = vec4(clamp(colour, vec3(-F), vec3(F)), alpha);
#endif
}
)";

// Links one pass from the shared text and `body`. `defines` follows the #version line, which has
// to come first in a shader. The sampler units set here must match those that derive binds: 0 for
// the source, 1 for the first taps, 2 for the weights. glUniform1i writes to the program in use,
// so p must be in use by then.
[[nodiscard]] std::expected<GlProgram, std::string> derive_program(const char* body, const char* defines,
                                                                   const char* name) {
    auto program =
        link_program(kFullscreenVertexShader,
                     std::string("#version 330 core\n") + defines + kSrgbTableShader + kDeriveCommon + body, name);
    if (!program) return program;
    const GLuint p = program->get();
    set_srgb_table(p);
    glUniform1i(glGetUniformLocation(p, "u_src"), 0);
    glUniform1i(glGetUniformLocation(p, "u_starts"), 1);
    glUniform1i(glGetUniformLocation(p, "u_weights"), 2);
    glUseProgram(0);
    return program;
}

// A kernel's two texture buffers: first taps as R32I, weights as R32F.
struct KernelBuffers {
    // A buffer texture has no storage of its own and reads its texels from the buffer, so the two
    // are kept together until both passes are drawn.
    GlBuffer starts_data;
    GlBuffer weights_data;
    GlTexture starts;
    GlTexture weights;
};

KernelBuffers upload_kernel(const AxisKernel& k) {
    KernelBuffers b;
    const auto buffer_texture = [](GlBuffer& data, GlTexture& texture, const void* bytes, std::size_t size,
                                   GLenum format) {
        data = make_buffer();
        glBindBuffer(GL_TEXTURE_BUFFER, data.get());
        glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(size), bytes, GL_STATIC_DRAW);
        texture = make_texture();
        glBindTexture(GL_TEXTURE_BUFFER, texture.get());
        glTexBuffer(GL_TEXTURE_BUFFER, format, data.get());
    };
    buffer_texture(b.starts_data, b.starts, k.starts.data(), k.starts.size() * sizeof(std::int32_t), GL_R32I);
    buffer_texture(b.weights_data, b.weights, k.weights.data(), k.weights.size() * sizeof(float), GL_R32F);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    return b;
}

// Half floats keep the negative sums of the first pass and linear values above 1; 8 bits serve a
// result already encoded as sRGB.
GlTexture target_texture(std::uint32_t w, std::uint32_t h, bool half_float) {
    return make_single_level_texture(half_float ? GL_RGBA16F : GL_RGBA8, static_cast<GLsizei>(w),
                                     static_cast<GLsizei>(h), GL_RGBA, half_float ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE);
}

}  // namespace

std::expected<DeriveLanczos, std::string> DeriveLanczos::create() {
    DeriveLanczos out;
    auto h = derive_program(kDeriveHorizontal, "", "derive-h");
    if (!h) return std::unexpected(h.error());
    auto vs = derive_program(kDeriveVertical, "#define SRGB 1\n", "derive-v-srgb");
    if (!vs) return std::unexpected(vs.error());
    auto vl = derive_program(kDeriveVertical, "", "derive-v-linear");
    if (!vl) return std::unexpected(vl.error());
    out.horizontal_ = std::move(*h);
    out.vertical_srgb_ = std::move(*vs);
    out.vertical_linear_ = std::move(*vl);
    out.fbo_ = make_framebuffer();
    out.vao_ = make_vertex_array();
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // If the query leaves 0 here, derive refuses each request, since a kernel has at least one
    // tap.
    out.max_buffer_texels_ = static_cast<std::uint64_t>(std::max(texels, 0));
    return out;
}

// Gives nullopt when a request is empty or too large, or when GL reports an error. Textures passed
// in `storage` are moved out and used without a check, so they must already have the size and
// format that target_texture would be given here.
std::optional<GlTexture> DeriveLanczos::derive(const DeriveRequest& r, DeriveStorage* storage) const {
    if (r.fit_width == 0 || r.fit_height == 0 || r.source_width == 0 || r.source_height == 0 || r.level >= 32)
        return std::nullopt;
    const std::uint32_t lw = std::max(r.source_width >> r.level, 1u);
    const std::uint32_t lh = std::max(r.source_height >> r.level, 1u);
    // A half-float RGBA texel takes 8 bytes: a fit 1000 wide from a level 3000 high needs
    // 24,000,000 bytes.
    if (std::uint64_t{r.fit_width} * lh * 8 > kDeriveIntermediateLimit) return std::nullopt;
    // Each pass reads its weights from one texture buffer; bound the kernels before building them.
    const std::uint64_t taps_x = lanczos_taps(lw, r.fit_width, r.lobes);
    const std::uint64_t taps_y = lanczos_taps(lh, r.fit_height, r.lobes);
    // Dividing the limit avoids a product that could overflow. The limit came from a GLint, so tap
    // counts that pass also fit the kernel's 32-bit field.
    if (taps_x > max_buffer_texels_ / r.fit_width || taps_y > max_buffer_texels_ / r.fit_height) return std::nullopt;
    const auto kx = lanczos_axis_kernel(lw, r.fit_width, r.lobes);
    const auto ky = lanczos_axis_kernel(lh, r.fit_height, r.lobes);
    if (!kx || !ky) return std::nullopt;

    // An error left over from earlier calls would make the check at the end reject a good result.
    drain_gl_errors();
    const SavedTargets saved;
    const KernelBuffers bx = upload_kernel(*kx);
    const KernelBuffers by = upload_kernel(*ky);
    GlTexture intermediate =
        storage && storage->intermediate ? std::move(storage->intermediate) : target_texture(r.fit_width, lh, true);
    GlTexture result =
        storage && storage->result ? std::move(storage->result) : target_texture(r.fit_width, r.fit_height, !r.srgb);

    // Blending, a scissor box or a colour mask left on by other drawing would alter the sums
    // written to the targets.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_.get());
    // A core profile needs a vertex array bound to draw, even with no attributes set up.
    glBindVertexArray(vao_.get());
    const auto pass = [&](GLuint program, GLuint source, const KernelBuffers& k, std::uint32_t taps, int level,
                          int srgb_in, GLuint target, std::uint32_t w, std::uint32_t h) {
        // In the second pass this takes the intermediate off the framebuffer before it is sampled;
        // reading a texture while drawing to it is undefined.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "u_taps"), static_cast<GLint>(taps));
        // The vertical programs do not use u_level or u_srgb_in; their location is then -1, which
        // glUniform1i ignores.
        glUniform1i(glGetUniformLocation(program, "u_level"), level);
        glUniform1i(glGetUniformLocation(program, "u_srgb_in"), srgb_in);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, source);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_BUFFER, k.starts.get());
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_BUFFER, k.weights.get());
        glDrawArrays(GL_TRIANGLES, 0, 3);
    };
    // Width shrinks first: 4000x3000 at level 1 with a 900x675 fit goes from 2000x1500 to
    // 900x1500, then to 900x675.
    pass(horizontal_.get(), r.source, bx, kx->taps, static_cast<int>(r.level), r.srgb ? 1 : 0, intermediate.get(),
         r.fit_width, lh);
    pass(r.srgb ? vertical_srgb_.get() : vertical_linear_.get(), intermediate.get(), by, ky->taps, 0, 0, result.get(),
         r.fit_width, r.fit_height);

    // The framebuffer outlives this call, so it must not stay attached to a texture the caller now
    // owns.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    const bool failed = glGetError() != GL_NO_ERROR;
    // Kept for the next call only after success, as a failed one may lack its storage or contents.
    if (storage && !failed) storage->intermediate = std::move(intermediate);
    if (failed) return std::nullopt;
    return result;
}

}  // namespace kz::render
