/*
 * Copies, moves and wipes the secret's heap buffer; both assignments end in the move, which clears
 * the old bytes before taking new ones.
 */
#include "common/secret_string.h"

#include <string.h>  // explicit_bzero

#include <cstring>

namespace kz {

SecretString::SecretString(std::string_view text) : size_(text.size()) {
    if (text.empty()) return;
    bytes_ = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(bytes_.get(), text.data(), text.size());
}

SecretString& SecretString::operator=(const SecretString& other) {
    // The clone is complete before anything is wiped, so a failed allocation leaves this secret
    // unchanged.
    if (this != &other) *this = other.clone();
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this == &other) return *this;
    wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

void SecretString::wipe() noexcept {
    if (bytes_) explicit_bzero(bytes_.get(), size_);
    bytes_.reset();
    size_ = 0;
}

}  // namespace kz
