/*
 * Draws video frames stored as a Y plane and an interleaved UV plane, converting them to RGB in
 * the fragment shader. VideoPlanes::create links the programs with a context current; upload then
 * fills one texture per plane and a uniform buffer with the colour constants, and notes the size
 * and whether the sRGB curves may cancel. draw picks the program and derives the chroma scale from
 * that kept state, so it needs a successful upload after the last release.
 */
#include "render/gl_video_planes.h"

#include <bit>

#include "render/gl_shaders.h"
#include "render/yuv.h"

namespace kz::render {
namespace {

// Y from the Y texture's red channel, U and V from the UV texture's red and green at the same place
// of the picture. `u_chroma_scale` is 1 for even sizes; for odd ones it lines each chroma pair up with
// its two columns or rows of luma, since the chroma plane was rounded up.
constexpr const char* kPlanarFragmentBody = R"(
uniform sampler2D u_image;
uniform sampler2D u_uv;
uniform vec2 u_chroma_scale;

const float F = 65504.0;

// GLSL's min, max and clamp are undefined for NaN: replace it first.
vec3 finite3(vec3 v) { return clamp(mix(v, vec3(0.0), isnan(v)), vec3(-F), vec3(F)); }

vec3 primaries(vec3 e) { return vec3(dot(xf.r0.xyz, e), dot(xf.r1.xyz, e), dot(xf.r2.xyz, e)); }

void main() {
    vec2 at = quad_uv();
    float y = texture(u_image, at).r;
    vec2 c = texture(u_uv, at * u_chroma_scale).rg;
    float yn = (y - xf.range.x) * xf.range.y;
    float un = (c.r - xf.range.z) * xf.range.w;
    float vn = (c.g - xf.range.z) * xf.range.w;
    vec3 rgb = vec3(yn + xf.r0.w * vn, yn - xf.r1.w * un - xf.r2.w * vn, yn + xf.scale.z * un);
    rgb = clamp(finite3(rgb), 0.0, 1.0);
#ifdef KZ_SRGB_PASSTHROUGH
    o_color = vec4(rgb, 1.0);
    return;
#endif
    float mode = xf.p1.w;
    vec3 lin;
    if (mode > 3.5) {
        lin = primaries(vec3(hlg(rgb.r), hlg(rgb.g), hlg(rgb.b)));
    } else if (mode > 2.5) {
        lin = primaries(vec3(pq(rgb.r), pq(rgb.g), pq(rgb.b)));
    } else if (mode > 0.5) {
        lin = primaries(vec3(eotf(rgb.r), eotf(rgb.g), eotf(rgb.b)));
    } else {
        lin = s2l3(rgb);
    }
    // Nothing is clamped after the curve (HDR stays), but a damaged stream's parameters must not put
    // a NaN into the scene.
    emit(finite3(lin) * xf.scale.x, 1.0);
}
)";

struct PlaneFormat {
    GLint internal;
    GLenum format;
    GLenum type;
};

// A ten-bit sample comes in a 16-bit word, which the shader reads as word / 65535: 0x8000 gives
// about 0.5, much as byte 128 does in the R8 case.
PlaneFormat y_format(bool ten_bit) {
    return ten_bit ? PlaneFormat{GL_R16, GL_RED, GL_UNSIGNED_SHORT} : PlaneFormat{GL_R8, GL_RED, GL_UNSIGNED_BYTE};
}
PlaneFormat uv_format(bool ten_bit) {
    return ten_bit ? PlaneFormat{GL_RG16, GL_RG, GL_UNSIGNED_SHORT} : PlaneFormat{GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
}

GlTexture plane_texture(const PlaneFormat& f, std::uint32_t w, std::uint32_t h) {
    return make_single_level_texture(f.internal, static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.format, f.type);
}

// `data` holds w * h texels with no gap between rows: an RG8 plane of 3 x 2 takes 3 * 2 * 2 = 12
// bytes. Pixel store settings belong to the context, so swap and alignment go back to GL's
// defaults afterwards.
void upload_plane(GLuint texture, const PlaneFormat& f, std::uint32_t w, std::uint32_t h, const std::uint8_t* data) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of an odd width are not padded
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // P010 samples are little-endian words.
    glPixelStorei(GL_UNPACK_SWAP_BYTES, std::endian::native == std::endian::big ? GL_TRUE : GL_FALSE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.format, f.type, data);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Whether R16 and RG16 textures can be made, filled and sampled here.
bool probe_16bit() {
    // An error left by earlier calls would be taken for a failure of this probe.
    drain_gl_errors();
    const std::uint16_t texel[2] = {0x8000, 0x4000};
    const GlTexture r16 = plane_texture(y_format(true), 1, 1);
    const GlTexture rg16 = plane_texture(uv_format(true), 1, 1);
    upload_plane(r16.get(), y_format(true), 1, 1, reinterpret_cast<const std::uint8_t*>(texel));
    upload_plane(rg16.get(), uv_format(true), 1, 1, reinterpret_cast<const std::uint8_t*>(texel));
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

// The YUV constants overwrite the fourth components of the matrix rows, scale.z and `range` in
// color_uniform's block, where kPlanarFragmentBody looks for them. The shader adds k0 * v to red
// and k3 * u to blue but subtracts k1 * u and k2 * v from green, so the signs must follow that.
ColorXf planar_color_uniform(const PlanarFrameInfo& info, float output_scale) {
    ColorXf u = color_uniform(info.color, yuv::shader_mode(info.transfer), output_scale);
    const yuv::MatrixCoefficients k = yuv::matrix_coefficients(info.matrix);
    const yuv::RangeConstants r = yuv::range_constants(info.ten_bit, info.full_range);
    u.r0[3] = k.k0;
    u.r1[3] = k.k1;
    u.r2[3] = k.k2;
    u.scale[2] = k.k3;
    u.range[0] = r.y_black;
    u.range[1] = r.y_scale;
    u.range[2] = r.c_center;
    u.range[3] = r.c_scale;
    return u;
}

// All three programs come from the same fragment body. They stay in locals until the last one has
// linked, so a failure returns its reason and no half-built object.
std::expected<VideoPlanes, std::string> VideoPlanes::create() {
    VideoPlanes out;
    const std::string head = std::string("#version 330 core\n") + kColorXfShaderBlock + kQuadUvShaderBlock;
    auto program = link_program(kQuadVertexShader, head + kSceneOutput + kPlanarFragmentBody, "kz-scene-planar");
    if (!program) return std::unexpected(program.error());
    auto direct = link_direct_program(kPlanarFragmentBody, false, "kz-direct-planar");
    if (!direct) return std::unexpected(direct.error());
    auto direct_srgb = link_direct_program(kPlanarFragmentBody, true, "kz-direct-planar-srgb");
    if (!direct_srgb) return std::unexpected(direct_srgb.error());
    out.program_ = std::move(*program);
    out.direct_ = std::move(*direct);
    out.direct_srgb_ = std::move(*direct_srgb);
    // link_program sees to u_image but not to u_uv, which would stay at unit 0 and read the Y
    // plane as chroma. glUniform1i sets the program in use, hence the switch for each.
    for (const GLuint p : {out.program_.get(), out.direct_.program.get(), out.direct_srgb_.program.get()}) {
        glUseProgram(p);
        glUniform1i(glGetUniformLocation(p, "u_uv"), 1);
    }
    out.chroma_scale_at_ = glGetUniformLocation(out.program_.get(), "u_chroma_scale");
    out.direct_chroma_scale_at_ = glGetUniformLocation(out.direct_.program.get(), "u_chroma_scale");
    out.direct_srgb_chroma_scale_at_ = glGetUniformLocation(out.direct_srgb_.program.get(), "u_chroma_scale");
    glUseProgram(0);
    out.supports_16bit_ = probe_16bit();
    return out;
}

std::expected<void, std::string> VideoPlanes::upload(std::span<const std::uint8_t> y_plane,
                                                     std::span<const std::uint8_t> uv_plane, std::uint32_t width,
                                                     std::uint32_t height, const PlanarFrameInfo& info,
                                                     float output_scale) {
    const std::uint32_t cw = yuv::chroma_width(width);
    const std::uint32_t ch = yuv::chroma_height(height);
    drain_gl_errors();
    // The uniform buffer lives and dies with the textures, so an empty y_ means that it is missing
    // too.
    if (!y_ || width != width_ || height != height_ || info.ten_bit != ten_bit_) {
        release();
        y_ = plane_texture(y_format(info.ten_bit), width, height);
        uv_ = plane_texture(uv_format(info.ten_bit), cw, ch);
        color_ = make_buffer();
        glBindBuffer(GL_UNIFORM_BUFFER, color_.get());
        glBufferData(GL_UNIFORM_BUFFER, sizeof(ColorXf), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        width_ = width;
        height_ = height;
        ten_bit_ = info.ten_bit;
    }
    upload_plane(y_.get(), y_format(info.ten_bit), width, height, y_plane.data());
    upload_plane(uv_.get(), uv_format(info.ten_bit), cw, ch, uv_plane.data());
    const ColorXf uniform = planar_color_uniform(info, output_scale);
    // Must be renewed with each frame, since transfer and scale can change while the textures are
    // kept. Any scale but exactly 1 has to be applied in linear light, which rules out skipping
    // the curves.
    srgb_unscaled_ = info.transfer == VideoTransfer::Srgb && output_scale == 1.0f;
    glBindBuffer(GL_UNIFORM_BUFFER, color_.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof uniform, &uniform);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // A failed frame leaves nothing to draw: has_frame() turns false, and the next upload
    // allocates anew.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        release();
        return std::unexpected(std::string(error == GL_OUT_OF_MEMORY ? "out of GPU memory" : "GL error") +
                               " uploading a " + std::to_string(width) + "x" + std::to_string(height) + " frame");
    }
    return {};
}

// The programs and the 16-bit answer stay. ten_bit_ needs no reset, as an empty y_ already makes
// upload allocate.
void VideoPlanes::release() {
    y_.reset();
    uv_.reset();
    color_.reset();
    width_ = height_ = 0;
}

void VideoPlanes::draw(GLuint quad_vao, const DirectValues* direct) const {
    // For a width of 5 and a chroma width of 3 this is 5 / 6: luma column 4 has its centre at 0.9,
    // which becomes 0.75, or 2.25 texels into the chroma row, inside its third pair. An even width
    // of 4 gives 4 / 4 = 1.
    const float sx = static_cast<float>(width_) / (2.0f * static_cast<float>(yuv::chroma_width(width_)));
    const float sy = static_cast<float>(height_) / (2.0f * static_cast<float>(yuv::chroma_height(height_)));
    // Encoding undoes decoding only while nothing happens between them, so the white point must be
    // 1 as well.
    if (direct && srgb_unscaled_ && direct->params[0] == 1.0f) {
        direct_srgb_.use(*direct);
        glUniform2f(direct_srgb_chroma_scale_at_, sx, sy);
    } else if (direct) {
        direct_.use(*direct);
        glUniform2f(direct_chroma_scale_at_, sx, sy);
    } else {
        glUseProgram(program_.get());
        glUniform2f(chroma_scale_at_, sx, sy);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, uv_.get());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, y_.get());
    glBindBufferBase(GL_UNIFORM_BUFFER, kColorXfBinding, color_.get());
    glBindVertexArray(quad_vao);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    // Leaves unit 0 active, GL's default, with the Y texture still bound to it.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace kz::render
