#pragma once
// Moving a file to the desktop's Trash and back, as the freedesktop.org Trash layout has it, so that
// file managers and `trash-list` see what we put there.
//
// A file goes to the home trash ($XDG_DATA_HOME/Trash) when it lies on that trash's device; else to
// the trash at the top of its own mount ($topdir/.Trash/$uid under a sticky, non-link .Trash, else
// $topdir/.Trash-$uid, a 0700 folder of ours that is no link). A trash that fails any check is not
// used and nothing is written in it. The name is reserved by creating info/<name>.trashinfo with
// O_EXCL; the info is written and synced before the file is renamed (never replacing) into files/,
// and a failed rename removes the info again, so no step leaves an orphan or moves the file half-way.
// Files are never copied between devices: when no trash on the file's own device is usable, the
// error says so and the caller decides (our viewer asks whether to delete permanently).
//
// Paths are bytes throughout; the info file's Path= is their percent-encoding. A hard link trashed is
// that one name moved: the other names keep the data, and restore brings the name back.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kz::engine::trash {

// Where a trashed file was and where the Trash keeps it (<trash>/files/<name>; its info file is
// <trash>/info/<name>.trashinfo).
struct RestoreHandle {
    std::filesystem::path path;
    std::filesystem::path trashed;
};

struct [[nodiscard]] Error {
    int code = 0;  // errno of the failing step; 0 when no trash on the file's device could be used
    std::string message;
};

// The steps a test can make fail (with EIO), to check that each leaves the file in place.
enum class Step { InfoCreate, InfoWrite, InfoSync, Rename, RestoreRename };

struct Env {
    std::filesystem::path data_home;                          // $XDG_DATA_HOME, else $HOME/.local/share
    uid_t uid = 0;                                            // whose trash
    std::filesystem::path mountinfo = "/proc/self/mountinfo";  // where mount points are read from
    std::optional<Step> fail_at;                              // tests only
    bool no_rename_noreplace = false;                         // tests: take the link + unlink road
};

// The running process's environment: XDG_DATA_HOME or HOME, the real uid, the real mount table.
Env process_env();

// Moves `path` (the name itself; a symbolic link is moved, not followed) to the Trash.
[[nodiscard]] std::expected<RestoreHandle, Error> recycle(const std::filesystem::path& path, const Env& env);
[[nodiscard]] std::expected<RestoreHandle, Error> recycle(const std::filesystem::path& path);

// Puts a trashed file back at its old path, never over anything that appeared there meanwhile, and
// drops its info file.
[[nodiscard]] std::expected<void, Error> restore(const RestoreHandle& handle, const Env& env);
[[nodiscard]] std::expected<void, Error> restore(const RestoreHandle& handle);

// Removes the file (never a folder) for good.
[[nodiscard]] std::expected<void, Error> delete_permanently(const std::filesystem::path& path);

// The mount point holding `dir` (an absolute, symlink-free folder) from a mountinfo table: the last
// listed mount whose mount point contains `dir` and whose device is `dev`, else the longest such
// mount point, else "/". Exposed for tests.
std::filesystem::path topdir_of(const std::filesystem::path& dir, dev_t dev, const std::string& mountinfo_text);

// Path= value bytes: everything but unreserved characters and '/' as %XX.
std::string percent_encode(const std::string& bytes);

}  // namespace kz::engine::trash
