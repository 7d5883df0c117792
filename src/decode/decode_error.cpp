#include "decode/decode_error.h"

namespace kz::decode {

bool DecodeError::is_cancelled() const {
    // A message of eight bytes or fewer cannot end in the nine bytes of "cancelled".
    return kind == Kind::Msg && message.size() > 8 && message.ends_with("cancelled");
}

std::string DecodeError::to_string() const {
    if (kind == Kind::Unsupported) return "unsupported format";
    return "corrupt image: " + message;
}

}  // namespace kz::decode
