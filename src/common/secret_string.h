#pragma once
// A password as the user typed it (UTF-8). The bytes live in one heap buffer of exactly their size,
// never in a string's inline buffer, and move by pointer, so no stray copy is left in an object that
// moves on. Every buffer is overwritten with zeros (OPENSSL_cleanse, which the compiler cannot drop)
// before it is released: on destruction, on assignment and by `wipe`. A copy is a second buffer that
// wipes itself the same way; the archive readers copy a password into each attempt and worker, and the
// engine keeps the few it remembers. The text is reachable only through `view`; nothing prints it.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace kz {

class SecretString {
public:
    SecretString() = default;
    // Copies the text; the caller wipes its own copy.
    explicit SecretString(std::string_view text);
    SecretString(const SecretString& other) : SecretString(other.view()) {}
    SecretString(SecretString&& other) noexcept
        : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString() { wipe(); }

    // A second secret with the same text (the copy, spelled out where it is meant).
    SecretString clone() const { return SecretString(view()); }
    std::string_view view() const { return {bytes_.get(), size_}; }
    bool empty() const { return size_ == 0; }
    // Overwrites the bytes, releases them and leaves the secret empty.
    void wipe() noexcept;

    bool operator==(const SecretString& other) const { return view() == other.view(); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

}  // namespace kz
