#pragma once
// The error of every item read and every archive file access: a kind to act on and a message for people.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kz::source {

enum class IoErrorKind : std::uint8_t {
    NotFound,          // a missing file, or an item index out of range
    PermissionDenied,  // the system refused access
    InvalidInput,      // the caller asked for something malformed (a sidecar name with folders)
    InvalidData,       // the bytes read make no sense
    UnexpectedEof,     // the data ended early
    OutOfMemory,       // the item does not fit in memory
    Unsupported,       // the source cannot do this at all ("this source has no siblings")
    Other,             // any other system error, carried by its errno
};

struct [[nodiscard]] IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;
    int os_error = 0;  // the errno of a system error, 0 for errors of our own

    static IoError make(IoErrorKind kind, std::string message) { return {kind, std::move(message), 0}; }
    // A system error passed through: its kind from the errno, its message the system's own text.
    static IoError from_errno(int error);

    // The text shown to people: the message.
    const std::string& to_string() const { return message; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

using ByteBuffer = std::vector<std::uint8_t>;

// The error every source answers for an item index at or beyond its length.
IoError index_out_of_range();
// The error of sibling_bytes on a source that keeps no neighbours.
IoError no_siblings();

// Whether `n` bytes can be had right now: a probe allocation, released at once, so that a reader can refuse
// an entry cleanly instead of failing inside a container's allocation.
bool can_allocate(std::uint64_t n);

}  // namespace kz::source
