/*
 * Runs OpenGL without a window system: EGL gives a display and a 3.3 core context, and frames go
 * into a framebuffer object or a pbuffer surface that can be read back. create sets up display,
 * config and context in that order, then builds the host, whose make_surface or make_framebuffer
 * supplies the target. Methods that work on the target first call make_current, which puts
 * context, surface and framebuffer in place whatever was current before. fbo_ and colour_ are
 * names within the present context, so recreate_context has to make them anew.
 */
#include "render/headless_gl_host.h"

// Our GL header must come before any other GL header.
#include "render/gl_api.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kz::render {

// Owns the context and the surface but not the display. create fills it step by step, so an early
// return cleans up what exists by then.
struct HeadlessGlHost::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // the pbuffer of Target::SurfaceBuffer

    void destroy_surface() {
        if (surface == EGL_NO_SURFACE) return;
        // EGL puts off destroying a surface that is still current, so it is released first.
        if (eglGetCurrentSurface(EGL_DRAW) == surface)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        surface = EGL_NO_SURFACE;
    }
    void destroy_context() {
        if (context == EGL_NO_CONTEXT) return;
        if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        context = EGL_NO_CONTEXT;
    }
    ~Egl() {
        if (display == EGL_NO_DISPLAY) return;
        destroy_context();
        destroy_surface();
        // No eglTerminate: the surfaceless display is one per process, shared by every host, and
        // terminating it would take the other hosts' contexts with it.
    }
};

namespace {

// Context identities are never reused, so a host that remakes its context always gets a new one.
std::uint64_t next_context_id() {
    // The first identity is 1, which leaves 0 for a host without a context.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

EGLContext create_core_context(EGLDisplay display, EGLConfig config) {
    const EGLint context_attribs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
}

// Whether the space-separated extension list of `display` (EGL_NO_DISPLAY: the client extensions)
// names `extension`.
bool has_egl_extension(EGLDisplay display, std::string_view extension) {
    const char* list = eglQueryString(display, EGL_EXTENSIONS);
    if (!list) {
        eglGetError();  // EGL_BAD_DISPLAY when client extensions are unsupported; clear it
        return false;
    }
    // Compares whole names: a plain substring search would find EGL_KHR_image in a list that has
    // only EGL_KHR_image_base. The last name has no space after it, so `end` is npos and substr
    // takes the rest.
    for (std::string_view rest(list); !rest.empty();) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == extension) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// Call it right after the failing call, since eglGetError reports on the latest EGL call and
// resets the code. A code of 0x3003 from eglInitialize gives "headless GL: eglInitialize failed
// (EGL error 0x3003)".
std::string egl_failure(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string("headless GL: ") + what + " failed (EGL error " + code + ")";
}

}  // namespace

std::expected<std::unique_ptr<HeadlessGlHost>, std::string> HeadlessGlHost::create(std::uint32_t width,
                                                                                   std::uint32_t height,
                                                                                   Target target) {
    auto egl = std::make_unique<Egl>();
    // Without a window system, only Mesa's surfaceless platform gives a display; plain eglGetDisplay
    // looks for X11 and fails.
    if (!has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        return std::unexpected(std::string("headless GL: EGL lacks EGL_MESA_platform_surfaceless"));
    const auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return std::unexpected(std::string("headless GL: EGL lacks eglGetPlatformDisplayEXT"));
    egl->display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (egl->display == EGL_NO_DISPLAY) return std::unexpected(egl_failure("eglGetPlatformDisplayEXT"));
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(egl->display, &major, &minor)) return std::unexpected(egl_failure("eglInitialize"));
    // EGL starts each thread on OpenGL ES, and eglCreateContext makes a context for whichever API
    // is bound.
    if (!eglBindAPI(EGL_OPENGL_API)) return std::unexpected(egl_failure("eglBindAPI(OpenGL)"));

    const bool pbuffer = target == Target::SurfaceBuffer;
    // Without EGL_SURFACE_TYPE, EGL would ask for window support, which a surfaceless display does
    // not offer; 0 asks for no kind of surface. The colour sizes matter for the pbuffer alone, as
    // the framebuffer object has its own RGBA8 storage.
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE,
                                     pbuffer ? EGL_PBUFFER_BIT : 0,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     pbuffer ? 8 : 0,
                                     EGL_GREEN_SIZE,
                                     pbuffer ? 8 : 0,
                                     EGL_BLUE_SIZE,
                                     pbuffer ? 8 : 0,
                                     EGL_ALPHA_SIZE,
                                     pbuffer ? 8 : 0,
                                     EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(egl->display, config_attribs, &egl->config, 1, &count) || count < 1)
        return std::unexpected(egl_failure("eglChooseConfig"));

    egl->context = create_core_context(egl->display, egl->config);
    if (egl->context == EGL_NO_CONTEXT) return std::unexpected(egl_failure("eglCreateContext(3.3 core)"));
    // No surface yet, even for a pbuffer target: the version check needs a current context, and
    // make_surface binds the pbuffer later.
    if (!eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context))
        return std::unexpected(egl_failure("eglMakeCurrent(surfaceless)"));
    if (gl_version() < 33) return std::unexpected(std::string("headless GL: the context is older than 3.3"));

    std::unique_ptr<HeadlessGlHost> host(new HeadlessGlHost(std::move(egl)));
    host->target_ = target;
    host->width_ = std::max<std::uint32_t>(width, 1);
    host->height_ = std::max<std::uint32_t>(height, 1);
    if (pbuffer && !host->make_surface()) return std::unexpected(egl_failure("eglCreatePbufferSurface"));
    if (!host->make_framebuffer())
        return std::unexpected(std::string("headless GL: the RGBA8 framebuffer is incomplete"));
    return host;
}

bool HeadlessGlHost::make_surface() {
    egl_->destroy_surface();
    const EGLint attribs[] = {EGL_WIDTH, static_cast<EGLint>(width_), EGL_HEIGHT, static_cast<EGLint>(height_),
                              EGL_NONE};
    egl_->surface = eglCreatePbufferSurface(egl_->display, egl_->config, attribs);
    // destroy_surface releases the context along with a current surface, so both have to be bound
    // again.
    return egl_->surface != EGL_NO_SURFACE && make_current();
}

HeadlessGlHost::HeadlessGlHost(std::unique_ptr<Egl> egl) : egl_(std::move(egl)), context_id_(next_context_id()) {}

bool HeadlessGlHost::make_framebuffer() {
    // make_current binds fbo_, so a name from a destroyed context must be cleared before it runs.
    fbo_ = 0;
    colour_ = 0;
    if (!make_current()) return false;
    if (target_ == Target::SurfaceBuffer) return true;
    glGenFramebuffers(1, &fbo_);
    glGenRenderbuffers(1, &colour_);
    // Gives colour_ its storage. It also binds the name for the first time, without which there
    // would be no renderbuffer to attach.
    resize(width_, height_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool HeadlessGlHost::recreate_context() {
    egl_->destroy_context();  // takes the framebuffer and every object of the renderer with it
    fbo_ = 0;
    colour_ = 0;
    // Stays 0 if no context can be made, so the old identity is not reported for a lost one.
    context_id_ = 0;
    egl_->context = create_core_context(egl_->display, egl_->config);
    if (egl_->context == EGL_NO_CONTEXT) return false;
    context_id_ = next_context_id();
    return make_framebuffer();
}

HeadlessGlHost::~HeadlessGlHost() {
    // Names mean something only in their own context: under another host's, these calls could
    // delete that host's objects. GL ignores the name 0, which a pbuffer host has in both.
    if (make_current()) {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteRenderbuffers(1, &colour_);
    }
}

bool HeadlessGlHost::make_current() {
    if (egl_->context == EGL_NO_CONTEXT) return false;
    // The surface is compared too, since a resize replaces it while the context stays the same.
    // When both match, the EGL call is skipped.
    if ((eglGetCurrentContext() != egl_->context || eglGetCurrentSurface(EGL_DRAW) != egl_->surface) &&
        !eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, egl_->context))
        return false;
    // A window host's drawable is bound whenever its context is current; do the same.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    return true;
}

std::uint32_t HeadlessGlHost::framebuffer() const { return fbo_; }

std::pair<std::uint32_t, std::uint32_t> HeadlessGlHost::size_px() const { return {width_, height_}; }

void HeadlessGlHost::resize(std::uint32_t width, std::uint32_t height) {
    width_ = std::max<std::uint32_t>(width, 1);
    height_ = std::max<std::uint32_t>(height, 1);
    if (target_ == Target::SurfaceBuffer) {
        (void)make_surface();  // the pbuffer's size is its own: another surface takes the new one
        return;
    }
    if (!make_current()) return;
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
}

std::string HeadlessGlHost::renderer_name() const {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? name : "";
}

std::vector<std::uint8_t> HeadlessGlHost::read_rgba8() {
    const std::size_t row = std::size_t{width_} * 4;
    std::vector<std::uint8_t> bottom_up(row * height_);
    if (!make_current()) return {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    // Rows must be packed tightly to match `row`: at width 3 that is 12 bytes, which an alignment
    // of 8 would stretch to 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
                 bottom_up.data());
    // GL's row 0 is the bottom of the picture.
    std::vector<std::uint8_t> top_down(bottom_up.size());
    // With a height of 3, output row 0 takes GL row 2 and output row 2 takes GL row 0. The height
    // is at least 1, so height_ - 1 - y cannot wrap.
    for (std::uint32_t y = 0; y < height_; ++y)
        std::memcpy(top_down.data() + std::size_t{y} * row, bottom_up.data() + std::size_t{height_ - 1 - y} * row, row);
    return top_down;
}

std::vector<float> HeadlessGlHost::read_texture_rgba32f(std::uint32_t texture, std::uint32_t width,
                                                        std::uint32_t height) {
    if (!make_current()) return {};
    glBindTexture(GL_TEXTURE_2D, texture);
    // glGetTexImage writes the whole level: never into a buffer sized for another one.
    GLint real_w = 0;
    GLint real_h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &real_w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &real_h);
    if (real_w != static_cast<GLint>(width) || real_h != static_cast<GLint>(height)) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return {};
    }
    // Four floats a texel: 2 x 2 gives 16. Widening to size_t first keeps the product from
    // overflowing 32 bits.
    std::vector<float> out(std::size_t{width} * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

}  // namespace kz::render
