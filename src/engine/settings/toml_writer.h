#pragma once
// A small TOML emitter for the two configuration files. Unlike general TOML writers it keeps keys in
// the order they are given and spreads arrays of two or more elements over lines, one element a line:
//
//     letterbox = [
//         10,
//         10,
//         12,
//     ]

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kz::engine {

// Value texts. Floats take the fewest digits that read back to the same value of their own type,
// with ".0" added to a whole number (0.04 for a float, 0.1 for a double, 4.0, 1e+30, nan, -inf): a
// 32-bit field reads back exactly from its own shortest text, so "2.1" and never its double widening
// "2.0999999046325684". Strings are basic strings with escapes, and expect valid UTF-8.
std::string toml_integer(std::int64_t value);
std::string toml_float(double value);
std::string toml_float(float value);
std::string toml_bool(bool value);
std::string toml_string(std::string_view text);
// A key: bare when it is only letters, digits, "_" and "-", else a quoted string.
std::string toml_key(std::string_view key);

class TomlWriter {
public:
    // A table header, after a blank line unless it is the first thing written. `dotted` is a key
    // path such as "subtitle_style.shadow" whose parts are bare keys.
    void table(std::string_view dotted);
    // key = value, with a value text from the formatters above.
    void value(std::string_view key, std::string_view value_text);
    // key = [ ... ] from element texts.
    void array(std::string_view key, std::span<const std::string> elements);

    const std::string& text() const { return out_; }

private:
    std::string out_;
};

}  // namespace kz::engine
