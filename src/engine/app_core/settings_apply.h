#pragma once
// The user's settings and keymap in the running engine (owned by settings_apply.cpp): every write of
// either file goes through AppCore::save_settings and AppCore::save_keymap, which do nothing unless
// this engine persists its settings (the host engine does, a headless one never).

#include "engine/keymap/keymap.h"
#include "engine/settings/settings.h"

namespace kz::engine {

struct PrefsState {
    Settings settings;
    Keymap keymap = Keymap::defaults();
    bool persist = false;
};

}  // namespace kz::engine
