#pragma once
// The error of every decode entry point.

#include <expected>
#include <string>
#include <utility>

namespace kz::decode {

struct [[nodiscard]] DecodeError {
    enum class Kind : unsigned char {
        Unsupported,  // no decoder recognised the bytes
        Msg,          // a decoder failed; `message` says why
    };

    Kind kind = Kind::Msg;
    std::string message;  // empty for Unsupported

    static DecodeError unsupported() { return {Kind::Unsupported, {}}; }
    static DecodeError msg(std::string message) { return {Kind::Msg, std::move(message)}; }

    // True for a decode abandoned because its cancel flag was raised: a message ending in "cancelled".
    bool is_cancelled() const;

    // "unsupported format", or "corrupt image: " followed by the message.
    std::string to_string() const;

    bool operator==(const DecodeError&) const = default;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

// Shorthand for `return fail("...")` inside functions returning a DecodeResult.
[[nodiscard]] inline std::unexpected<DecodeError> fail(std::string message) {
    return std::unexpected(DecodeError::msg(std::move(message)));
}

}  // namespace kz::decode
