#pragma once
// Mip levels made by our own shader. glGenerateMipmap averages stored values: for sRGB-encoded pixels
// that darkens fine detail, and averaging colour without weighting it by alpha lets the colour of
// transparent pixels bleed into the edges. Here each level averages 2 x 2 texels of the level above
// in linear light, weighted by alpha. Include after render/gl_api.h.

#include "render/gl_api.h"

#include <cstdint>
#include <expected>
#include <string>

#include "render/gl_objects.h"

namespace kz::render {

class MipChain {
public:
    // Builds the two programs (sRGB-encoded RGBA8 and linear RGBA16F); needs a current context.
    [[nodiscard]] static std::expected<MipChain, std::string> create();

    // Fills levels 1 .. levels - 1 of a 2-D texture whose level 0 (width x height) is uploaded and
    // whose other levels are allocated, each from the one above it; leaves the texture sampling the
    // whole chain with trilinear filtering. Keeps the caller's framebuffer bindings and viewport.
    void generate(GLuint texture, bool is_float, std::uint32_t width, std::uint32_t height, std::uint32_t levels) const;
    // The same in steps: rows [first, last) of one level (1 or more) from the level above, which
    // must be complete; then `finish` once every level is, which leaves the texture sampling the whole
    // chain. Until then the texture must not be drawn. Keeps the caller's framebuffer bindings and
    // viewport.
    void generate_rows(GLuint texture, bool is_float, std::uint32_t width, std::uint32_t height, std::uint32_t level,
                       std::uint32_t first, std::uint32_t last) const;
    static void finish(GLuint texture, std::uint32_t levels);

private:
    GlProgram srgb_;
    GlProgram linear_;
    GlFramebuffer fbo_;
    GlVertexArray vao_;
};

// Keeps the draw and read framebuffers and the viewport of whoever drew last, for code that renders
// into its own targets between frames (the host's framebuffer must stay bound for the next frame).
class SavedTargets {
public:
    SavedTargets();
    ~SavedTargets();
    SavedTargets(const SavedTargets&) = delete;
    SavedTargets& operator=(const SavedTargets&) = delete;

private:
    GLint draw_ = 0;
    GLint read_ = 0;
    GLint viewport_[4] = {};
};

}  // namespace kz::render
