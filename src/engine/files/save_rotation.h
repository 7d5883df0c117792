#pragma once
// Saving a view rotation into a JPEG's EXIF Orientation tag, and reading it back.
//
// The user's file is replaced only by the last rename, after the new copy was written beside it,
// synced and checked; every failure before that leaves the file byte-identical and removes the copy.
// The copy gets a hidden name of its own that no scan lists (common/replace_file.h: created with O_EXCL,
// never over a user's file; one left by a save that died goes at the next save there), the file's mode,
// owner and user.* extended attributes. A symbolic link is followed: the file it points to is
// replaced and the link stays a link. A file we may not write (faccessat W_OK) is refused. A file
// with several hard links gets a new inode under this name; the other names keep the old bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kz::engine::save_rotation {

// One quarter turn clockwise of an EXIF orientation (1..8; anything else counts as 1).
std::uint8_t turn_clockwise(std::uint8_t orientation);

// The stored orientation (as stored, also outside 1..8); 1 for a file without one or unreadable.
std::uint8_t read_orientation(const std::filesystem::path& path);

// The steps of a save a test can make fail, to show each leaves the file untouched.
enum class Step { Read, CreateTemp, Write, Attributes, Sync, Verify, Rename };

struct Options {
    std::optional<Step> fail_at;  // tests only
    bool crash = false;           // tests only: the process ends at fail_at, as under kill -9
};

// Why a save failed: `message` names the file, for the log ("/p/a.jpg: Read-only file system");
// `reason` is what the user is told ("Read-only file system", the system's own words where it has
// them).
struct [[nodiscard]] Failure {
    std::string message;
    std::string reason;
};

[[nodiscard]] std::expected<void, Failure> set_orientation(const std::filesystem::path& path, std::uint8_t orientation,
                                                           const Options& options = {});

// "jpg", "jpe", "jpeg" or "jfif", in any ASCII case.
bool is_orientation_writable(const std::filesystem::path& path);

}  // namespace kz::engine::save_rotation
