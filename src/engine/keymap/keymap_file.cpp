// keymap.toml: a forgiving reader over the defaults, the two migrations, and the writer.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/switches.h"
#include "engine/keymap/keymap.h"
#include "engine/settings/config_dir.h"
#include "engine/settings/toml_reading.h"
#include "engine/settings/toml_writer.h"

namespace kz::engine {
namespace {

constexpr std::string_view kFileName = "keymap.toml";
constexpr std::string_view kHeader = "# Vorla Viewer keymap (preferences only, never viewing data)\n";

// A text quoted for a warning: in double quotes, with backslash escapes for quotes, backslashes and
// control characters ("\u{1b}" for those without a short form).
std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        unsigned code = c;
        // C1 controls arrive as the two bytes C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            code = static_cast<unsigned char>(text[++i]);
        } else if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\u{";
        if (code >= 0x10) out += kHex[code >> 4];
        out += kHex[code & 0xF];
        out += '}';
    }
    out += '"';
    return out;
}

// New chords win only where the user has not used them: Shift+Left and Shift+Right joined the
// panning defaults, and F joined full screen.
void migrate(Keymap& keymap) {
    const struct {
        std::string_view old_text, new_text;
        Action action;
    } pans[] = {{"Left", "Shift+Left", Action::PanLeft}, {"Right", "Shift+Right", Action::PanRight}};
    for (const auto& pan : pans) {
        const KeyChord old_chord = *KeyChord::parse(pan.old_text);
        const KeyChord new_chord = *KeyChord::parse(pan.new_text);
        if (keymap.action_for(new_chord) || keymap.action_for(old_chord) != pan.action) continue;
        auto list = keymap.chords(pan.action);
        list.push_back(new_chord);
        keymap.set_chords(pan.action, std::move(list));  // rebuilds the index; its warnings were reported
    }

    const KeyChord f{.key = KzKey::F};
    const auto& list = keymap.chords(Action::Fullscreen);
    if (keymap.action_for(f) || list.empty() || std::ranges::find(list, f) != list.end()) return;
    std::vector<KeyChord> with_f{f};
    with_f.insert(with_f.end(), list.begin(), list.end());
    keymap.set_chords(Action::Fullscreen, std::move(with_f));
}

bool is_readable_keymap(std::string_view bytes) { return is_utf8(bytes) && toml::parse(bytes).succeeded(); }

}  // namespace

std::vector<std::string> Keymap::merge_toml(std::string_view text) {
    auto parsed = toml::parse(text);
    if (!parsed) return {"ignoring config (parse error: " + toml_error_text(parsed.error()) + ")"};
    const toml::node* keys = parsed.table().get("keys");
    if (!keys) return {};
    const toml::table* table = keys->as_table();
    if (!table) return rebuild_index();

    std::vector<std::string> warnings;
    // toml++ keeps a table's keys in byte order, the order the entries are taken in.
    for (const auto& [key, value] : *table) {
        const std::string_view id = key.str();
        const std::optional<Action> action = action_from_id(id);
        if (!action) {
            warnings.push_back("unknown action " + quoted(id) + " ignored");
            continue;
        }
        std::vector<std::string_view> texts;
        if (const auto* s = value.as_string()) {
            texts.push_back(s->get());
        } else if (const auto* array = value.as_array()) {
            for (const toml::node& element : *array) {
                if (const auto* s = element.as_string()) texts.push_back(s->get());  // others skipped silently
            }
        } else {
            warnings.push_back(std::string(id) + ": expected a key string or array of strings");
            continue;
        }
        std::vector<KeyChord> list;
        for (std::string_view chord_text : texts) {
            if (auto chord = KeyChord::parse(chord_text)) {
                list.push_back(*chord);
            } else {
                warnings.push_back(std::string(id) + ": unrecognized key " + quoted(chord_text));
            }
        }
        bindings_[*action] = std::move(list);  // replaces the whole list, even with nothing
    }
    auto conflicts = rebuild_index();
    warnings.insert(warnings.end(), conflicts.begin(), conflicts.end());
    return warnings;
}

namespace {

// The file text of a keymap. The entries of `kept` (a file's root table) that we do not know, other
// top-level keys and ids of actions we do not have, are kept, so what a newer version put there
// survives our saves.
std::string keymap_text(const Keymap& keymap, const toml::table* kept) {
    const toml::table* kept_keys = nullptr;
    if (kept)
        if (const toml::node* keys = kept->get("keys")) kept_keys = keys->as_table();
    std::map<std::string_view, std::vector<std::string>> by_id;  // byte order of the ids
    for (Action a : kAllActions) {
        std::vector<std::string> texts;
        for (const KeyChord& chord : keymap.chords(a)) texts.push_back(toml_string(chord.text()));
        by_id.emplace(action_id(a), std::move(texts));
    }
    TomlWriter out;
    if (kept) {
        for (const auto& [key, value] : *kept)
            if (key.str() != "keys") out.value(key.str(), toml_inline_value(value));
    }
    out.table("keys");
    std::map<std::string_view, const toml::node*> unknown;
    if (kept_keys) {
        for (const auto& [key, value] : *kept_keys)
            if (!action_from_id(key.str())) unknown.emplace(key.str(), &value);
    }
    auto next_unknown = unknown.begin();
    for (const auto& [id, texts] : by_id) {
        for (; next_unknown != unknown.end() && next_unknown->first < id; ++next_unknown)
            out.value(next_unknown->first, toml_inline_value(*next_unknown->second));
        out.array(id, texts);
    }
    for (; next_unknown != unknown.end(); ++next_unknown)
        out.value(next_unknown->first, toml_inline_value(*next_unknown->second));
    return std::string(kHeader) + out.text();
}

// The keymap a file text gives, as `load` makes it, without its warnings.
Keymap keymap_of_text(std::string_view text) {
    Keymap keymap = Keymap::defaults();
    (void)keymap.merge_toml(text);
    migrate(keymap);
    return keymap;
}

}  // namespace

std::string Keymap::merged_toml(const std::optional<std::string>& now, const std::optional<Keymap>& since) const {
    const Keymap& mine = *this;
    if (!now) return keymap_text(mine, nullptr);
    auto parsed = toml::parse(*now);
    if (!parsed) return keymap_text(mine, nullptr);
    if (!since) return keymap_text(mine, &parsed.table());
    Keymap out = keymap_of_text(*now);
    for (Action a : kAllActions)
        if (mine.chords(a) != since->chords(a)) (void)out.set_chords(a, mine.chords(a));
    return keymap_text(out, &parsed.table());
}

std::string Keymap::to_toml() const { return keymap_text(*this, nullptr); }

Keymap Keymap::load() {
    Keymap keymap = defaults();
    auto dir = config::config_dir();
    if (!dir) return keymap;
    auto text = config::read_utf8_file(*dir / kFileName);
    if (!text) return keymap;
    for (const std::string& warning : keymap.merge_toml(*text)) {
        std::fprintf(stderr, "Vorla Viewer keymap: %s\n", warning.c_str());
    }
    migrate(keymap);
    return keymap;
}

std::expected<void, config::WriteError> Keymap::save_changes(const std::optional<Keymap>& since) const {
    auto dir = config::config_dir();
    if (!dir) return std::unexpected(config::no_config_dir_error());
    static constexpr config::ConfigFile kFile{.name = kFileName, .tag = "keymap", .readable = is_readable_keymap};
    return config::update_config_file(
        *dir, kFile, [&](const std::optional<std::string>& now) { return merged_toml(now, since); });
}

}  // namespace kz::engine
