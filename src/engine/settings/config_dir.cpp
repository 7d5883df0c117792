#include "engine/settings/config_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/errno_text.h"
#include "common/replace_file.h"
#include "common/switches.h"

namespace kz::engine::config {
namespace {

namespace fs = std::filesystem;

// Larger files are not configuration files we wrote; reading one whole would only cost memory.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

enum class ReadState { Missing, Unreadable, Read };

ReadState read_bytes(const fs::path& file, std::string& out) {
    std::error_code ec;
    auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) return ReadState::Missing;
    if (!fs::is_regular_file(status)) return ReadState::Unreadable;
    auto size = fs::file_size(file, ec);
    if (ec || size > kMaxFileBytes) return ReadState::Unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in) return ReadState::Unreadable;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return ReadState::Unreadable;
    return ReadState::Read;
}

bool write_bytes(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
}

// The first free name for a kept copy: <name>.bad, then <name>.2.bad, <name>.3.bad ... so that a second
// unreadable file never replaces the copy kept of the first. None once 999 copies exist.
std::optional<std::string> free_bad_name(const fs::path& dir, std::string_view name) {
    for (int n = 1; n <= 999; ++n) {
        std::string candidate(name);
        if (n > 1) candidate += "." + std::to_string(n);
        candidate += ".bad";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(dir / candidate, ec))) return candidate;
    }
    return std::nullopt;
}

// Keeps a file the loader could not take as a numbered .bad copy beside it before it is overwritten.
// `target` is the file itself (a link's target), so that the link is never what moves.
void keep_unreadable(const fs::path& target, const ConfigFile& file) {
    std::string bytes;
    ReadState state = read_bytes(target, bytes);
    if (state == ReadState::Missing || !std::filesystem::is_regular_file(target)) return;
    if (state == ReadState::Read && file.readable(bytes)) return;
    const fs::path dir = target.parent_path();
    const std::string name = target.filename().native();
    const std::optional<std::string> bad_name = free_bad_name(dir, name);
    bool kept = false;
    if (bad_name && state == ReadState::Read) {
        kept = write_bytes(dir / *bad_name, bytes);
    } else if (bad_name) {
        std::error_code ec;
        fs::rename(target, dir / *bad_name, ec);  // its bytes cannot be copied, but the name can move
        kept = !ec;
    }
    const std::string shown = bad_name.value_or(name + ".bad");
    if (kept) {
        std::fprintf(stderr, "Vorla Viewer %.*s: %s could not be read; kept it as %s\n",
                     static_cast<int>(file.tag.size()), file.tag.data(), name.c_str(), shown.c_str());
    } else {
        std::fprintf(stderr, "Vorla Viewer %.*s: %s could not be read, and keeping it as %s failed\n",
                     static_cast<int>(file.tag.size()), file.tag.data(), name.c_str(), shown.c_str());
    }
}

// The file a path names once its symbolic links are followed, each relative one from its own folder;
// the path itself when it is no link. The last target need not exist (a dangling link is written
// through, creating the file it names). An error for a loop of links.
[[nodiscard]] std::expected<fs::path, int> follow_links(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit for one lookup
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

// An exclusive flock on the file's lock file for one read-merge-replace. Waits a bounded time: a
// writer holds it only for one small write, and one stuck longer (a hung disk) must not hang this
// window too; after that the save goes on unlocked, still replacing the file whole.
class SaveLock {
public:
    explicit SaveLock(const fs::path& lock_file) {
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) fd_ = ::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);  // flock needs no write
        if (fd_ < 0) return;  // a folder we cannot write: the save itself fails and says why
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) {
                std::fprintf(stderr, "Vorla Viewer: %s stayed locked; saving without it\n", lock_file.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    ~SaveLock() {
        if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    }

private:
    int fd_ = -1;
};

[[nodiscard]] std::unexpected<WriteError> write_error(int code) {
    return std::unexpected(WriteError{code, errno_text(code)});
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        return fs::path(xdg) / "VorlaViewer";
    }
    // An empty or relative HOME would put the folder under whatever the working folder is: none.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".config" / "VorlaViewer";
    return std::nullopt;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file) {
    std::string bytes;
    if (read_bytes(file, bytes) != ReadState::Read || !is_utf8(bytes)) return std::nullopt;
    return bytes;
}

WriteError no_config_dir_error() {
    return WriteError{0, "no configuration folder (neither XDG_CONFIG_HOME nor HOME is an absolute path)"};
}

std::expected<void, WriteError> update_config_file(const std::filesystem::path& dir, const ConfigFile& file,
                                                   const MergeFn& merge) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec && !fs::is_directory(dir)) return write_error(ec.value());
    const std::string name(file.name);
    // Beside the name in our folder, never beside a link's target: a dotfile repository gets no litter.
    SaveLock lock(dir / ("." + name + ".lock"));
    auto target = follow_links(dir / file.name);
    if (!target) return write_error(target.error());

    std::string bytes;
    std::optional<std::string> now;
    if (read_bytes(*target, bytes) == ReadState::Read && is_utf8(bytes)) now = std::move(bytes);
    const std::string text = merge(now);

    // A temporary file of this write's own: a writer that skipped the lock still renames a whole file.
    auto tmp = ReplacementFile::create(*target);
    if (!tmp) return write_error(tmp.error());
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(tmp->fd(), st.st_mode & 07777);
    if (auto w = tmp->write_all(text); !w) return write_error(w.error());
    keep_unreadable(*target, file);
    if (auto c = tmp->commit(*target); !c) return write_error(c.error());
    return {};
}

}  // namespace kz::engine::config
