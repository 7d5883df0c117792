#include "common/errno_text.h"

#include <cstring>

namespace kz {

std::string errno_text(int code) {
    // strerrordesc_np is never translated and returns a static text, or null for an unknown code.
    if (const char* text = ::strerrordesc_np(code)) return text;
    return "Unknown error " + std::to_string(code);
}

}  // namespace kz
