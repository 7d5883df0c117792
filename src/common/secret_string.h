#pragma once
// A password as the user typed it (UTF-8). Every buffer that ever held the text is overwritten with zeros
// before it is released or reused: on destruction, on assignment and in a moved-from string, so copies of a
// password can travel between threads without leaving readable bytes behind in freed memory.

#include <string>
#include <string_view>
#include <utility>

namespace kz {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : text_(text) {}
    SecretString(const SecretString& other) : text_(other.text_) {}
    SecretString(SecretString&& other) noexcept : text_(other.text_) { other.wipe(); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            wipe();
            text_ = other.text_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = other.text_;
            other.wipe();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }
    bool operator==(const SecretString& other) const { return text_ == other.text_; }

private:
    // Zeros over the whole allocation (or the small-string buffer), then empty.
    void wipe() noexcept;

    std::string text_;
};

}  // namespace kz
