#include "engine/secret_string.h"

#include <cstring>
#include <utility>

namespace kz::engine {

SecretString::SecretString(SecretString&& other) noexcept {
    // Moving a short string copies its bytes out of the small buffer; take a copy and wipe the
    // source so that no second copy of the secret stays behind.
    text_ = other.text_;
    other.wipe();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this == &other) return *this;
    wipe();
    text_ = other.text_;
    other.wipe();
    return *this;
}

void SecretString::wipe() {
    // The whole capacity: a shorter text may have been written over a longer one.
    if (text_.capacity() > 0) explicit_bzero(text_.data(), text_.capacity());
    text_.clear();
}

}  // namespace kz::engine
