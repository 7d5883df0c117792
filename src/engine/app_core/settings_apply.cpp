// Writing the settings and keymap files. Every operation that changes a setting saves through
// save_settings, so a headless engine (which does not persist) can never overwrite the user's files.

#include "engine/app_core.h"

namespace kz::engine {

void AppCore::save_settings() {
    if (!prefs.persist) return;
    (void)prefs.settings.save();  // a failed save keeps the old file; nothing to undo here
}

void AppCore::save_keymap() {
    if (!prefs.persist) return;
    (void)prefs.keymap.save();
}

}  // namespace kz::engine
