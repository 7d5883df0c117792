#pragma once
// Two-plane video frames on the GPU: the Y and UV planes are uploaded as they are (R8/RG8 for NV12,
// R16/RG16 for P010) into textures kept while frames repeat their size and depth, and the planar
// scene program converts them to linear light: range expansion, the YUV matrix, the transfer curve
// (sRGB-like, parametric, PQ or HLG) and the primaries matrix, each once. Include after render/gl_api.h.

#include "render/gl_api.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "render/gl_objects.h"
#include "render/gl_shaders.h"
#include "render/image_texture.h"
#include "render/planar_frame_info.h"

namespace kz::render {

// The planar program's colour uniform: the frame's primaries matrix and transfer parameters, with
// the YUV coefficients in r0.w, r1.w, r2.w and scale.z and the range constants in `range`.
ColorXf planar_color_uniform(const PlanarFrameInfo& info, float output_scale);

class VideoPlanes {
public:
    // Builds the planar program and finds out whether 16-bit planes can be sampled; needs a current
    // context.
    [[nodiscard]] static std::expected<VideoPlanes, std::string> create();

    bool supports_16bit() const { return supports_16bit_; }
    void disable_16bit() { supports_16bit_ = false; }

    // Uploads a frame whose planes passed yuv::check_planes, into the kept textures when the size
    // and depth repeat, else into new ones. Fails with a reason when the GL does.
    [[nodiscard]] std::expected<void, std::string> upload(std::span<const std::uint8_t> y_plane,
                                                          std::span<const std::uint8_t> uv_plane, std::uint32_t width,
                                                          std::uint32_t height, const PlanarFrameInfo& info,
                                                          float output_scale);
    // Lets go of the textures (an RGBA image took their place).
    void release();
    bool has_frame() const { return static_cast<bool>(y_); }

    // Draws the image quad bound in `quad_vao` with the planar program into the bound framebuffer:
    // the scene texture, or with `direct` the host's framebuffer in one pass (an sRGB-curve frame under a white of 1 skips the curves).
    void draw(GLuint quad_vao, const DirectValues* direct = nullptr) const;

    // Diagnostics: the GL names of the plane textures.
    std::uint32_t y_texture() const { return y_.get(); }
    std::uint32_t uv_texture() const { return uv_.get(); }

private:
    GlProgram program_;
    GLint chroma_scale_at_ = -1;
    DirectProgram direct_;
    GLint direct_chroma_scale_at_ = -1;
    DirectProgram direct_srgb_;
    GLint direct_srgb_chroma_scale_at_ = -1;
    bool srgb_unscaled_ = false;  // the frame's transfer is the sRGB curve and its output scale 1
    bool supports_16bit_ = false;
    GlTexture y_;
    GlTexture uv_;
    GlBuffer color_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool ten_bit_ = false;
};

}  // namespace kz::render
