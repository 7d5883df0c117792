#pragma once
// Fit derivation on the GPU: a separable Lanczos downscale of one mip level of a resident texture, in
// linear light with premultiplied alpha, into a new texture of the fit size. The horizontal pass
// writes a half-float intermediate of fit width x level height; the vertical pass un-premultiplies
// and encodes the result. GL 3.3 has no storage buffers, so each pass reads its kernel (first tap
// and weights per output sample) from two texture buffers. Include after render/gl_api.h.

#include "render/gl_api.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "render/gl_objects.h"

namespace kz::render {

// The horizontal-pass texture of one derivation may take at most this many bytes.
inline constexpr std::uint64_t kDeriveIntermediateLimit = 268'435'456;

struct DeriveRequest {
    GLuint source = 0;               // a texture whose levels 0 .. level exist
    std::uint32_t source_width = 0;  // level 0
    std::uint32_t source_height = 0;
    std::uint32_t level = 0;
    bool srgb = false;  // source holds sRGB-encoded RGBA8 (result RGBA8), else linear RGBA16F
    std::uint32_t fit_width = 0;
    std::uint32_t fit_height = 0;
    std::uint32_t lobes = 3;
};

// Textures a derivation draws into instead of making new ones. The caller gives only textures of the
// size and format asked for (`result`: fit_width x fit_height, RGBA8 when `srgb`, else RGBA16F;
// `intermediate`: RGBA16F, fit_width x the source level's height). The result leaves with the answer;
// after a derivation that worked, the intermediate it used (given or new) is left here for the caller
// to keep or let go of. A derivation refused before drawing leaves both as they were.
struct DeriveStorage {
    GlTexture result;
    GlTexture intermediate;
};

class DeriveLanczos {
public:
    // Builds the three programs; needs a current context.
    [[nodiscard]] static std::expected<DeriveLanczos, std::string> create();

    // The fitted texture (one level, RGBA8 when `srgb`, else RGBA16F), or none when the request
    // cannot be served: empty sizes, an intermediate above kDeriveIntermediateLimit, a kernel larger
    // than a texture buffer may be, or a GL failure (out of memory). Keeps the caller's framebuffer
    // bindings and viewport.
    std::optional<GlTexture> derive(const DeriveRequest& request, DeriveStorage* storage = nullptr) const;

    // GL_MAX_TEXTURE_BUFFER_SIZE, in texels; tests may lower it.
    std::uint64_t max_buffer_texels() const { return max_buffer_texels_; }
    void set_max_buffer_texels(std::uint64_t texels) { max_buffer_texels_ = texels; }

private:
    GlProgram horizontal_;
    GlProgram vertical_srgb_;
    GlProgram vertical_linear_;
    GlFramebuffer fbo_;
    GlVertexArray vao_;
    std::uint64_t max_buffer_texels_ = 0;
};

}  // namespace kz::render
