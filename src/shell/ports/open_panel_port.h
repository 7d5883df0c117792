#pragma once
// The system open dialog for files or a folder, shown without a nested event loop; one at a time.
// While it is up the key filter leaves keys to it.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QFileDialog>
#include <QPointer>

class QWidget;

namespace kz::shell {

// The file-name extensions the file dialog offers, in order (61).
std::span<const std::string_view> open_panel_extensions();
// The dialog's name filter: "Images, videos and archives (*.jpg *.jpeg ...)".
std::string open_panel_name_filter();

class OpenPanelPort {
public:
    using Done = std::function<void(std::vector<std::string> paths)>;
    OpenPanelPort() = default;
    // A dialog still up goes with the port: its answer would reach a gone owner.
    ~OpenPanelPort();
    OpenPanelPort(const OpenPanelPort&) = delete;
    OpenPanelPort& operator=(const OpenPanelPort&) = delete;
    // Files: several of the listed types; folders: exactly one folder. `done` runs only when the
    // user chose something; Cancel sends nothing.
    void present(QWidget* host, std::string_view start_dir, bool choose_folders, Done done);
    bool panel_open() const { return !dialog_.isNull(); }
    QFileDialog* dialog() const { return dialog_; }

private:
    QPointer<QFileDialog> dialog_;
};

}  // namespace kz::shell
