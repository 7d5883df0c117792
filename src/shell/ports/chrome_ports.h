#pragma once
// The window chrome the core model keeps in step: menu bar, toolbar, side panels and the settings
// window. The least forms here do nothing; the issues that build each one replace the port's body.

namespace kz::shell {

class MenuPort {
public:
    virtual ~MenuPort() = default;
    // The core's menu state changed: re-read it and update the items.
    virtual void sync() {}
    virtual void reassert() {}
    // The keymap changed: the shortcut texts shown beside the items are read again.
    virtual void refresh_shortcut_badges() {}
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
