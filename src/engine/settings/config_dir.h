#pragma once
// The per-user configuration folder that holds settings.toml and keymap.toml, and the one way both
// files are replaced.

#include <filesystem>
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

// Creates `dir` with its missing parents, writes `text` to a temporary file of its own there
// (common/replace_file.h) and renames it over <name>. Returns whether the new file is in place; on
// failure <name> is untouched.
bool replace_config_file(const std::filesystem::path& dir, const ConfigFile& file, std::string_view text);

}  // namespace kz::engine::config
