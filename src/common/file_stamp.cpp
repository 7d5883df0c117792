/*
 * Reduces one stat call to a comparable stamp or its errno, and tells which errnos mean absence.
 */
#include "common/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace kz {

FileState stamp_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// ENOTDIR arises when a parent in the path is not a folder; EACCES, say, proves no absence.
bool is_gone_error(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace kz
