#pragma once
// Help, usage and error texts are built from pieces that each carry a role; a command's style table
// says how each role looks on a terminal. Texts are always built with ANSI escape sequences, and
// strip_escapes() takes them out again for a stream that is not a terminal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kz::cli {

enum class TextRole : std::uint8_t {
    Plain,
    Header,        // section headings of help
    Error,         // the label that opens an error message
    Usage,         // the label in front of the usage line
    Literal,       // the command name, option names, accepted values
    Placeholder,   // value names
    Valid,         // valid values and suggestions quoted in errors
    Invalid,       // invalid values quoted in errors
    Context,       // bracketed annotations
    ContextValue,  // values inside annotations
};
inline constexpr std::size_t kTextRoleCount = 10;

// 16-colour ANSI palette.
enum class AnsiColour : std::uint8_t {
    Default = 0,
    Red = 31,
    Green = 32,
    Yellow = 33,
    BrightGreen = 92,
    BrightYellow = 93,
    BrightCyan = 96,
};

struct TextStyle {
    AnsiColour colour = AnsiColour::Default;
    bool bold = false;
};

using StyleTable = std::array<TextStyle, kTextRoleCount>;

// Appends role-tagged pieces to one string, wrapping each styled piece in its escape sequences.
class StyledText {
public:
    explicit StyledText(const StyleTable& styles) : styles_(&styles) {}

    StyledText& add(std::string_view text, TextRole role = TextRole::Plain);
    StyledText& add(char c) { return add(std::string_view(&c, 1)); }
    // `text` between single quotes, the quotes plain and the text in `role`.
    StyledText& quoted(std::string_view text, TextRole role);
    StyledText& spaces(std::size_t count);

    std::string take() && { return std::move(out_); }

private:
    const StyleTable* styles_;
    std::string out_;
};

// The text with every escape sequence removed: CSI (ESC [ ... final byte), OSC and other string
// sequences (up to BEL or ESC \), and two-byte escapes. A lone ESC at the end is dropped as well.
std::string strip_escapes(std::string_view text);

}  // namespace kz::cli
