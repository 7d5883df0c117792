#pragma once
// The per-user configuration folder that holds settings.toml, keymap.toml and toolbar.ini, and the one
// way those files are written.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kz::engine::config {

// $XDG_CONFIG_HOME/VorlaViewer when that variable holds an absolute path, else
// $HOME/.config/VorlaViewer when HOME is absolute, else none (an empty or relative HOME would name a
// folder under the working folder). Read from the environment at every call.
std::optional<std::filesystem::path> config_dir();

// The whole file as text when it exists, can be read and is valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

// How one configuration file is replaced.
struct ConfigFile {
    std::string_view name;  // "settings.toml"
    std::string_view tag;   // "settings": the stderr line reads "Vorla Viewer settings: ..."
    // Whether an existing file's bytes are a file the loader takes; one it does not is kept as
    // <name>.bad (<name>.2.bad, <name>.3.bad ... when earlier copies exist) before it is overwritten,
    // so the user's text is not lost to the defaults.
    bool (*readable)(std::string_view bytes);
};

// Why a configuration file could not be written, for people: the system's reason ("No space left on
// device", "Read-only file system") or what else stood in the way.
struct [[nodiscard]] WriteError {
    int code = 0;  // errno of the failing step; 0 when no system call failed
    std::string reason;
};

// What a save makes of the file as it is on disk at that moment: `now` holds its text, none when it
// is missing, cannot be read or is not UTF-8. Returns the whole new text.
using MergeFn = std::function<std::string(const std::optional<std::string>& now)>;

// Writes <name> in `dir` (created with its missing parents) from the text `merge` makes of the file
// as it is, so that what other processes wrote since is kept. The read, the merge and the replace
// happen under an exclusive lock on the hidden file .<name>.lock beside it, which every writer of
// that file takes, so two windows saving at once never lose each other's change. The new text goes
// to a temporary file of its own (common/replace_file.h) that is renamed over the file: <name> always
// holds a whole text, the old one after any failure. A <name> that is a symbolic link stays one: the
// file it points to is replaced, beside itself. An existing file keeps its permission bits.
[[nodiscard]] std::expected<void, WriteError> update_config_file(const std::filesystem::path& dir,
                                                                 const ConfigFile& file, const MergeFn& merge);

// The error for a save made without a configuration folder.
WriteError no_config_dir_error();

}  // namespace kz::engine::config
