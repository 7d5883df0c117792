#pragma once
// A password or other secret typed by the user. The bytes live in one heap buffer that moves by
// pointer (never through a string's inline buffer, which would leave copies behind) and is
// overwritten before it is given back, on every path that drops it (destruction, assignment, `wipe`).
// Copies are explicit (`clone`); the secret never prints itself.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace kz::engine {

class SecretString {
public:
    SecretString() = default;
    // Copies the text; the caller wipes its own copy.
    explicit SecretString(std::string_view text);
    SecretString(SecretString&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { wipe(); }

    // A second secret with the same text.
    SecretString clone() const { return SecretString(expose()); }
    std::string_view expose() const { return {bytes_.get(), size_}; }
    bool empty() const { return size_ == 0; }
    // Overwrites the bytes, releases them and leaves the secret empty.
    void wipe();

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.expose() == b.expose(); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace kz::engine
