#pragma once
// How an archive open fails: OpenError is what the archive readers return; ArchiveOpenError is what the user
// is told, exactly one sentence per failure.

#include <cstdint>
#include <string>

#include "source/io_error.h"

namespace kz::source {

struct [[nodiscard]] OpenError {
    enum class Kind : std::uint8_t {
        Io = 0,                // opening or reading the file failed (`io`)
        Corrupt = 1,           // malformed, or breaks a limit (`message`, for diagnostics only)
        PasswordRequired = 2,  // no password, or a wrong one
        OutOfMemory = 3,
        Cancelled = 4,
        TooLarge = 5,     // loading would need `needed` bytes, more than the `budget` (or the `cap`)
        Unsupported = 6,  // something this viewer cannot read; `message` is shown to the user unchanged
    };
    Kind kind = Kind::Corrupt;
    IoError io;           // Io only
    std::string message;  // Corrupt and Unsupported
    std::uint64_t needed = 0;
    std::uint64_t budget = 0;
    // TooLarge only: `budget` is the most one archive may hold whatever memory is free (kSolidBlockHoldBytes),
    // not the memory budget of this open.
    bool cap = false;

    static OpenError from_io(IoError e) { return {Kind::Io, std::move(e), {}, 0, 0}; }
    static OpenError corrupt(std::string m) { return {Kind::Corrupt, {}, std::move(m), 0, 0}; }
    static OpenError password_required() { return {Kind::PasswordRequired, {}, {}, 0, 0}; }
    static OpenError out_of_memory() { return {Kind::OutOfMemory, {}, {}, 0, 0}; }
    static OpenError cancelled() { return {Kind::Cancelled, {}, {}, 0, 0}; }
    static OpenError too_large(std::uint64_t needed, std::uint64_t budget) {
        return {Kind::TooLarge, {}, {}, needed, budget};
    }
    static OpenError over_cap(std::uint64_t needed, std::uint64_t cap) {
        return {Kind::TooLarge, {}, {}, needed, cap, true};
    }
    static OpenError unsupported(std::string m) { return {Kind::Unsupported, {}, std::move(m), 0, 0}; }
};

struct [[nodiscard]] ArchiveOpenError {
    enum class Kind : std::uint8_t {
        TooLarge = 0,  // `needed` and `budget` in bytes; `cap` as in OpenError
        OutOfMemory = 1,
        Corrupt = 2,
        PasswordRequired = 3,
        Empty = 4,
        Unsupported = 5,  // `text`
        Io = 6,           // `text`
        Cancelled = 7,
    };
    Kind kind = Kind::Corrupt;
    std::uint64_t needed = 0;
    std::uint64_t budget = 0;
    std::string text;
    bool cap = false;

    static ArchiveOpenError too_large(std::uint64_t needed, std::uint64_t budget) {
        return {Kind::TooLarge, needed, budget, {}};
    }
    static ArchiveOpenError over_cap(std::uint64_t needed, std::uint64_t cap) {
        return {Kind::TooLarge, needed, cap, {}, true};
    }
    static ArchiveOpenError of(Kind kind, std::string text = {}) { return {kind, 0, 0, std::move(text)}; }
    // A reader's failure as the user sees it: a corrupt archive's reason is dropped, an I/O error keeps its text.
    static ArchiveOpenError from(const OpenError& e);

    // The one sentence for the user.
    std::string user_message() const;
    // "TooLarge { needed: 5, budget: 3 }" ("cap: 3" for a cap), "Io(\"...\")", "Corrupt", ...
    std::string debug() const;

    bool operator==(const ArchiveOpenError&) const = default;
};

}  // namespace kz::source
