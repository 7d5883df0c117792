#pragma once
// The main window's menu bar, built in code: nine menus whose items send the core's action ids, the
// core's menu state mirrored as check marks, enabled flags and the Undo title, and the two track
// flyouts filled each time they open. Only the eleven fixed menu chords and the window's Ctrl+W and
// Ctrl+M are real shortcuts; every other item shows its action's first keymap chord after a tab
// ("Zoom In\t=") as text, which binds nothing: the core's keymap already handles those keys.
// The items with a shortcut are also the window's actions, so their chords act while the menu bar is
// hidden (full screen) as when it shows. Every action fires once per press (no auto-repeat). GUI
// thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include "bridge/app_core_handle.h"
#include "shell/ports/chrome_ports.h"

namespace kz::shell {

// What the menus ask of the core model and the window.
struct MenuCallbacks {
    std::function<void(std::string_view)> menu_action;
    // A row of the audio flyout was chosen (its row index among the core's audio rows).
    std::function<void(std::size_t)> select_audio_track;
    std::function<void()> wake;
    // +1 when any menu of the bar opens, -1 when it closes.
    std::function<void(int)> tracking;
    // Whether a menu is open anywhere (re-installation waits for the last one to close).
    std::function<bool()> menu_open;
    // "Install Command-Line Tool…"; without it the item is left out.
    std::function<void()> install_command_line_tool;
    // The toolbar's visibility and its customisation dialog; nothing happens without a toolbar.
    std::function<void()> toggle_toolbar;
    // Whether the toolbar shows now: the item reads "Hide Toolbar" or "Show Toolbar".
    std::function<bool()> toolbar_shown;
    std::function<void()> customize_toolbar;
};

struct MenuRow;

// The fixed chord of an action id as a key sequence: Ctrl+C for copy and ten more (the keymap's menu
// chords); empty for every other id.
QKeySequence menu_key_sequence(const bridge::AppCoreHandle& core, std::string_view id);

class MenuBar final : public MenuPort {
public:
    // When the menus get their items: at once, or at the first of fill() and the first menu to open
    // (the launch's first picture needs only the titles). The items with a shortcut are made at once
    // either way and act from the window while their menu is still empty, and after.
    enum class Contents { Now, Later };
    // Builds the menus and makes them the window's menu bar.
    MenuBar(bridge::AppCoreHandle& core, QMainWindow& window, MenuCallbacks callbacks,
            Contents contents = Contents::Now);
    ~MenuBar() override;

    // MenuPort: the core's current menu state; the menu bar put back when something replaced it.
    void sync() override;
    void reassert() override;

    void sync(const bridge::MenuStateFfi& state);
    // Gives every menu its items, once; the menu state and badges follow.
    void fill() override;
    bool carries_window_shortcuts() const override { return true; }
    bool filled() const { return filled_; }
    // The window still shows this menu bar, and its sentinel menu is still in it.
    bool is_installed() const;
    // Re-reads the badges from the keymap (the one being edited while the shortcut editor is open).
    void refresh_shortcut_badges() override;

    QMenuBar* menu_bar() const { return bar_; }
    // The item of an action id; null for ids without an item, and until fill() for those without a
    // shortcut.
    QAction* item(std::string_view id) const;
    QMenu* audio_menu() const { return audio_menu_; }
    QMenu* subtitles_menu() const { return subtitles_menu_; }
    // Fills a flyout as when it opens.
    void fill_audio_menu();
    void fill_subtitles_menu();

private:
    QMenuBar* build(Contents contents);
    QAction* make_item(const MenuRow& row, QMenu& menu);
    // The item made for the row before its menu was filled; null for none.
    QAction* made_early(const MenuRow& row, const QMenu& menu) const;
    void install(QMenuBar* bar);
    void set_badge(QAction* action, const std::string& badge);
    void watch(QMenu* menu);

    bridge::AppCoreHandle& core_;
    QPointer<QMainWindow> window_;
    MenuCallbacks callbacks_;
    QPointer<QMenuBar> bar_;
    QPointer<QAction> sentinel_;
    QPointer<QMenu> audio_menu_;
    QPointer<QMenu> subtitles_menu_;
    std::vector<QPointer<QMenu>> menus_;  // the top-level menus, in the table's order
    bool filled_ = false;
    std::map<std::string, QPointer<QAction>, std::less<>> items_;
    std::map<QAction*, QString> titles_;  // an item's title without its badge
    std::vector<QPointer<QAction>> window_items_;  // the items with a shortcut, also the window's actions
    bool reinstall_posted_ = false;
    // The receiver of every connection: destroyed first, so nothing reaches a gone menu bar.
    QObject context_;
};

}  // namespace kz::shell
