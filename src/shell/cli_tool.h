#pragma once
// The terminal command: a symbolic link `vorla` in the user's ~/.local/bin that points at the
// running executable. `fire` looks at what is at the link path and offers to install the link,
// remove it, repair one that points at another copy, or refuses when something else is there.
// Nothing that is not a symbolic link is ever touched, and a link is replaced only by renaming a
// new one over it, so the old link stays whenever the new one cannot be made. No privileges are
// asked for: a system-wide link is left to the user, with the command shown ready to type.
// GUI thread only.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz::shell {

class Alerts;

enum class CliStatusKind { Missing, Ours, NotALink, Elsewhere };
struct CliStatus {
    CliStatusKind kind = CliStatusKind::Missing;
    std::string destination;  // Elsewhere: the link's destination text
    bool operator==(const CliStatus&) const = default;
};

struct CliAlert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // the first is the only one that acts
    bool warning = false;
    std::size_t default_button = 0;  // the one Enter presses
};
// Shows an alert and calls back with the index of the button pressed.
using CliAlertPresenter = std::function<void(const CliAlert&, std::function<void(int)>)>;

// The file-system calls that change the link folder, replaceable in tests.
struct CliFileOps {
    std::function<int(const char* target, const char* path)> symlink;
    std::function<int(const char* from, const char* to)> rename;
};

// A text quoted for a POSIX shell: apostrophes become '\'' and the whole is put in apostrophes, so
// it stays one argument whatever it holds.
std::string shell_quoted(std::string_view text);
// The command that makes a system-wide link to `target`, for the user to type.
std::string system_link_command(std::string_view target);
// Whether `folder` is one of the entries of a PATH value.
bool folder_on_path(std::string_view folder, std::string_view path_value);

// Alerts shown by `alerts`, application-modal, as the menu item shows them.
CliAlertPresenter alert_presenter(Alerts& alerts);

class CliTool {
public:
    // `target`: the executable (path bytes), none when unknown; `home`: the home folder, none
    // without one (the command cannot be installed then).
    CliTool(std::optional<std::string> target, std::optional<std::string> home, CliAlertPresenter present,
            CliFileOps ops = {});
    // The running executable, $HOME, and application-modal alerts.
    static CliTool& shared();

    bool available() const { return target_ && link_path_; }
    const std::optional<std::string>& link_path() const { return link_path_; }
    CliStatus status() const;
    // The whole dialogue, as the menu item runs it.
    void fire();
    // Points the link at the executable (making ~/.local/bin when missing) by renaming a new link
    // over the old one; an error text when nothing changed.
    [[nodiscard]] std::expected<void, std::string> install();
    // Removes the link; refuses anything that is not a symbolic link.
    [[nodiscard]] std::expected<void, std::string> remove();

private:
    void tell(CliAlert alert);
    // Installs (or repairs) the link and says how it went; `verb` names the step in the failure text.
    void install_and_tell(std::string_view verb);
    std::string path_note() const;

    std::optional<std::string> target_;
    std::optional<std::string> home_;
    std::optional<std::string> link_path_;
    CliAlertPresenter present_;
    CliFileOps ops_;
};

}  // namespace kz::shell
