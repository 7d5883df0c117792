#pragma once
// The errors of the 7z reader. Every failure is a value with a kind to act on and a message for people;
// a reader or stream that has failed keeps answering with its first error.

#include <cstdint>
#include <expected>
#include <string>

#include "common/try.h"

namespace kz::sevenz {

struct [[nodiscard]] Error {
    enum class Kind : std::uint8_t {
        Io,                // the system refused a read (`os_error` holds its errno)
        Corrupt,           // the bytes make no sense, or break a limit
        Unsupported,       // a method or feature this reader does not decode
        PasswordRequired,  // the header or a block is encrypted and no password was given
        BadPassword,       // decoding encrypted data failed while a password was in use: maybe a wrong one
    };
    Kind kind = Kind::Corrupt;
    std::string message;
    int os_error = 0;

    static Error corrupt(std::string m) { return {Kind::Corrupt, std::move(m), 0}; }
    static Error unsupported(std::string m) { return {Kind::Unsupported, std::move(m), 0}; }
    static Error password_required() { return {Kind::PasswordRequired, "7z: a password is required", 0}; }
    static Error bad_password(std::string m) { return {Kind::BadPassword, std::move(m), 0}; }
    static Error from_errno(int error, std::string what);
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
[[nodiscard]] inline std::unexpected<Error> fail_corrupt(std::string m) {
    return std::unexpected(Error::corrupt(std::move(m)));
}

}  // namespace kz::sevenz
