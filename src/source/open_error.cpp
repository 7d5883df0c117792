#include "source/open_error.h"

#include <cstdint>
#include <string>

namespace kz::source {

namespace {

// A byte count in decimal units ("5.0 GB" from 0.1 GB up, else whole megabytes), rounded up or down to
// the last digit shown: a need and what is available, set side by side, never read alike when they differ.
std::string size_text_rounded(std::uint64_t bytes, bool up) {
    auto in = [&](std::uint64_t unit) { return bytes / unit + (up && bytes % unit != 0 ? 1 : 0); };
    if (bytes >= 100'000'000) {
        const std::uint64_t tenths = in(100'000'000);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
    }
    return std::to_string(in(1'000'000)) + " MB";
}

}  // namespace

ArchiveOpenError ArchiveOpenError::from(const OpenError& e) {
    using K = OpenError::Kind;
    switch (e.kind) {
        case K::Io: return of(Kind::Io, e.io.to_string());
        case K::Corrupt: return of(Kind::Corrupt);
        case K::PasswordRequired: return of(Kind::PasswordRequired);
        case K::OutOfMemory: return of(Kind::OutOfMemory);
        case K::Cancelled: return of(Kind::Cancelled);
        case K::TooLarge:
            return e.cap ? over_cap(e.needed, e.budget) : too_large(e.needed, e.budget);
        case K::Unsupported: return of(Kind::Unsupported, e.message);
    }
    return of(Kind::Corrupt);
}

std::string ArchiveOpenError::user_message() const {
    switch (kind) {
        case Kind::TooLarge:
            // Over the cap the memory free does not matter: more of it would not open the archive.
            if (cap)
                return "This archive is too large to open. It needs at least " + size_text_rounded(needed, true) +
                       ", but " + size_text_rounded(budget, false) + " is the most an archive may use.";
            return "You have insufficient memory to open this archive. It needs at least " +
                   size_text_rounded(needed, true) + ", but only " + size_text_rounded(budget, false) +
                   " is available.";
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
            return "TooLarge { needed: " + std::to_string(needed) + (cap ? ", cap: " : ", budget: ") +
                   std::to_string(budget) + " }";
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
