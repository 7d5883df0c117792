/*
 * Reads what sits at the link path, sorts it into one of four states, and lets the user's answer
 * create, replace or unlink a symbolic link there. The constructor settles the target, home folder
 * and link path once, and the other methods work from those. fire() picks its question from one
 * status() snapshot, but the answer arrives through a callback, so install() and remove() look at
 * the path again before changing it. Their failures come back as text, and the dialogue turns them
 * into warning alerts.
 */
#include "shell/cli_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <QCoreApplication>
#include <QFile>

#include "shell/dialogs.h"

namespace kz::shell {

namespace {

// For alert text only; file-system calls use link_path_, because nothing here expands the tilde.
constexpr std::string_view kShown = "~/.local/bin/vorla";

std::string errno_text(int e) { return std::strerror(e); }

// The link's destination; none when the path is not a link or cannot be read.
std::optional<std::string> read_link(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long destination silently and adds no terminator, so only a result
        // shorter than the buffer is known to be whole. A 300-byte destination fills the first 256
        // bytes, the buffer doubles to 512, and the second read returns 300.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (buf.size() >= 1 << 16) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// Makes one level only, so parents must come first. An existing folder counts as success, and
// since stat follows links, so does a link to a folder. A plain file in the way fails with errno
// still EEXIST.
bool make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// For example, it's becomes 'it'\''s': close the quote, add an escaped apostrophe, open it again.
// Empty text gives '', which is still one argument.
std::string shell_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// With -n, an existing link to a folder is itself replaced instead of the new link landing inside
// that folder; -- keeps a target starting with a dash from being read as an option.
std::string system_link_command(std::string_view target) {
    return "sudo ln -sfn -- " + shell_quoted(target) + " /usr/local/bin/vorla";
}

bool folder_on_path(std::string_view folder, std::string_view path_value) {
    const auto strip = [](std::string_view s) {
        while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        // A lone "/" keeps its slash, so the root folder does not turn into an empty entry.
        return s;
    };
    std::size_t start = 0;
    while (start <= path_value.size()) {
        // The last entry has no colon after it: find gives npos, min clamps that to the length,
        // and start then moves one past the end, which stops the loop. The comparison is of text
        // alone, so links and tildes are not resolved.
        const std::size_t end = std::min(path_value.find(':', start), path_value.size());
        if (strip(path_value.substr(start, end - start)) == strip(folder)) return true;
        start = end + 1;
    }
    return false;
}

CliTool::CliTool(std::optional<std::string> target, std::optional<std::string> home, CliAlertPresenter present,
                 CliFileOps ops)
    : target_(std::move(target)), home_(std::move(home)), present_(std::move(present)), ops_(std::move(ops)) {
    if (target_ && target_->empty()) target_.reset();
    // A relative home would make the link path depend on the current folder, so it counts as no
    // home at all.
    if (home_ && (home_->empty() || home_->front() != '/')) home_.reset();
    if (home_) link_path_ = *home_ + "/.local/bin/vorla";
    if (!ops_.symlink) ops_.symlink = [](const char* t, const char* p) { return ::symlink(t, p); };
    if (!ops_.rename) ops_.rename = [](const char* f, const char* t) { return ::rename(f, t); };
}

CliAlertPresenter alert_presenter(Alerts& alerts) {
    return [&alerts](const CliAlert& a, std::function<void(int)> done) {
        alerts.present_choice(nullptr, a.message, a.informative, a.buttons, a.warning, std::move(done),
                              a.default_button);
    };
}

CliTool& CliTool::shared() {
    // Built on the first call, which must come after the application object exists; later changes
    // to HOME are not seen. The inner static alerts finish construction before the tool does, so
    // they are destroyed after it and the captured reference stays valid.
    static CliTool tool = [] {
        const QString exe = QCoreApplication::applicationFilePath();
        std::optional<std::string> target;
        if (!exe.isEmpty()) target = QFile::encodeName(exe).toStdString();
        std::optional<std::string> home;
        if (const char* h = std::getenv("HOME")) home = std::string(h);
        static Alerts alerts;
        return CliTool(target, home, alert_presenter(alerts));
    }();
    return tool;
}

CliStatus CliTool::status() const {
    if (!link_path_) return {};
    struct stat st {};
    // lstat looks at the link itself, so a link whose destination is gone still counts as a link.
    // Any failure here, not just an absent path, reads as Missing.
    if (::lstat(link_path_->c_str(), &st) != 0) return {CliStatusKind::Missing, {}};
    if (!S_ISLNK(st.st_mode)) return {CliStatusKind::NotALink, {}};
    const std::optional<std::string> dest = read_link(*link_path_);
    if (!dest) return {CliStatusKind::NotALink, {}};
    // The exact text: a relative link or another spelling of our path is somebody else's.
    if (target_ && *dest == *target_) return {CliStatusKind::Ours, {}};
    return {CliStatusKind::Elsewhere, *dest};
}

std::string CliTool::path_note() const {
    const char* path = std::getenv("PATH");
    if (!home_ || folder_on_path(*home_ + "/.local/bin", path ? path : "")) return {};
    return "\n\n~/.local/bin is not on your PATH yet: open a new login shell, or add it to PATH.";
}

void CliTool::tell(CliAlert alert) {
    if (present_) present_(alert, [](int) {});
}

// Call only when available() holds: the failure text dereferences target_.
void CliTool::install_and_tell(std::string_view verb) {
    if (auto r = install(); r) {
        tell({"Vorla Viewer", "The vorla command is ready — try vorla --help in a terminal." + path_note(), {"OK"},
              false});
    } else {
        tell({"Vorla Viewer",
              "Couldn't " + std::string(verb) + " " + std::string(kShown) + " (" + r.error() +
                  "). You can make a system-wide link yourself:\n" + system_link_command(*target_),
              {"OK"},
              true});
    }
}

void CliTool::fire() {
    if (!available()) return;
    const CliStatus s = status();
    const std::string shown(kShown);
    switch (s.kind) {
        case CliStatusKind::Missing:
            present_({"Install the vorla command?",
                      "Creates " + shown + " → this app, so you can run vorla in a terminal (try vorla --help)." +
                          path_note(),
                      {"Install", "Cancel"},
                      false},
                     [this](int button) {
                         // The callback holds this, so the tool must outlive the open alert. Any
                         // index but 0 leaves the disk as it was.
                         if (button == 0) install_and_tell("create");
                     });
            return;
        case CliStatusKind::Ours:
            present_({"The vorla command is installed.",
                      shown + " points at this app. Remove it?",
                      {"Remove", "Cancel"},
                      false},
                     [this](int button) {
                         if (button != 0) return;
                         if (remove())
                             tell({"Vorla Viewer", "Removed " + std::string(kShown) + ".", {"OK"}, false});
                         else
                             tell({"Vorla Viewer", "Couldn't remove " + std::string(kShown) + ".", {"OK"}, true});
                     });
            return;
        case CliStatusKind::NotALink:
            tell({"Can't install the vorla command",
                  shown + " already exists and isn't a Vorla Viewer link. Remove it manually first.",
                  {"OK"},
                  true});
            return;
        case CliStatusKind::Elsewhere:
            present_({"Repair the vorla command?",
                      shown + " points at\n" + s.destination +
                          "\nwhich isn't this copy of Vorla Viewer (moved or reinstalled?). Point it here instead?",
                      {"Repair", "Cancel"},
                      false,
                      1},  // the link may be another program's: Enter keeps it
                     [this](int button) {
                         if (button == 0) install_and_tell("repair");
                     });
            return;
    }
}

std::expected<void, std::string> CliTool::install() {
    if (!available()) return std::unexpected("no home folder");
    const std::string bin = *home_ + "/.local/bin";
    // The parent comes first, and || stops at the first failure, so errno belongs to the folder
    // that could not be made.
    if (!make_folder(*home_ + "/.local") || !make_folder(bin))
        return std::unexpected("cannot make ~/.local/bin: " + errno_text(errno));
    // The new link under a name of its own in the same folder, then renamed over the old one.
    std::random_device rd;
    std::string tmp;
    int made = -1;
    for (int attempt = 0; attempt < 16 && made != 0; ++attempt) {
        tmp = bin + "/.vorla-" + std::to_string(rd()) + ".tmp";
        made = ops_.symlink(target_->c_str(), tmp.c_str());
        // Only a name already taken is worth another random number, up to 16 tries; any other
        // error would recur, and its errno is reported below.
        if (made != 0 && errno != EEXIST) break;
    }
    if (made != 0) return std::unexpected(errno_text(errno));
    // Whatever is at the path now must be nothing or a link: anything else is not ours to replace.
    struct stat st {};
    // rename would silently replace a regular file, so this check stands just before it, and the
    // temporary link is cleared away on refusal.
    if (::lstat(link_path_->c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        ::unlink(tmp.c_str());
        return std::unexpected("something that is not a link is in the way");
    }
    if (ops_.rename(tmp.c_str(), link_path_->c_str()) != 0) {
        // Saved first, since the unlink may overwrite errno.
        const int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(e));
    }
    return {};
}

// Needs only the link path, not a known target. The type check matters because unlink would delete
// a regular file just as readily; on a link it leaves the destination alone.
std::expected<void, std::string> CliTool::remove() {
    if (!link_path_) return std::unexpected("no home folder");
    struct stat st {};
    if (::lstat(link_path_->c_str(), &st) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISLNK(st.st_mode)) return std::unexpected("not a link");
    if (::unlink(link_path_->c_str()) != 0) return std::unexpected(errno_text(errno));
    return {};
}

}  // namespace kz::shell
