#pragma once
// This application as the desktop's default viewer for image files. On a freedesktop system the
// default for a MIME type is the first entry of a `mimeapps.list` that names it; ours is the desktop
// entry vorla-viewer.desktop, which we write ourselves into $XDG_DATA_HOME/applications. Only our
// own entry and the [Default Applications] and [Added Associations] lines of our types in
// $XDG_CONFIG_HOME/mimeapps.list are ever written; every other line of that file is kept.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/settings/mimeapps_list.h"

namespace kz::shell {

// The MIME types of the image extensions the viewer asks to open, in their order, without
// duplicates and without application/octet-stream (an extension the MIME database does not know).
const std::vector<std::string>& default_target_types();

class DefaultViewer {
public:
    virtual ~DefaultViewer() = default;
    // n: how many types the registration covers.
    virtual std::size_t type_count() const = 0;
    // How many of them open in this application now.
    virtual std::size_t count_ours() = 0;
    // Whether our desktop entry is installed for this copy (without it no type can name us).
    virtual bool entry_installed() = 0;
    // Installs our desktop entry when missing and makes it the default for every type. An error
    // text when nothing could be registered; types another configuration overrides show in the
    // recount, not here.
    [[nodiscard]] virtual std::expected<void, std::string> set_as_default() = 0;
};

// The desktop's own files, found through the XDG variables of the environment at each call.
class FreedesktopDefaultViewer final : public DefaultViewer {
public:
    // `types`: the MIME types; `executable`: the program the desktop entry starts (path bytes).
    FreedesktopDefaultViewer(std::vector<std::string> types, std::string executable);
    std::size_t type_count() const override { return types_.size(); }
    std::size_t count_ours() override;
    bool entry_installed() override;
    [[nodiscard]] std::expected<void, std::string> set_as_default() override;

private:
    std::vector<std::string> types_;
    std::string executable_;
};

inline constexpr std::string_view kDesktopId = "vorla-viewer.desktop";

// The default application's desktop id for each MIME type (empty where none), resolved from the
// mimeapps.list files in the freedesktop order and the installed desktop entries.
std::vector<std::string> default_desktop_ids(const std::vector<std::string>& types);

}  // namespace kz::shell
