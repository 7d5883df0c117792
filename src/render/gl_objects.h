#pragma once
// Owners of OpenGL object names. Move-only; each deletes its name on destruction, which must happen
// while the context that made it is current (the renderer makes its host current before it lets go).
// When that context is gone, deleting would reach whichever context is current instead: owners let go
// while a ForgetGlNames is alive on the thread forget their names without deleting them.
// Include after render/gl_api.h.

#include "render/gl_api.h"

#include <utility>

namespace kz::render {

namespace detail {
inline thread_local int forget_gl_names_depth = 0;
}

// While one is alive (and `active`), GL name owners on this thread let go without deleting.
class ForgetGlNames {
public:
    explicit ForgetGlNames(bool active = true) : active_(active) {
        if (active_) ++detail::forget_gl_names_depth;
    }
    ~ForgetGlNames() {
        if (active_) --detail::forget_gl_names_depth;
    }
    ForgetGlNames(const ForgetGlNames&) = delete;
    ForgetGlNames& operator=(const ForgetGlNames&) = delete;

private:
    bool active_;
};

// Whether GL name owners on this thread let go without deleting now.
inline bool gl_names_forgotten() { return detail::forget_gl_names_depth > 0; }

template <void (*Delete)(GLuint)>
class GlName {
public:
    GlName() = default;
    explicit GlName(GLuint id) : id_(id) {}
    GlName(GlName&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
    GlName& operator=(GlName&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ~GlName() { reset(); }

    GLuint get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset() {
        if (!id_) return;
        const GLuint id = std::exchange(id_, 0);
        if (detail::forget_gl_names_depth == 0) Delete(id);
    }

private:
    GLuint id_ = 0;
};

namespace gl_delete {
inline void texture(GLuint id) { glDeleteTextures(1, &id); }
inline void buffer(GLuint id) { glDeleteBuffers(1, &id); }
inline void framebuffer(GLuint id) { glDeleteFramebuffers(1, &id); }
inline void vertex_array(GLuint id) { glDeleteVertexArrays(1, &id); }
inline void program(GLuint id) { glDeleteProgram(id); }
inline void shader(GLuint id) { glDeleteShader(id); }
inline void sampler(GLuint id) { glDeleteSamplers(1, &id); }
}  // namespace gl_delete

using GlTexture = GlName<gl_delete::texture>;
using GlBuffer = GlName<gl_delete::buffer>;
using GlFramebuffer = GlName<gl_delete::framebuffer>;
using GlVertexArray = GlName<gl_delete::vertex_array>;
using GlProgram = GlName<gl_delete::program>;
using GlShader = GlName<gl_delete::shader>;
using GlSampler = GlName<gl_delete::sampler>;

inline GlTexture make_texture() {
    GLuint id = 0;
    glGenTextures(1, &id);
    return GlTexture(id);
}
inline GlBuffer make_buffer() {
    GLuint id = 0;
    glGenBuffers(1, &id);
    return GlBuffer(id);
}
inline GlFramebuffer make_framebuffer() {
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    return GlFramebuffer(id);
}
inline GlSampler make_sampler() {
    GLuint id = 0;
    glGenSamplers(1, &id);
    return GlSampler(id);
}
inline GlVertexArray make_vertex_array() {
    GLuint id = 0;
    glGenVertexArrays(1, &id);
    return GlVertexArray(id);
}

// A 2-D texture of one level, undefined contents, linear filtering and clamp-to-edge addressing:
// the target of a render pass, or a plane that is refilled every frame.
inline GlTexture make_single_level_texture(GLint internal_format, GLsizei width, GLsizei height, GLenum format,
                                           GLenum type) {
    GlTexture t = make_texture();
    glBindTexture(GL_TEXTURE_2D, t.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// The indices of a quad of four vertices drawn as two triangles: 0, 1, 2, 0, 2, 3.
inline GlBuffer make_quad_index_buffer() {
    GlBuffer b = make_buffer();
    const GLushort indices[6] = {0, 1, 2, 0, 2, 3};
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.get());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return b;
}

// Sets up `vao` to draw a quad through `indices` (make_quad_index_buffer) from four vertices of
// position and texture coordinate (x, y, u, v) in `vertices`, which is sized here and refilled
// before each draw.
inline void setup_quad_vertex_array(GLuint vao, GLuint vertices, GLuint indices) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vertices);
    glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Forgets earlier GL errors, so that the next glGetError speaks of what follows.
inline void drain_gl_errors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace kz::render
