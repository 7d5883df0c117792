#pragma once
// Replacing a file by writing its new bytes beside it and renaming them over it: the file always holds
// either all of its old bytes or all of the new ones, whoever else writes it at the same moment.
//
// Every write has a temporary file of its own, created with O_EXCL under a random name, so two writers
// (two windows saving settings) never share or truncate one; the last rename wins whole. The names are
// hidden and end in an extension no decoder or scan takes, ".{file name}.{12 hex digits}.kztmp", so a
// file left by a writer that died (kill -9, power loss) is never listed beside the user's pictures. A
// writer holds an exclusive flock on its temporary file for as long as it lives; one that nobody holds
// is such a leftover, and the next write into that folder removes it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kz {

inline constexpr std::string_view kTempExtension = ".kztmp";

// Whether `name` (a file name, no folder) has the form of one of our temporary files.
bool is_temp_name(std::string_view name);

// A temporary file beside a target, removed when it is dropped without being committed.
class ReplacementFile {
public:
    // Creates the temporary file in the target's folder ("." when it has none) with `mode` (less the
    // umask), after removing the leftovers of dead writers there. Error: errno.
    [[nodiscard]] static std::expected<ReplacementFile, int> create(const std::filesystem::path& target,
                                                                    mode_t mode = 0666);

    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Writes all of `bytes` at the current offset. Error: errno.
    [[nodiscard]] std::expected<void, int> write_all(std::string_view bytes);
    // Flushes the bytes to the disk and renames the file over `target` (the target's folder is flushed
    // too). On failure the temporary file is gone and the target untouched. Error: errno.
    [[nodiscard]] std::expected<void, int> commit(const std::filesystem::path& target);

private:
    ReplacementFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

// Removes our temporary files in `dir` that no living writer holds. Returns how many it removed.
int remove_stale_temps(const std::filesystem::path& dir);

// The whole of `bytes` put in place at `target` through a ReplacementFile. Error: "{target}: {reason}".
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                            mode_t mode = 0666);

}  // namespace kz
