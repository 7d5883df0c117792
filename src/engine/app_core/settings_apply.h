#pragma once
// The user's settings and keymap in the running engine (owned by settings_apply.cpp): every write of
// either file goes through AppCore::save_settings and AppCore::save_keymap, which do nothing unless
// this engine persists its settings (the host engine does, a headless one never). An edit from the
// settings window that cannot be saved is not applied: the values that hold stay, and the failure
// says why.

#include <optional>
#include <string>

#include "engine/keymap/keymap.h"
#include "engine/settings/settings.h"

namespace kz::engine {

struct PrefsState {
    Settings settings;
    Keymap keymap = Keymap::defaults();
    // The record and keymap as this engine last read or wrote their files: a save writes only what
    // differs from them, over the file as it is then, so another window's saves are not undone.
    // None: everything is written.
    std::optional<Settings> settings_on_disk;
    std::optional<Keymap> keymap_on_disk;
    // Why the last save of each file failed (the system's reason), none once one worked. The
    // settings window shows it.
    std::optional<std::string> settings_save_failure;
    std::optional<std::string> keymap_save_failure;
    bool persist = false;
};

}  // namespace kz::engine
