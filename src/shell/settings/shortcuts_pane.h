#pragma once
// The Shortcuts tab: the viewer's keyboard commands in their groups, two key slots per command.
// A click arms a slot; the next key pressed anywhere in the application binds it, Escape cancels.
// Every change is committed at once (the core applies and saves the keymap, the menu badges follow)
// and the pane shows what the core then holds; it keeps no keymap of its own. GUI thread only.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "shell/core_model.h"

class QKeyEvent;
class QLabel;
class QPushButton;

namespace kz::shell {

class ShortcutsPane final : public QWidget {
public:
    explicit ShortcutsPane(CoreModel& model);
    ~ShortcutsPane() override;

    struct Armed {
        std::string id;
        int slot = 0;
        bool operator==(const Armed&) const = default;
    };

    // The pane came into view: the groups are read and the rows built afresh.
    void appeared();
    // The pane left the view (another tab, the window closed): an armed slot is released.
    void left() { disarm(); }

    const std::optional<Armed>& armed() const { return armed_; }
    const std::string& note() const { return note_; }
    // The key filter is installed exactly while a slot is armed.
    bool capturing() const;
    QLabel* banner() const { return banner_; }
    QPushButton* slot_button(const std::string& id, int slot) const;
    // The "Clear" button of a command's row (shown only in the armed row).
    QPushButton* clear_button(const std::string& id) const;
    QPushButton* reset_button() const { return reset_; }
    // A command's second line (" in the menu"), or null when it has no menu chord.
    QLabel* menu_line(const std::string& id) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    class KeyCapture;
    struct Row {
        QPushButton* clear = nullptr;
        QPushButton* slots[2] = {nullptr, nullptr};
        QLabel* menu_line = nullptr;
    };

    void build_rows();
    void reload();
    void arm(const std::string& id, int slot);
    void disarm();
    // True when the key is swallowed.
    bool capture(QKeyEvent* event);
    void commit(std::string note);
    void show_state();

    CoreModel& model_;
    std::vector<CoreModel::ShortcutGroup> groups_;
    std::map<std::string, std::array<std::string, 2>> displays_;
    std::optional<Armed> armed_;
    std::string note_;
    std::unique_ptr<KeyCapture> filter_;
    QLabel* banner_;
    QWidget* rows_ = nullptr;
    QPushButton* reset_;
    std::map<std::string, Row> row_widgets_;
};

}  // namespace kz::shell
