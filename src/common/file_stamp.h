#pragma once
// What a file on disk was when it was read: its device, inode, size and modification time to the
// nanosecond. A picture kept in memory is still the file's picture while the file's stamp is the one it
// was read under; an editor that saves in place changes the size or the time, one that writes a new
// file and renames it over the old changes the inode, and a file moved or deleted (or its folder
// renamed) no longer answers at all. One stat, no read.

#include <cstdint>
#include <expected>
#include <filesystem>

namespace kz {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (links followed), or the errno its stat failed with.
using FileState = std::expected<FileStamp, int>;

[[nodiscard]] FileState stamp_file(const std::filesystem::path& path);

// Whether a stat that failed with `error` means the file is not there any more (deleted, moved, its
// folder renamed or no longer a folder), rather than that it could not be looked at.
bool is_gone_error(int error);

}  // namespace kz
