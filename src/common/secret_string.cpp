#include "common/secret_string.h"

#include <string.h>

namespace kz {

void SecretString::wipe() noexcept {
    // explicit_bzero is never optimised away, unlike a memset of memory about to be freed.
    explicit_bzero(text_.data(), text_.capacity());
    text_.clear();
}

}  // namespace kz
