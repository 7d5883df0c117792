/*
 * Moves files into a freedesktop.org trash folder by rename, moves them back, and unlinks them for
 * good. recycle looks for a trash on the file's own device, since a rename cannot cross devices:
 * first the home trash, then the two kinds at the top of the file's mount. The helpers that open a
 * trash answer nothing when it is unusable, and the search goes on; move_into then writes the info
 * file before it moves the file. The returned handle is what restore needs to undo the move. Env
 * supplies the folders, the user id and the failures a test asks for.
 */
#include "engine/files/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

namespace kz::engine::trash {
namespace {

namespace fs = std::filesystem;

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Closes the descriptor held so far before taking the new one; move_into relies on this when
    // it assigns an empty Fd to close the info file. The self test keeps an Fd from closing its
    // own.
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

std::string error_text(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);  // the GNU form: answers a pointer, maybe not into buf
}

Error sys_error(int code, const fs::path& what) { return Error{code, what.string() + ": " + error_text(code)}; }

// -1 with errno EIO when a test asked this step to fail, else 0.
int injected(const Env& env, Step step) {
    if (env.fail_at != step) return 0;
    errno = EIO;
    return -1;
}

// A subfolder of `dir`, made 0700 when missing; a link or anything but a folder is refused.
Fd open_subdir(int dir, const char* name, bool create) {
    // An existing entry is accepted here whatever it is; the open below decides, failing on a link
    // or a plain file. Check and open are one call, so nothing can be swapped between them.
    if (create && ::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return Fd{};
    Fd fd{::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    return fd;
}

// An opened trash folder with its files/ and info/ folders and where Path= is measured from.
struct Trash {
    fs::path dir;
    Fd files;
    Fd info;
    std::optional<fs::path> topdir;  // none for the home trash: Path= is absolute
};

// files/ and info/ inside an accepted trash folder, created when missing.
std::optional<Trash> open_parts(Fd dir, fs::path where, std::optional<fs::path> topdir) {
    // `dir` is closed on return. files and info stay usable, being descriptors of their own.
    Trash t{std::move(where), open_subdir(dir.get(), "files", true), open_subdir(dir.get(), "info", true),
            std::move(topdir)};
    if (!t.files || !t.info) return std::nullopt;
    return t;
}

// mkdir -p with 0700 for every folder it makes.
bool make_dirs(const fs::path& dir) {
    // Works from the nearest existing ancestor down: with /home/u present and .local missing, it
    // makes .local, then share, then Trash. EEXIST at the end means somebody else made the entry
    // first; whether it is a folder shows when home_trash opens it.
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !make_dirs(parent)) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The device of `p`, or of its nearest existing ancestor.
std::optional<dev_t> device_of_nearest(fs::path p) {
    // The trash folder may not exist yet, so the walk climbs until stat succeeds: the first
    // ancestor found tells where the folder would be made. Errors other than a missing part, such
    // as no permission, end the search without an answer.
    for (int guard = 0; guard < 4096; ++guard) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        fs::path parent = p.parent_path();
        if (parent == p || parent.empty()) return std::nullopt;
        p = std::move(parent);
    }
    return std::nullopt;
}

std::optional<Trash> home_trash(const Env& env, dev_t dev) {
    if (env.data_home.empty()) return std::nullopt;
    const fs::path dir = env.data_home / "Trash";
    // Compared before make_dirs, so a file from another device does not cause a home trash to be
    // created. The device is tested again once the folder is open, because Trash itself may be a
    // mount point or a link leading elsewhere.
    const auto home_dev = device_of_nearest(dir);
    if (!home_dev || *home_dev != dev) return std::nullopt;
    if (!make_dirs(dir)) return std::nullopt;
    Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_dev != dev) return std::nullopt;
    return open_parts(std::move(fd), dir, std::nullopt);
}

// $topdir/.Trash/$uid: .Trash must be a real folder with the sticky bit; the uid folder is made when
// missing and must be ours and no link.
std::optional<Trash> shared_topdir_trash(int top, const fs::path& topdir, const Env& env, dev_t dev) {
    struct stat st{};
    if (::fstatat(top, ".Trash", &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)) return std::nullopt;
    Fd shared{::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    // The same tests again, now on the opened folder: the entry could have been replaced since
    // fstatat looked at it.
    if (!shared || ::fstat(shared.get(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))
        return std::nullopt;
    const std::string uid = std::to_string(env.uid);
    Fd mine = open_subdir(shared.get(), uid.c_str(), true);
    // open_subdir also accepts a folder that was there before, so the owner must be checked:
    // another user may have made it under our number.
    if (!mine || ::fstat(mine.get(), &st) != 0 || st.st_uid != env.uid || st.st_dev != dev) return std::nullopt;
    return open_parts(std::move(mine), topdir / ".Trash" / uid, topdir);
}

// $topdir/.Trash-$uid: made 0700 when missing; an existing one must be a 0700 folder of ours.
std::optional<Trash> own_topdir_trash(int top, const fs::path& topdir, const Env& env, dev_t dev) {
    const std::string name = ".Trash-" + std::to_string(env.uid);
    struct stat st{};
    if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Creates the folder only when the name is free; for user 1000 that is ".Trash-1000".
        // Losing a race to another creator gives up this trash.
        if (errno != ENOENT || ::mkdirat(top, name.c_str(), 0700) != 0) return std::nullopt;
    }
    Fd mine{::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!mine || ::fstat(mine.get(), &st) != 0) return std::nullopt;
    // The mode must match exactly, so an existing folder with 0755 is refused rather than changed.
    if (!S_ISDIR(st.st_mode) || st.st_uid != env.uid || (st.st_mode & 07777) != 0700 || st.st_dev != dev)
        return std::nullopt;
    return open_parts(std::move(mine), topdir / name, topdir);
}

std::string read_file(const fs::path& p) {
    // Reads to the end of the stream instead of asking for a size, which files under /proc report
    // as 0. An unreadable file gives empty text, and topdir_of then answers "/".
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Mount points in mountinfo escape space, tab, newline and backslash as \ooo.
std::string unescape_mount_point(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // Three octal digits make one byte: "\040" is 0*64 + 4*8 + 0 = 32, a space. The
                // first digit stops at 3, so the largest value is 255. A backslash without three
                // such digits is copied as it stands.
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool contains(const std::string& mount_point, const std::string& dir) {
    if (mount_point == "/") return true;
    if (dir.size() < mount_point.size() || dir.compare(0, mount_point.size(), mount_point) != 0) return false;
    // The byte after the prefix must be a slash, or "/mnt/a" would seem to contain "/mnt/ab". "/"
    // is handled first because it already ends in its slash.
    return dir.size() == mount_point.size() || dir[mount_point.size()] == '/';
}

// A trash name: the file's own name, then "stem.N.ext", kept short enough for its .trashinfo.
std::string candidate_name(const std::string& name, unsigned n, std::mt19937_64* rng) {
    constexpr std::size_t kMax = 255 - 10;  // NAME_MAX less ".trashinfo"
    std::string stem = name, ext;
    const auto dot = name.rfind('.');
    // A dot at the very start belongs to the stem, so ".bashrc" becomes ".bashrc.2". An ending
    // longer than 16 bytes, dot included, also stays in the stem, which bounds what is kept whole
    // when the name is shortened.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    std::string suffix;
    if (rng) {
        char buf[24];
        std::snprintf(buf, sizeof buf, ".%016llx", static_cast<unsigned long long>((*rng)()));
        suffix = buf;
    } else if (n > 1) {
        suffix = "." + std::to_string(n);
    }
    // The limit is 245 bytes. For a 250-byte name ending in ".jpg" and n = 2, the stem is cut to
    // 245 - 2 - 4 = 239. Suffix and ending take at most 17 and 16 bytes, so the subtraction cannot
    // go below zero.
    if (stem.size() + suffix.size() + ext.size() > kMax) stem.resize(kMax - suffix.size() - ext.size());
    return stem + suffix + ext;
}

std::string deletion_date() {
    const time_t now = ::time(nullptr);
    struct tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);  // digits only: no locale in it
    return buf;
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns 0, or -1 with errno set; a taken target shows as EEXIST, which move_into and restore
// both test for. The three error codes let through below mean that the kernel or file system lacks
// the flag; others are final.
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to, bool force_fallback,
                     bool is_dir) {
    if (!force_fallback) {
        if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    }
    // A file system without the no-replace rename: a hard link cannot replace anything either.
    if (is_dir) {
        // Folders cannot be hard-linked, so the target name is looked up first and a plain rename
        // follows.
        struct stat st{};
        if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::renameat(from_dir, from, to_dir, to);
    }
    // Between the link and the unlink the file has both names, so it is not without one at any
    // moment. If the old name cannot be removed, the new one is taken back, and errno is saved
    // because that clean-up may overwrite it.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
    if (::unlinkat(from_dir, from, 0) != 0) {
        const int saved = errno;
        ::unlinkat(to_dir, to, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

// NextTrash stands for EXDEV alone: a rename can be refused between two mounts even when the
// device numbers agree, as with bind mounts. Failed ends the whole recycle.
enum class [[nodiscard]] Outcome{Moved, NextTrash, Failed};

// One attempt in one trash: reserve a name, write its info, move the file. The file stays where it
// was on every failure, and the info file is removed again.
Outcome move_into(Trash& trash, int parent, const std::string& name, const std::string& path_value, bool is_dir,
                  const Env& env, RestoreHandle& handle, Error& error, const fs::path& original) {
    // `path_value` arrives percent-encoded, so a newline in a file name cannot start a line of its
    // own in this text.
    const std::string info_text = "[Trash Info]\nPath=" + path_value + "\nDeletionDate=" + deletion_date() + "\n";
    std::optional<std::mt19937_64> rng;
    for (unsigned n = 1; n < 10000; ++n) {
        // Names 1 to 199 are tried in order; from 200 on a random 64-bit suffix takes over, so a
        // crowded trash does not cost thousands of attempts.
        if (n == 200) rng.emplace(std::random_device{}());
        const std::string candidate = candidate_name(name, n, rng ? &*rng : nullptr);
        const std::string info_name = candidate + ".trashinfo";
        // O_EXCL makes the creation itself the reservation: two programs trashing the same name
        // cannot both get it. The loser sees EEXIST and tries the next name.
        Fd info{injected(env, Step::InfoCreate) != 0
                    ? -1
                    : ::openat(trash.info.get(), info_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (!info) {
            if (errno == EEXIST) continue;
            error = sys_error(errno, trash.dir / "info" / info_name);
            return Outcome::Failed;
        }
        const auto drop_info = [&] { ::unlinkat(trash.info.get(), info_name.c_str(), 0); };
        if (injected(env, Step::InfoWrite) != 0 || !write_all(info.get(), info_text)) {
            // A write that returns 0 sets no errno, so EIO stands in when there is none. The error
            // is built before drop_info, whose unlink may change errno.
            error = sys_error(errno ? errno : EIO, trash.dir / "info" / info_name);
            drop_info();
            return Outcome::Failed;
        }
        // Synced before the move, so that after a crash a file in the trash still has the record
        // of where it came from.
        if (injected(env, Step::InfoSync) != 0 || ::fsync(info.get()) != 0) {
            error = sys_error(errno, trash.dir / "info" / info_name);
            drop_info();
            return Outcome::Failed;
        }
        info = Fd{};
        if (injected(env, Step::Rename) != 0 ||
            rename_noreplace(parent, name.c_str(), trash.files.get(), candidate.c_str(), env.no_rename_noreplace,
                             is_dir) != 0) {
            const int code = errno;
            drop_info();
            if (code == EEXIST || code == ENOTEMPTY) continue;  // an entry in files/ without an info file
            // The info file is already gone and the original still in place, so the caller can
            // start afresh in another trash.
            if (code == EXDEV) return Outcome::NextTrash;
            error = sys_error(code, original);
            return Outcome::Failed;
        }
        handle.trashed = trash.dir / "files" / candidate;
        return Outcome::Moved;
    }
    error = Error{EEXIST, "no free name in " + (trash.dir / "files").string() + " for " + name};
    return Outcome::Failed;
}

}  // namespace

// Works on bytes, not characters: "a b" becomes "a%20b", and a two-byte UTF-8 letter becomes two
// escapes. "%" is itself escaped, which keeps the result reversible, while "/" stays so the path
// keeps its shape. The unsigned cast keeps the shift from indexing with a negative number.
std::string percent_encode(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Picks the longest mount point that contains `dir`: with "/", "/mnt" and "/mnt/usb" mounted,
// "/mnt/usb/pics" gives "/mnt/usb". A mount with the wanted device number wins over a longer one
// without it; the other is the fallback for file systems such as Btrfs, whose stat device can
// differ from the mount table. The comparison is textual, so `dir` must be absolute and free of
// links.
fs::path topdir_of(const fs::path& dir, dev_t dev, const std::string& text) {
    const std::string d = dir.string();
    std::string best_dev, best_any;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, majmin, root, mount_point;
        if (!(fields >> id >> parent >> majmin >> root >> mount_point)) continue;
        const std::string mp = unescape_mount_point(mount_point);
        if (mp.empty() || mp[0] != '/' || !contains(mp, d)) continue;
        unsigned major = 0, minor = 0;
        const bool dev_matches = std::sscanf(majmin.c_str(), "%u:%u", &major, &minor) == 2 &&
                                 makedev(major, minor) == dev;
        // Later lines are mounted over earlier ones at the same point: >= lets them win.
        if (dev_matches && mp.size() >= best_dev.size()) best_dev = mp;
        if (mp.size() >= best_any.size()) best_any = mp;
    }
    if (!best_dev.empty()) return best_dev;
    if (!best_any.empty()) return best_any;
    return "/";
}

Env process_env() {
    Env env;
    // A relative value is ignored. With neither variable usable data_home stays empty, and
    // home_trash then answers nothing.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
        env.data_home = x;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        env.data_home = fs::path(home) / ".local" / "share";
    }
    env.uid = ::getuid();
    return env;
}

std::expected<RestoreHandle, Error> recycle(const fs::path& path) { return recycle(path, process_env()); }

std::expected<RestoreHandle, Error> recycle(const fs::path& path, const Env& env) {
    const fs::path name_path = path.filename();
    const std::string name = name_path.string();
    // A path with a trailing slash has an empty file name and is refused here too.
    if (name.empty() || name == "." || name == "..") return std::unexpected(Error{EINVAL, path.string() + ": not a file name"});
    struct stat st{};
    // lstat, so a symbolic link is trashed itself, not the file it points to.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(sys_error(errno, path));
    const fs::path parent_dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    Fd parent{::open(parent_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!parent) return std::unexpected(sys_error(errno, parent_dir));
    // Only the parent is resolved. Resolving the whole path would follow a link in the last part
    // and record the wrong name.
    char* real = ::realpath(parent_dir.c_str(), nullptr);
    if (!real) return std::unexpected(sys_error(errno, parent_dir));
    const fs::path canonical_parent(real);
    ::free(real);
    const fs::path original = canonical_parent / name_path;
    const bool is_dir = S_ISDIR(st.st_mode);

    RestoreHandle handle{path, {}};
    Error error;
    if (auto home = home_trash(env, st.st_dev)) {
        const Outcome o = move_into(*home, parent.get(), name, percent_encode(original.string()), is_dir, env, handle,
                                    error, path);
        if (o == Outcome::Moved) return handle;
        if (o == Outcome::Failed) return std::unexpected(error);
    }
    const fs::path topdir = topdir_of(canonical_parent, st.st_dev, read_file(env.mountinfo));
    Fd top{::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat top_st{};
    // topdir_of may have fallen back to a mount with another device number, so the opened folder
    // is checked before a trash is looked for or made in it.
    if (top && ::fstat(top.get(), &top_st) == 0 && top_st.st_dev == st.st_dev) {
        // Path= is relative to the top folder for a trash on the file's own mount.
        const std::string full = original.string(), top_text = topdir.string();
        // Skips the top folder and its slash: for "/mnt/usb" the cut is 9, and "/mnt/usb/a.jpg"
        // leaves "a.jpg". For "/" the cut is 1.
        const std::size_t cut = top_text == "/" ? 1 : top_text.size() + 1;
        if (!contains(top_text, full) || full.size() <= cut) return std::unexpected(Error{0, "no usable trash for " + path.string()});
        const std::string relative = full.substr(cut);
        for (auto open_trash : {&shared_topdir_trash, &own_topdir_trash}) {
            auto trash = open_trash(top.get(), topdir, env, st.st_dev);
            if (!trash) continue;
            const Outcome o =
                move_into(*trash, parent.get(), name, percent_encode(relative), is_dir, env, handle, error, path);
            if (o == Outcome::Moved) return handle;
            if (o == Outcome::Failed) return std::unexpected(error);
        }
    }
    // Code 0 marks that no trash could be used, as opposed to a system error. The file is still
    // where it was.
    return std::unexpected(Error{0, "no usable trash on the device of " + path.string()});
}

std::expected<void, Error> restore(const RestoreHandle& handle) { return restore(handle, process_env()); }

std::expected<void, Error> restore(const RestoreHandle& handle, const Env& env) {
    struct stat st{};
    // lstat also sees a dangling link at the old path. Should the name be taken after this test,
    // rename_noreplace reports EEXIST and the same message results.
    if (::lstat(handle.path.c_str(), &st) == 0)
        return std::unexpected(Error{EEXIST, handle.path.string() + " already exists"});
    if (::lstat(handle.trashed.c_str(), &st) != 0) return std::unexpected(sys_error(errno, handle.trashed));
    if (injected(env, Step::RestoreRename) != 0 ||
        rename_noreplace(AT_FDCWD, handle.trashed.c_str(), AT_FDCWD, handle.path.c_str(), env.no_rename_noreplace,
                         S_ISDIR(st.st_mode)) != 0) {
        const int code = errno;
        if (code == EEXIST) return std::unexpected(Error{EEXIST, handle.path.string() + " already exists"});
        return std::unexpected(sys_error(code, handle.path));
    }
    const fs::path files = handle.trashed.parent_path();
    if (files.filename() == "files") {
        // Removed after the move, so a failed restore leaves the trash entry whole.
        // "files/a.2.jpg" belongs to "info/a.2.jpg.trashinfo". The unlink's result is ignored, as
        // the file is already back.
        const fs::path info = files.parent_path() / "info" / (handle.trashed.filename().string() + ".trashinfo");
        ::unlink(info.c_str());
    }
    return {};
}

std::expected<void, Error> delete_permanently(const fs::path& path) {
    // unlink removes a link rather than its target, and fails on a folder.
    if (::unlink(path.c_str()) != 0) return std::unexpected(sys_error(errno, path));
    return {};
}

}  // namespace kz::engine::trash
