/*
 * Changes the orientation of a JPEG by building a complete new copy and renaming it over the old
 * one. set_orientation reads the whole file into memory, has the bytes patched, writes them beside
 * the target, gives the copy the old owner, mode and attributes, and reads it back to compare. The
 * order matters: the checks come before the commit, so an early return leaves the target alone.
 * Errors travel as errno codes until fail() turns them into text.
 */
#include "engine/files/save_rotation.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/errno_text.h"
#include "common/replace_file.h"
#include "decode/exif/orientation_patch.h"

namespace kz::engine::save_rotation {
namespace {

namespace fs = std::filesystem;

// A file of exactly this size, 1,073,741,824 bytes, still passes. The bound limits what read_all
// may be asked to allocate.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;  // far past any real JPEG

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so the descriptor is closed
// once; move assignment is deleted, so an Fd cannot drop one it still holds.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

[[nodiscard]] std::unexpected<Failure> fail(const fs::path& what, std::string reason) {
    return std::unexpected(Failure{what.string() + ": " + reason, reason});
}

[[nodiscard]] std::unexpected<Failure> fail(const fs::path& what, int code) { return fail(what, errno_text(code)); }

// Sets errno because some callers report errno without asking whether the failure was real. An
// empty fail_at equals no step, so a normal save passes straight through.
bool injected(const Options& o, Step step) {
    if (o.fail_at != step) return false;
    if (o.crash) ::_exit(137);  // as a kill -9 would end it: no clean-up runs
    errno = EIO;
    return true;
}

// Reads at explicit offsets, so the descriptor's own position does not move. Reaching the end
// early is no error: the vector is shortened to what was read. Bytes past `size` are not looked
// at.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, int> read_all(int fd, std::uint64_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;  // shrank under us; the caller compares sizes
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The user.* extended attributes of `from` onto `to`. A file system without them has none to lose.
bool copy_user_xattrs(int from, int to) {
    // The first call asks for the length, the second fetches the names. If the list grows in
    // between, the second fails with ERANGE and the save is given up rather than losing an
    // attribute.
    const ssize_t list_len = ::flistxattr(from, nullptr, 0);
    if (list_len < 0) return errno == ENOTSUP;
    if (list_len == 0) return true;
    std::vector<char> names(static_cast<std::size_t>(list_len));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0) return false;
    std::vector<char> value;
    for (std::size_t pos = 0; pos < static_cast<std::size_t>(got);) {
        const char* name = names.data() + pos;
        pos += std::strlen(name) + 1;
        if (std::strncmp(name, "user.", 5) != 0) continue;
        const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
        if (len < 0) return false;
        value.resize(static_cast<std::size_t>(len));
        const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
        if (read < 0) return false;
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0) return false;
    }
    return true;
}

}  // namespace

// Four turns come back to the start: 1, 6, 3, 8, 1 for plain pictures and 2, 7, 4, 5, 2 for
// mirrored ones. A value above 8 takes the entry for 1 and gives 6.
std::uint8_t turn_clockwise(std::uint8_t orientation) {
    static constexpr std::uint8_t table[9] = {6, 6, 7, 8, 5, 2, 3, 4, 1};  // [0] counts as 1
    return orientation <= 8 ? table[orientation] : table[1];
}

std::uint8_t read_orientation(const fs::path& path) {
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return 1;
    auto bytes = read_all(fd.get(), static_cast<std::uint64_t>(st.st_size));
    return bytes ? decode::exif::jpeg_orientation(*bytes) : 1;
}

// Judges the name alone, without opening the file. Lower-casing is done by hand so the locale has
// no say: "a.JPG" passes, "a" and "a." do not.
bool is_orientation_writable(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return false;
    std::string lower;
    for (char c : ext.substr(1)) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower == "jpg" || lower == "jpe" || lower == "jpeg" || lower == "jfif";
}

std::expected<void, Failure> set_orientation(const fs::path& path, std::uint8_t orientation,
                                                 const Options& options) {
    // A link is followed: the file it names is rewritten beside itself and the link stays.
    fs::path target = path;
    struct stat lst{};
    if (::lstat(path.c_str(), &lst) != 0) return fail(path, errno);
    if (S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return fail(path, errno);
        target = real;
        ::free(real);
    }
    Fd in{::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!in) return fail(target, errno);
    struct stat st{};
    // Taken from the open descriptor, so it describes the file whose bytes are read. Inode, size
    // and time are compared again just before the commit.
    if (::fstat(in.get(), &st) != 0) return fail(target, errno);
    if (!S_ISREG(st.st_mode)) return fail(target, "not a regular file");
    // A rename needs write permission on the folder, not on the file, so without this test a
    // read-only file would be replaced.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(target, errno);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return fail(target, std::to_string(st.st_size) + " bytes is too large to rewrite");
    auto original = injected(options, Step::Read) ? std::unexpected(EIO)
                                                  : read_all(in.get(), static_cast<std::uint64_t>(st.st_size));
    if (!original) return fail(target, original.error());
    if (original->size() != static_cast<std::uint64_t>(st.st_size))
        return fail(target, "changed while it was read");
    auto patched = decode::exif::set_jpeg_orientation(*original, orientation);
    if (!patched) return fail(target, patched.error());

    // The copy is hidden and has no picture's extension, so no scan lists it if the save dies half-way;
    // such a leftover goes at the next save into this folder (common/replace_file.h).
    auto out = ReplacementFile::create(target, 0600);
    if (injected(options, Step::CreateTemp) || !out) {
        const int code = out ? errno : out.error();
        return fail(target, code);
    }
    const fs::path temp = out->path();
    // Whatever fails from here removes the copy (with `out`); the user's file has not been touched.
    const auto abandon = [&](int code, const std::string& why) { return fail(temp, why.empty() ? errno_text(code) : why); };
    if (injected(options, Step::Write)) return abandon(EIO, "");
    if (auto w = out->write_all({reinterpret_cast<const char*>(patched->data()), patched->size()}); !w)
        return abandon(w.error(), "");
    // The owner first: a change of owner clears set-id bits that the mode then puts back.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(out->fd(), st.st_uid, st.st_gid) != 0)
        return abandon(errno, "cannot keep the file's owner: " + errno_text(errno));
    // 07777 keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
    // 0644.
    if (injected(options, Step::Attributes) || ::fchmod(out->fd(), st.st_mode & 07777) != 0 ||
        !copy_user_xattrs(in.get(), out->fd()))
        return abandon(errno, "cannot keep the file's mode or attributes: " + errno_text(errno));
    // Without the sync the rename could reach the disk before the bytes, and a power cut could
    // leave a damaged file under the user's name.
    if (injected(options, Step::Sync) || ::fsync(out->fd()) != 0) return abandon(errno, "");

    // What reached the disk, read back and checked against the original before it may replace it.
    Fd check{::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!check) return abandon(errno, "");
    auto written = read_all(check.get(), patched->size());
    if (!written) return abandon(written.error(), "");
    if (injected(options, Step::Verify)) return abandon(EIO, "check failed: injected");
    // This comparison catches a bad write; the next one, against the original bytes, catches a bad
    // patch.
    if (*written != *patched) return abandon(EIO, "check failed: the copy reads back differently");
    if (auto ok = decode::exif::verify_orientation_patch(*original, *written, orientation); !ok)
        return abandon(EIO, "check failed: " + ok.error());
    struct stat now{};
    // The path is looked up anew: another inode means the file was replaced, another size or time
    // that it was edited in place. Renaming over it now would throw that work away.
    if (::stat(target.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_size != st.st_size ||
        now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return abandon(EIO, "the file changed while it was being saved");

    if (injected(options, Step::Rename)) return abandon(EIO, "");
    if (auto renamed = out->commit(target); !renamed) return abandon(renamed.error(), "");
    return {};
}

}  // namespace kz::engine::save_rotation
