#include "engine/settings/config_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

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

// Keeps a file the loader could not take as a numbered .bad copy before it is overwritten.
void keep_unreadable(const fs::path& dir, const ConfigFile& file) {
    const fs::path target = dir / file.name;
    std::string bytes;
    ReadState state = read_bytes(target, bytes);
    if (state == ReadState::Missing || !std::filesystem::is_regular_file(target)) return;
    if (state == ReadState::Read && file.readable(bytes)) return;
    const std::string name(file.name);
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

bool replace_config_file(const std::filesystem::path& dir, const ConfigFile& file, std::string_view text) {
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure shows up as a failed write below
    const fs::path target = dir / file.name;
    // A temporary file of this write's own: two windows saving at once each rename a whole file.
    auto tmp = ReplacementFile::create(target);
    if (!tmp || !tmp->write_all(text)) return false;
    keep_unreadable(dir, file);
    return tmp->commit(target).has_value();
}

}  // namespace kz::engine::config
