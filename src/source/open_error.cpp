#include "source/open_error.h"

#include "common/number_text.h"

namespace kz::source {

ArchiveOpenError ArchiveOpenError::from(const OpenError& e) {
    using K = OpenError::Kind;
    switch (e.kind) {
        case K::Io: return of(Kind::Io, e.io.to_string());
        case K::Corrupt: return of(Kind::Corrupt);
        case K::PasswordRequired: return of(Kind::PasswordRequired);
        case K::OutOfMemory: return of(Kind::OutOfMemory);
        case K::Cancelled: return of(Kind::Cancelled);
        case K::TooLarge: return too_large(e.needed, e.budget);
        case K::Unsupported: return of(Kind::Unsupported, e.message);
    }
    return of(Kind::Corrupt);
}

std::string ArchiveOpenError::user_message() const {
    switch (kind) {
        case Kind::TooLarge:
            return "You have insufficient memory to open this archive. It needs at least " + size_text(needed) +
                   ", but only " + size_text(budget) + " is available.";
        case Kind::OutOfMemory: return "Ran out of memory while loading this archive.";
        case Kind::Corrupt: return "This archive cannot be opened. It may be damaged or use unsupported compression.";
        case Kind::PasswordRequired: return "This archive is password protected.";
        case Kind::Empty: return "This archive has no images to show.";
        case Kind::Unsupported: return text;
        case Kind::Io: return "This archive could not be opened. " + text;
        case Kind::Cancelled: return "Archive open cancelled.";
    }
    return {};
}

std::string ArchiveOpenError::debug() const {
    switch (kind) {
        case Kind::TooLarge:
            return "TooLarge { needed: " + std::to_string(needed) + ", budget: " + std::to_string(budget) + " }";
        case Kind::OutOfMemory: return "OutOfMemory";
        case Kind::Corrupt: return "Corrupt";
        case Kind::PasswordRequired: return "PasswordRequired";
        case Kind::Empty: return "Empty";
        case Kind::Unsupported: return "Unsupported(\"" + text + "\")";
        case Kind::Io: return "Io(\"" + text + "\")";
        case Kind::Cancelled: return "Cancelled";
    }
    return {};
}

}  // namespace kz::source
