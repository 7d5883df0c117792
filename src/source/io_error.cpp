/*
 * Maps errno values to the few error kinds callers act on, builds the two fixed errors that item
 * sources share, and probes whether a buffer of a given size can be had.
 */
#include "source/io_error.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kz::source {

IoError IoError::from_errno(int error) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            kind = IoErrorKind::NotFound;
            break;
        case EACCES:
        case EPERM:
            kind = IoErrorKind::PermissionDenied;
            break;
        case ENOMEM:
            kind = IoErrorKind::OutOfMemory;
            break;
        case EINVAL:
        case ENAMETOOLONG:
            kind = IoErrorKind::InvalidInput;
            break;
        // EISDIR, for one, ends up as Other; os_error still tells it apart.
        default:
            break;
    }
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    // The message copies the text, so it outlives buf.
    return {kind, text, error};
}

bool can_allocate(std::uint64_t n) {
    if (n == 0) return true;
    // Also keeps the cast below from truncating: with a 32-bit size_t, 5 GiB would otherwise be
    // probed as 1 GiB.
    if (n > SIZE_MAX / 2) return false;
    void* p = std::malloc(static_cast<std::size_t>(n));
    std::free(p);
    return p != nullptr;
}

IoError index_out_of_range() { return IoError::make(IoErrorKind::NotFound, "item index out of range"); }

IoError no_siblings() { return IoError::make(IoErrorKind::Unsupported, "this source has no siblings"); }

}  // namespace kz::source
