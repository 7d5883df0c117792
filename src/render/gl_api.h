#pragma once
// OpenGL for the renderer and for the code that draws beside it (the file player's texture, tests,
// benchmarks). Every function comes straight from libOpenGL, the vendor-neutral dispatch library that
// the window system's GL needs anyway: it forwards each call to the context current on the calling
// thread, made through GLX or EGL alike, so nothing has to be looked up or loaded at run time.
//
// Include this before any other GL header (Qt's too): it declares the prototypes, and the later
// headers then add nothing.

#if defined(__gl_h_) && !defined(KZ_RENDER_GL_API)
#error "render/gl_api.h must come before any other OpenGL header"
#endif
#define KZ_RENDER_GL_API 1

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
// Qt ships its own, older copy of glext.h under another include guard; the system's covers it.
#ifndef __glext_h_
#define __glext_h_ 1
#endif

namespace kz::render {

// The current context's version as 10 x major + minor (33 for 3.3), read from its version text;
// 0 without a current context or with a text that names no version.
int gl_version();

// Whether the current context is desktop OpenGL rather than OpenGL ES.
bool gl_is_desktop();

}  // namespace kz::render
