#pragma once
// What the engine hands the HUD's panel renderers: progress, table, paragraph and shortcut rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz::hud {

// The weight text is drawn at.
enum class Weight : std::uint8_t { Regular = 0, Semibold = 1, Bold = 2 };

struct ProgressRow {
    std::string label;
    std::optional<std::string> detail;  // empty counts as absent
    float fraction = 0;                 // 0 to 1
};

// A table row: a heading (bold or regular) across both columns, or a key and its value.
struct TableRow {
    enum class Kind : std::uint8_t { Heading, Pair };
    Kind kind = Kind::Heading;
    std::string text;   // the heading, or the key of a pair
    std::string value;  // the value of a pair
    bool bold = false;  // headings only

    static TableRow heading(std::string text, bool bold) { return {Kind::Heading, std::move(text), {}, bold}; }
    static TableRow pair(std::string key, std::string value) {
        return {Kind::Pair, std::move(key), std::move(value), false};
    }
};

struct ParagraphLine {
    std::string text;
    Weight weight{};
};

struct ShortcutRow {
    std::string label;
    std::string keys;  // one or more chords separated by " / "
};

struct ShortcutSection {
    std::string title;
    std::vector<ShortcutRow> rows;
};

}  // namespace kz::hud
