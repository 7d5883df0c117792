#pragma once
// The user-editable binding of key chords to actions. `bindings` holds each action's chords in the
// user's order (the first is its primary shortcut); the index, derived from it, gives each chord to
// exactly one action: walking actions in code order, the first to list a chord keeps it. A chord
// shadowed that way stays in the later action's list, and in the file, but never resolves to it.
// The keymap is a plain value: the shortcut editor edits a copy and hands it back whole.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/keymap/action.h"
#include "engine/keymap/key_chord.h"
#include "engine/settings/config_dir.h"

namespace kz::engine {

using Bindings = std::map<Action, std::vector<KeyChord>>;

class Keymap {
public:
    // An empty keymap: nothing bound.
    Keymap() = default;

    // The default bindings, indexed.
    static Keymap defaults();

    // The action that owns the chord: all four modifiers and the key must match exactly.
    std::optional<Action> action_for(const KeyChord& chord) const;

    // The chords of an action, empty when it has none.
    const std::vector<KeyChord>& chords(Action action) const;
    const Bindings& bindings() const { return bindings_; }
    // Replaces one action's list and rebuilds the index; returns the rebuild's warnings.
    std::vector<std::string> set_chords(Action action, std::vector<KeyChord> chords);

    // Derives the index from the bindings; returns a warning for every chord that an earlier action
    // already owns: "key Ctrl+X bound to both describe and quit (keeping describe)".
    std::vector<std::string> rebuild_index();

    // The chord at a position of the action's list (the shortcut editor shows slots 0 and 1).
    std::optional<KeyChord> slot(Action action, std::size_t slot) const;
    // Binds the chord to slot 0 or 1 of the action, taking it from every other action. The action
    // keeps at most two chords. Returns the action that owned the chord before, unless it was this one.
    std::optional<Action> set_slot(Action action, std::size_t slot, const KeyChord& chord);
    // Removes the chord at that position, when there is one; later chords move up.
    void clear_slot(Action action, std::size_t slot);
    void reset_to_defaults() { *this = defaults(); }

    // Shortcut texts in the display form, empty when there is nothing to show:
    // the first chord of the action;
    std::string shortcut_for(Action action) const;
    // the first chord that is not on the keypad (the help shows the main-keyboard key);
    std::string keymap_shortcut(Action action) const;
    // the fixed menu chord when the action has one, else `keymap_shortcut`.
    std::string help_shortcut(Action action) const;

    // keymap.toml in the configuration folder over the defaults, with the migrations; problems are
    // reported on standard error, one "Vorla Viewer keymap: ..." line each.
    static Keymap load();
    // Applies a keymap.toml text: each known action named in its `keys` table gets the listed
    // chords as its whole list. Returns the warnings, the index's conflict warnings last.
    std::vector<std::string> merge_toml(std::string_view text);
    // The file text: the header line, then `keys` with all 61 ids in byte order.
    std::string to_toml() const;
    // Writes to keymap.toml, over the file as it is on disk at that moment, the lists of the actions
    // whose chords differ from `since` (the keymap as this process last read or wrote the file), so
    // that another window's saved change to any other action stays; without `since`, every action.
    // Entries the file holds that we do not know are kept. The file is replaced whole, under the lock
    // every writer takes (engine/settings/config_dir.h); one that could not be read is first kept as
    // keymap.toml.bad; a link stays a link. The error gives the system's reason.
    [[nodiscard]] std::expected<void, config::WriteError> save_changes(const std::optional<Keymap>& since) const;
    // The text such a save writes over a file that holds `now` (none: missing, unreadable or not
    // UTF-8): the changed actions' lists from this keymap, every other action's and every unknown
    // entry from the file. A file that is no TOML gives nothing to keep: then the whole keymap.
    std::string merged_toml(const std::optional<std::string>& now, const std::optional<Keymap>& since) const;
    // Every action's list (save_changes without `since`); whether the new file is in place.
    [[nodiscard]] bool save() const { return save_changes(std::nullopt).has_value(); }

    friend bool operator==(const Keymap& a, const Keymap& b) { return a.bindings_ == b.bindings_; }

private:
    Bindings bindings_;
    std::unordered_map<KeyChord, Action> index_;
};

namespace keymap {

// The default bindings: an entry, possibly empty, for every action.
Bindings default_bindings();

// The fixed menu accelerators, independent of the keymap and not editable: Ctrl+C for `copy`,
// Ctrl+Q for `quit` and nine more; none for other actions.
std::optional<KeyChord> menu_chord(Action action);

}  // namespace keymap

}  // namespace kz::engine
