#pragma once
// A password or other secret typed by the user. Its bytes are overwritten before the memory is given
// back, on every path that drops it (destruction, assignment, `wipe`), and it is never copied by
// accident: copies are explicit (`clone`). It never prints itself.

#include <string>
#include <string_view>

namespace kz::engine {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string text) : text_(std::move(text)) {}
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { wipe(); }

    // A second secret with the same text.
    SecretString clone() const { return SecretString(text_); }
    std::string_view expose() const { return text_; }
    bool empty() const { return text_.empty(); }
    // Overwrites the text and leaves the secret empty.
    void wipe();

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.text_ == b.text_; }

private:
    std::string text_;
};

}  // namespace kz::engine
