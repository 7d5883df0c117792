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
        Cancelled,    // the caller's cancel flag stopped the decode; `message` says where
    };

    Kind kind = Kind::Msg;
    std::string message;  // empty for Unsupported

    static DecodeError unsupported() { return {Kind::Unsupported, {}}; }
    static DecodeError msg(std::string message) { return {Kind::Msg, std::move(message)}; }
    static DecodeError cancelled(std::string message) { return {Kind::Cancelled, std::move(message)}; }

    // True for a decode abandoned because its cancel flag was raised.
    bool is_cancelled() const { return kind == Kind::Cancelled; }

    // "unsupported format", or "corrupt image: " followed by the message (a cancelled decode's too).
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
