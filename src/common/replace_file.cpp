#include "common/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kz {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTokenDigits = 12;
constexpr std::size_t kNameMax = 255;
// Removal attempts per write: a folder full of leftovers is emptied over several writes, never stalls one.
constexpr int kMaxStaleRemovals = 64;

std::string error_text(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);  // the GNU form: the text, in buf or static
}

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

std::string random_token() {
    unsigned char raw[kTokenDigits / 2] = {};
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // never on Linux 3.17+; the O_EXCL retry below still keeps names apart
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// ".{name}.{token}.kztmp", the name cut short (by bytes) so the whole stays within NAME_MAX.
std::string temp_name(const std::string& name, const std::string& token) {
    const std::size_t room = kNameMax - 1 - 1 - token.size() - kTempExtension.size();
    return "." + name.substr(0, room) + "." + token + std::string(kTempExtension);
}

bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool is_temp_name(std::string_view name) {
    // "." + at least nothing + "." + token + ".kztmp"
    const std::size_t tail = 1 + kTokenDigits + kTempExtension.size();
    if (name.size() < 1 + tail || name.front() != '.' || !name.ends_with(kTempExtension)) return false;
    const std::string_view token = name.substr(name.size() - kTempExtension.size() - kTokenDigits, kTokenDigits);
    return name[name.size() - tail] == '.' && is_hex(token);
}

int remove_stale_temps(const fs::path& dir) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    DIR* listing = ::fdopendir(dfd);
    if (!listing) {
        ::close(dfd);
        return 0;
    }
    int removed = 0;
    int tried = 0;
    while (const dirent* e = ::readdir(listing)) {
        if (!is_temp_name(e->d_name)) continue;
        if (++tried > kMaxStaleRemovals) break;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        // Unlocked: its writer is gone (a living one locks before it writes). The name must still be the
        // file that was tested, or another writer's new file could go instead.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev && ::unlinkat(dfd, e->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

std::expected<ReplacementFile, int> ReplacementFile::create(const fs::path& target, mode_t mode) {
    const fs::path dir = folder_of(target);
    remove_stale_temps(dir);
    const std::string name = target.filename().native();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path path = dir / temp_name(name, random_token());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        // Held from here on. A cleaner that tested the file between its creation and this lock has
        // removed it: the name is gone (no links left), and another name is tried.
        struct stat st {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return ReplacementFile(fd, std::move(path));
        ::close(fd);
    }
    return std::unexpected(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ReplacementFile::~ReplacementFile() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());  // before the lock goes with the descriptor: no cleaner sees it unheld
    ::close(fd_);
}

std::expected<void, int> ReplacementFile::write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return std::unexpected(EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, int> ReplacementFile::commit(const fs::path& target) {
    if (::fsync(fd_) != 0) return std::unexpected(errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
    ::close(std::exchange(fd_, -1));
    if (const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes, mode_t mode) {
    const auto failed = [&target](int code) { return std::unexpected(target.string() + ": " + error_text(code)); };
    auto file = ReplacementFile::create(target, mode);
    if (!file) return failed(file.error());
    if (auto w = file->write_all(bytes); !w) return failed(w.error());
    if (auto c = file->commit(target); !c) return failed(c.error());
    return {};
}

}  // namespace kz
