/*
 * Finds out which desktop entry opens each of the viewer's file types, and makes this program's
 * entry the default for them. The extensions become MIME types, and each type is looked up in the
 * mimeapps.list files from the most important down, counting only entries that are installed.
 * Setting the default writes the desktop entry first and the user's mimeapps.list second, so that
 * a failure on the entry leaves the list alone. The environment and the files are read afresh on
 * each call; only the MIME types are kept.
 */
#include "shell/settings/default_viewer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>

#include <QMimeDatabase>

#include "common/ascii_text.h"
#include "common/replace_file.h"

namespace kz::shell {

namespace fs = std::filesystem;

namespace {

// The size is written out, so it must change with the list: too small a number does not compile,
// too large a one leaves empty extensions at the end.
constexpr std::array<std::string_view, 30> kExtensions = {
    "jpg", "jpeg", "jpe",  "jfif", "png",  "gif", "tiff", "tif", "bmp", "dib", "ico", "webp", "jxl", "svg", "svgz",
    "tga", "heic", "heif", "hif",  "avif", "arw", "nef",  "cr2", "cr3", "dng", "raf", "rw2",  "orf", "srw", "pef"};

// The files at most this long are read; a longer mimeapps.list is not ours to rewrite.
constexpr std::uintmax_t kMaxListBytes = 1 << 20;

// A variable that is set but empty counts as unset. Callers rely on this when they call front() on
// the result.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under $HOME.
std::optional<fs::path> base_dir(const char* var, const char* under_home) {
    if (auto v = env(var); v && v->front() == '/') return fs::path(*v);
    if (auto home = env("HOME"); home && home->front() == '/') return fs::path(*home) / under_home;
    return std::nullopt;
}

// Splits at colons and keeps absolute paths only: "/a::b:/c" gives "/a" and "/c". The fallback
// replaces an unset or empty variable, not one whose pieces are all dropped.
std::vector<fs::path> dir_list(const char* var, std::string_view fallback) {
    const std::string text = env(var).value_or(std::string(fallback));
    std::vector<fs::path> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further colon, find() gives npos, which min() turns into the text's length;
        // `start` then passes the end and the loop stops.
        const std::size_t end = std::min(text.find(':', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (!part.empty() && part.front() == '/') out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// The names are lowercased because they become file name prefixes: "ubuntu:GNOME" gives "ubuntu"
// and "gnome", in that order of preference.
std::vector<std::string> current_desktops() {
    std::vector<std::string> out;
    const std::string text = env("XDG_CURRENT_DESKTOP").value_or("");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        const std::string part = ascii_lower(std::string_view(text).substr(start, end - start));
        // A desktop name names a file: nothing that could leave the folder.
        if (!part.empty() && part.find('/') == std::string::npos && part != "." && part != "..") out.push_back(part);
        start = end + 1;
    }
    return out;
}

// The mimeapps.list files in the order that decides, most important first.
std::vector<fs::path> mimeapps_files() {
    std::vector<fs::path> folders;
    if (auto c = base_dir("XDG_CONFIG_HOME", ".config")) folders.push_back(*c);
    for (const fs::path& d : dir_list("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(d);
    if (auto d = base_dir("XDG_DATA_HOME", ".local/share")) folders.push_back(*d / "applications");
    for (const fs::path& d : dir_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(d / "applications");
    const std::vector<std::string> desktops = current_desktops();
    std::vector<fs::path> files;
    // The folder outranks the desktop. With GNOME, the user's config folder gives
    // gnome-mimeapps.list, then mimeapps.list, and only then comes the next folder.
    for (const fs::path& f : folders) {
        for (const std::string& desktop : desktops) files.push_back(f / (desktop + "-mimeapps.list"));
        files.push_back(f / "mimeapps.list");
    }
    return files;
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> out;
    if (auto d = base_dir("XDG_DATA_HOME", ".local/share")) out.push_back(*d / "applications");
    for (const fs::path& d : dir_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        out.push_back(d / "applications");
    return out;
}

// An id with a slash is refused, so the lookup stays directly inside the applications folders. A
// folder that cannot be examined counts as not having the entry, and the next one is tried.
bool desktop_entry_installed(std::string_view id) {
    if (id.empty() || id.find('/') != std::string_view::npos) return false;
    std::error_code ec;
    for (const fs::path& d : application_dirs())
        if (fs::is_regular_file(d / std::string(id), ec)) return true;
    return false;
}

// The failures are kept apart for set_as_default(): a missing list may be created, but one that
// exists and could not be read must not be replaced.
enum class [[nodiscard]] ReadStatus{Ok, Missing, Failed, TooLarge};

// A whole small file; Missing when there is none, Failed when it cannot be read, TooLarge past kMaxListBytes.
ReadStatus read_small_file(const fs::path& path, std::string& out) {
    // Callers reuse the string, so the previous file's text must go even when this one cannot be
    // opened. After Failed or TooLarge it may hold part of the file.
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadStatus::Failed;
    }
    // Turns a large file away before reading it. The loop checks again, because the file can grow
    // after fstat().
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxListBytes) {
        ::close(fd);
        return ReadStatus::TooLarge;
    }
    std::array<char, 8192> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // The test for a negative `n` comes first, so the cast never sees one. Exactly 1048576
        // bytes still pass; one more gives TooLarge.
        if (n < 0 || out.size() + static_cast<std::size_t>(n) > kMaxListBytes) {
            ::close(fd);
            return n < 0 ? ReadStatus::Failed : ReadStatus::TooLarge;
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

// Writes `text` to `path` through a temporary file of its own in the same folder and a rename, so the
// file is always whole (common/replace_file.h). The folder is made (0755) when missing.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view text,
                                                                     mode_t mode) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("cannot make " + path.parent_path().string() + ": " + ec.message());
    // The temporary file starts readable by its owner only. It gets its final mode through
    // fchmod(), which ignores the umask, before commit() puts it under the real name.
    auto tmp = ReplacementFile::create(path, 0600);
    if (!tmp) return std::unexpected("cannot write in " + path.parent_path().string() + ": " + std::strerror(tmp.error()));
    std::expected<void, int> done = tmp->write_all(text);
    // Each step runs only if the one before succeeded, so `done` keeps the first error for the
    // message.
    if (done && ::fchmod(tmp->fd(), mode) != 0) done = std::unexpected(errno);
    if (done) done = tmp->commit(path);
    if (!done) return std::unexpected("cannot write " + path.string() + ": " + std::strerror(done.error()));
    return {};
}

}  // namespace

// Built at the first call and kept until the program ends, so the reference stays valid. The order
// follows kExtensions, and extensions sharing a type, such as jpg and jpeg, give one entry.
const std::vector<std::string>& default_target_types() {
    static const std::vector<std::string> types = [] {
        std::vector<std::string> out;
        const QMimeDatabase db;
        for (std::string_view ext : kExtensions) {
            // Only the name is matched, so no file called "x.jpg" has to exist.
            const QMimeType t = db.mimeTypeForFile(QString("x.") + QString::fromLatin1(ext.data(), ext.size()),
                                                   QMimeDatabase::MatchExtension);
            // An unknown extension yields the database's default type, application/octet-stream.
            // Keeping it would claim unrelated binary files.
            if (!t.isValid() || t.isDefault()) continue;
            std::string name = t.name().toStdString();
            if (name == "application/octet-stream" || std::ranges::find(out, name) != out.end()) continue;
            out.push_back(std::move(name));
        }
        return out;
    }();
    return types;
}

// The result runs parallel to `types`: entry i is the id that opens types[i], or "" when no list
// names an installed one.
std::vector<std::string> default_desktop_ids(const std::vector<std::string>& types) {
    std::vector<std::string> result(types.size());
    std::vector<bool> decided(types.size(), false);
    std::string text;
    for (const fs::path& file : mimeapps_files()) {
        if (std::ranges::all_of(decided, [](bool d) { return d; })) break;
        // A list that is missing, unreadable or too large is passed over, and the less important
        // ones decide.
        if (read_small_file(file, text) != ReadStatus::Ok) continue;
        const auto lists = mimeapps_defaults(text);
        for (std::size_t i = 0; i < types.size(); ++i) {
            // A type settled by a more important file must not be overwritten by a later one.
            if (decided[i]) continue;
            for (const auto& [type, ids] : lists) {
                if (type != types[i]) continue;
                // The first installed entry of the first list that names one decides.
                for (const std::string& id : ids) {
                    if (!desktop_entry_installed(id)) continue;
                    result[i] = id;
                    decided[i] = true;
                    break;
                }
                if (decided[i]) break;
            }
        }
    }
    return result;
}

FreedesktopDefaultViewer::FreedesktopDefaultViewer(std::vector<std::string> types, std::string executable)
    : types_(std::move(types)), executable_(std::move(executable)) {}

// Equals the number of types when this program is the default for all of them.
std::size_t FreedesktopDefaultViewer::count_ours() {
    const std::vector<std::string> ids = default_desktop_ids(types_);
    return static_cast<std::size_t>(std::ranges::count(ids, std::string(kDesktopId)));
}

bool FreedesktopDefaultViewer::entry_installed() {
    // An entry we wrote for another copy (moved, or run from a build folder) would start that copy:
    // it counts as missing, so Set as Default writes it again for this one.
    if (const auto data = base_dir("XDG_DATA_HOME", ".local/share")) {
        std::string text;
        if (read_small_file(*data / "applications" / std::string(kDesktopId), text) == ReadStatus::Ok &&
            text.find("\nX-Vorla-Generated=true\n") != std::string::npos) {
            // The whole line is compared, from line feed to line feed, so an entry for another
            // path does not match. A path that cannot be written as an Exec line gives false.
            const std::optional<std::string> exec = desktop_exec_line(executable_);
            return exec && text.find("\nExec=" + *exec + " %F\n") != std::string::npos;
        }
    }
    return desktop_entry_installed(kDesktopId);
}

std::expected<void, std::string> FreedesktopDefaultViewer::set_as_default() {
    const std::optional<fs::path> config = base_dir("XDG_CONFIG_HOME", ".config");
    const std::optional<fs::path> data = base_dir("XDG_DATA_HOME", ".local/share");
    if (!config || !data) return std::unexpected("this computer gives no home folder");

    // Our desktop entry, unless a packaged one is installed; a file of that name that we did not
    // write is left alone.
    const fs::path entry = *data / "applications" / std::string(kDesktopId);
    std::string old;
    const ReadStatus entry_status = read_small_file(entry, old);
    // The marker line, written below, tells our own entry from a packaged or hand-made one.
    const bool ours = entry_status == ReadStatus::Ok && old.find("\nX-Vorla-Generated=true\n") != std::string::npos;
    if (entry_status == ReadStatus::Failed || entry_status == ReadStatus::TooLarge ||
        (entry_status == ReadStatus::Ok && !ours)) {
        // Someone else's entry of our name: it names us only if they meant it to.
    } else if (entry_status == ReadStatus::Ok || !desktop_entry_installed(kDesktopId)) {
        // Reached when the user's folder holds an entry we wrote, or holds none and no other
        // folder has one either.
        const std::optional<std::string> exec = desktop_exec_line(executable_);
        if (!exec) return std::unexpected("the program's path cannot appear in a desktop entry");
        std::string text =
            "[Desktop Entry]\nType=Application\nName=Vorla Viewer\nComment=Fast image and video viewer\n";
        text += "Exec=" + *exec + " %F\nTerminal=false\nCategories=Graphics;Viewer;\nMimeType=";
        for (const std::string& t : types_) text += t + ";";
        text += "\nX-Vorla-Generated=true\n";
        // `old` is empty when there was no file, so a new entry is always written, while an
        // up-to-date one is not touched.
        if (text != old) {
            if (auto w = write_file_atomically(entry, text, 0644); !w) return w;
        }
    }

    const fs::path list = *config / "mimeapps.list";
    std::string current;
    const ReadStatus list_status = read_small_file(list, current);
    // Going on after a failed read would build the new list from incomplete text and lose the
    // user's other defaults. A missing list is fine: it starts from empty text.
    if (list_status == ReadStatus::Failed)
        return std::unexpected("cannot read " + list.string() + "; it is left as it is");
    if (list_status == ReadStatus::TooLarge)
        return std::unexpected(list.string() + " is larger than 1 MB, so it is left as it is");
    struct stat st {};
    // The rename puts a new file in place of the old, so the old permission bits are carried over.
    // 0644 serves for a new list.
    const mode_t mode = list_status == ReadStatus::Ok && ::stat(list.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const std::string next = with_defaults(current, types_, kDesktopId);
    // When the list already says all this, nothing is written and the call succeeds.
    if (next == current) return {};
    return write_file_atomically(list, next, mode);
}

}  // namespace kz::shell
