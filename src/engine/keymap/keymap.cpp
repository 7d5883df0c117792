/*
 * Keeps the chords bound to each action and answers which action a chord triggers. The bindings
 * are the source of truth, and the index from chord to action is derived from them, so each method
 * here that changes bindings ends by rebuilding it. Key lookups read the index, while the shortcut
 * texts read the lists. A second, constant table holds the menu accelerators, which never enter
 * the bindings or the index.
 */
#include "engine/keymap/keymap.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace kz::engine {
namespace {

// An initializer_list does not own its elements; those of kDefaults live as long as that table
// does.
struct DefaultEntry {
    Action action;
    std::initializer_list<std::string_view> chords;
};

// Actions not listed start unbound.
const DefaultEntry kDefaults[] = {
    {Action::Next, {"Space"}},
    {Action::Prev, {"Backspace"}},
    {Action::Random, {"Enter", "NumpadEnter"}},
    {Action::RandomPrev, {"Shift+Enter", "Shift+NumpadEnter"}},
    {Action::PanLeft, {"Left", "Shift+Left"}},
    {Action::PanRight, {"Right", "Shift+Right"}},
    {Action::PanUp, {"Up"}},
    {Action::PanDown, {"Down"}},
    {Action::ZoomIn, {"=", "NumpadAdd"}},
    {Action::ZoomOut, {"-", "NumpadSubtract"}},
    {Action::ScaleFit, {"8"}},
    {Action::ScaleFill, {"9"}},
    {Action::ToggleOriginal, {"0"}},
    {Action::RotateCw, {"R"}},
    {Action::RotateCcw, {"Shift+R"}},
    {Action::ComparePin, {"Shift+Y"}},
    {Action::CompareToggle, {"Y"}},
    {Action::Copy, {"Ctrl+C"}},
    {Action::CopyPath, {"Shift+Ctrl+C"}},
    {Action::ShowText, {"T"}},
    {Action::Describe, {"D"}},
    {Action::AskImage, {"Shift+D"}},
    {Action::SaveRotation, {"Ctrl+S"}},
    {Action::Delete, {"Delete"}},
    {Action::DeletePermanent, {"Shift+Delete"}},
    {Action::Undo, {"Ctrl+Z"}},
    {Action::OpenFile, {"O"}},
    {Action::OpenFolder, {"Shift+O"}},
    {Action::Info, {"I"}},
    {Action::FullExif, {"Shift+I"}},
    {Action::Help, {"/", "Shift+/"}},
    {Action::FolderTree, {"Shift+F"}},
    {Action::Thumbnails, {"Shift+T"}},
    {Action::TogglePanels, {"Tab"}},
    {Action::OpenParent, {"Alt+Up"}},
    {Action::PrevFolder, {"Alt+Left", "PageUp"}},
    {Action::NextFolder, {"Alt+Right", "PageDown"}},
    {Action::Fullscreen, {"F", "Alt+Enter", "F11"}},
    {Action::Recursive, {"Ctrl+R"}},
    {Action::Slideshow, {"S"}},
    {Action::SlideshowFaster, {"["}},
    {Action::SlideshowSlower, {"]"}},
    {Action::PlayPause, {"P", "Cmd+Down", "Alt+Down"}},
    {Action::FrameNext, {"."}},
    {Action::FramePrev, {","}},
    {Action::MuteLiveAudio, {"M"}},
    {Action::ToggleSubtitles, {"C"}},
    {Action::SubtitleCycle, {"Shift+C"}},
    {Action::AudioNext, {"A"}},
    {Action::AudioPrev, {"Shift+A"}},
    {Action::Settings, {"Ctrl+,"}},
    {Action::Quit, {"Esc"}},
};

// Menu accelerators read Cmd as Ctrl on Linux. Permanent delete leaves Ctrl+Alt+Backspace to the X
// server, which kills the session with it.
struct MenuEntry {
    Action action;
    std::string_view chord;
};
// Separate from the defaults above, so an action may differ between the two: Quit is Esc in the
// keymap and Ctrl+Q in the menu.
constexpr MenuEntry kMenuChords[] = {
    {Action::Copy, "Ctrl+C"},
    {Action::CopyPath, "Shift+Ctrl+C"},
    {Action::SaveRotation, "Ctrl+S"},
    {Action::Delete, "Ctrl+Backspace"},
    {Action::DeletePermanent, "Shift+Ctrl+Delete"},
    {Action::Undo, "Ctrl+Z"},
    {Action::OpenFile, "Ctrl+O"},
    {Action::OpenFolder, "Shift+Ctrl+O"},
    {Action::FullExif, "Ctrl+I"},
    {Action::Settings, "Ctrl+,"},
    {Action::Quit, "Ctrl+Q"},
};

// Built-in chord texts always parse.
KeyChord builtin(std::string_view text) { return *KeyChord::parse(text); }

// chords() returns a reference, so an action without an entry needs an empty list that outlives
// the call.
const std::vector<KeyChord>& no_chords() {
    static const std::vector<KeyChord> empty;
    return empty;
}

}  // namespace

namespace keymap {

Bindings default_bindings() {
    Bindings bindings;
    // The subscript alone creates an empty list, so actions without a default also get an entry.
    for (Action a : kAllActions) bindings[a];
    for (const auto& entry : kDefaults) {
        auto& list = bindings[entry.action];
        // Table order is kept, which makes the first text the primary shortcut: Enter comes before
        // NumpadEnter for Random.
        for (auto text : entry.chords) list.push_back(builtin(text));
    }
    return bindings;
}

std::optional<KeyChord> menu_chord(Action action) {
    for (const auto& entry : kMenuChords) {
        if (entry.action == action) return builtin(entry.chord);
    }
    return std::nullopt;
}

}  // namespace keymap

Keymap Keymap::defaults() {
    Keymap keymap;
    keymap.bindings_ = keymap::default_bindings();
    // The bindings were assigned directly; without this step action_for would find nothing.
    keymap.rebuild_index();
    return keymap;
}

std::optional<Action> Keymap::action_for(const KeyChord& chord) const {
    auto it = index_.find(chord);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// The reference points into the map, so a later change to this action's list changes or
// invalidates what the caller sees.
const std::vector<KeyChord>& Keymap::chords(Action action) const {
    auto it = bindings_.find(action);
    return it == bindings_.end() ? no_chords() : it->second;
}

// The list is taken as given, with no limit on its length and no removal of chords that other
// actions hold; such clashes come back as warnings.
std::vector<std::string> Keymap::set_chords(Action action, std::vector<KeyChord> chords) {
    bindings_[action] = std::move(chords);
    return rebuild_index();
}

std::vector<std::string> Keymap::rebuild_index() {
    index_.clear();
    std::vector<std::string> warnings;
    // The map is ordered by action code, which is what decides a conflict.
    for (const auto& [action, list] : bindings_) {
        for (const KeyChord& chord : list) {
            // try_emplace leaves an existing entry alone, so the first owner stays. With Space
            // listed by both Next (code 0) and Copy (code 18), Space triggers Next and one warning
            // is added. A chord listed twice by the same action also warns, naming that action on
            // both sides.
            auto [it, inserted] = index_.try_emplace(chord, action);
            if (inserted) continue;
            const std::string first(action_id(it->second));
            warnings.push_back("key " + chord.text() + " bound to both " + first + " and " +
                               std::string(action_id(action)) + " (keeping " + first + ")");
        }
    }
    return warnings;
}

std::optional<KeyChord> Keymap::slot(Action action, std::size_t slot) const {
    const auto& list = chords(action);
    if (slot >= list.size()) return std::nullopt;
    return list[slot];
}

std::optional<Action> Keymap::set_slot(Action action, std::size_t slot, const KeyChord& chord) {
    // Read before the lists change, since the rebuild below makes this action the owner.
    const std::optional<Action> owner = action_for(chord);
    // Goes through the lists and not just the indexed owner, so shadowed copies of the chord in
    // later actions disappear too.
    for (auto& [_, list] : bindings_) std::erase(list, chord);

    const auto& now = chords(action);
    std::optional<KeyChord> slots[2];
    // Only the first two chords are carried over. Fullscreen starts with F, Alt+Enter and F11;
    // putting X in slot 0 leaves X and Alt+Enter.
    for (std::size_t i = 0; i < 2 && i < now.size(); ++i) slots[i] = now[i];
    if (slot < 2) slots[slot] = chord;
    std::vector<KeyChord> list;
    // Gaps close up: a chord put in slot 1 of an action that has none ends up first in its list.
    for (const auto& s : slots) {
        if (s) list.push_back(*s);
    }
    // `now` refers to the entry replaced here, so it must not be used after this line.
    bindings_[action] = std::move(list);
    // The new chord cannot cause a warning, as no other list holds it any more; warnings about
    // other chords are dropped.
    rebuild_index();

    if (owner == action) return std::nullopt;
    return owner;
}

void Keymap::clear_slot(Action action, std::size_t slot) {
    auto it = bindings_.find(action);
    if (it == bindings_.end() || slot >= it->second.size()) return;
    it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(slot));
    // Besides freeing the chord, this can hand it over: if a later action lists the same chord,
    // that action now owns it.
    rebuild_index();
}

std::string Keymap::shortcut_for(Action action) const {
    const auto& list = chords(action);
    return list.empty() ? std::string() : list.front().display_styled(false);
}

// Keypad keys are told by the "Numpad" prefix of their canonical name. An action bound to keypad
// keys alone gives an empty text.
std::string Keymap::keymap_shortcut(Action action) const {
    for (const KeyChord& chord : chords(action)) {
        if (!key_name(chord.key).starts_with("Numpad")) return chord.display_styled(false);
    }
    return {};
}

std::string Keymap::help_shortcut(Action action) const {
    // The menu chord wins even over a binding the user has changed: Quit shows Ctrl+Q whatever its
    // list holds, while Next, which has no menu chord, shows its bound key.
    if (auto menu = keymap::menu_chord(action)) return menu->display_styled(false);
    return keymap_shortcut(action);
}

}  // namespace kz::engine
