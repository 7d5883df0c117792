/*
 * Turns a decode error into readable text.
 */
#include "decode/decode_error.h"

namespace kz::decode {

std::string DecodeError::to_string() const {
    // This kind ignores `message`, even if set.
    if (kind == Kind::Unsupported) return "unsupported format";
    return "corrupt image: " + message;
}

}  // namespace kz::decode
