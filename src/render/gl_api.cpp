/*
 * Answers questions about the current GL context from its version text. Both functions read the
 * text anew, so the answer follows the context current on the calling thread.
 */
#include "render/gl_api.h"

#include <charconv>
#include <string_view>

namespace kz::render {
namespace {

std::string_view version_text() {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return text ? std::string_view(text) : std::string_view();
}

}  // namespace

int gl_version() {
    // "4.5 (Core Profile) Mesa 22.3.6", "OpenGL ES 3.2 Mesa ...": the first digits are the major version.
    std::string_view text = version_text();
    const auto first = text.find_first_of("0123456789");
    if (first == std::string_view::npos) return 0;
    text.remove_prefix(first);
    int major = 0;
    int minor = 0;
    auto [after_major, major_error] = std::from_chars(text.data(), text.data() + text.size(), major);
    // The end of the text is tested before the character there is read.
    if (major_error != std::errc{} || after_major == text.data() + text.size() || *after_major != '.') return 0;
    if (std::from_chars(after_major + 1, text.data() + text.size(), minor).ec != std::errc{}) return 0;
    // A minor version above 9 would run into the major digit: 4.10 would give 50, the same as 5.0.
    if (major < 0 || major > 99 || minor < 0 || minor > 9) return 0;
    return 10 * major + minor;
}

bool gl_is_desktop() {
    const std::string_view text = version_text();
    return !text.empty() && !text.starts_with("OpenGL ES");
}

}  // namespace kz::render
