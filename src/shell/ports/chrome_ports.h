#pragma once
// The window chrome the core model keeps in step: menu bar, toolbar, side panels and the settings
// window. The base classes here do nothing, which is what a model without a window (tests, the
// offscreen shell) needs; the window's real chrome derives from them: MenuBar (chrome/menu_bar.h),
// ToolbarController (chrome/toolbar.h) and SettingsWindowHost (settings/settings_window.h);
// the side panels keep the base form: the model refreshes their rooms itself on PanelsChanged,
// and the port is left for a test to count those refreshes.

namespace kz::shell {

class MenuPort {
public:
    virtual ~MenuPort() = default;
    // The core's menu state changed: re-read it and update the items.
    virtual void sync() {}
    virtual void reassert() {}
    // The keymap changed: the shortcut texts shown beside the items are read again.
    virtual void refresh_shortcut_badges() {}
    // Gives the menus their items once the canvas is up; the least form has none to give.
    virtual void fill() {}
    // Whether the port's menus hold the window's Quit and Open File shortcuts; without them the window
    // gets its own.
    virtual bool carries_window_shortcuts() const { return false; }
};

class ToolbarPort {
public:
    virtual ~ToolbarPort() = default;
    virtual void sync(bool /*has_motion*/, bool /*playing*/) {}
};

class PanelsPort {
public:
    virtual ~PanelsPort() = default;
    // PanelsChanged: the help, inspector, folder tree and thumbnail rows are refreshed wholesale.
    virtual void refresh() {}
};

class SettingsWindowPort {
public:
    virtual ~SettingsWindowPort() = default;
    virtual void open() {}
    // The application is quitting: an edit still waiting for its quiet period goes to the core now.
    virtual void flush() {}
};

}  // namespace kz::shell
