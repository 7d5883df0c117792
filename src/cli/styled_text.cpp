/*
 * Writes role-tagged text with ANSI escape sequences and removes such sequences again. Each styled
 * piece opens and closes its own style, so pieces can be joined in any order without one colouring
 * the next. The removal is a single forward scan that copies everything outside a sequence
 * unchanged.
 */
#include "cli/styled_text.h"

namespace kz::cli {

StyledText& StyledText::add(std::string_view text, TextRole role) {
    const TextStyle style = (*styles_)[static_cast<std::size_t>(role)];
    const bool styled = !text.empty() && (style.bold || style.colour != AnsiColour::Default);
    if (!styled) {
        out_.append(text);
        return *this;
    }
    out_.append("\x1b[");
    // The semicolon only separates bold from a colour that follows: bold red gives "1;31", bold
    // alone "1", bright cyan alone "96".
    if (style.bold) out_.append(style.colour == AnsiColour::Default ? "1" : "1;");
    if (style.colour != AnsiColour::Default) out_.append(std::to_string(static_cast<int>(style.colour)));
    out_.append("m");
    out_.append(text);
    out_.append("\x1b[0m");
    return *this;
}

StyledText& StyledText::quoted(std::string_view text, TextRole role) { return add('\'').add(text, role).add('\''); }

StyledText& StyledText::spaces(std::size_t count) {
    out_.append(count, ' ');
    return *this;
}

std::string strip_escapes(std::string_view text) {
    constexpr char kEsc = '\x1b';
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c != kEsc) {
            out.push_back(c);
            ++pos;
            continue;
        }
        ++pos;
        // A lone ESC at the end has no kind byte to read.
        if (pos == text.size()) break;
        const char kind = text[pos++];
        if (kind == '[') {
            // Parameter and intermediate bytes, then one final byte in 0x40..0x7E.
            while (pos < text.size() && !(text[pos] >= 0x40 && text[pos] <= 0x7E)) ++pos;
            // Steps over the final byte; a sequence without one has already consumed the rest of
            // the text.
            if (pos < text.size()) ++pos;
        } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
            // A string sequence runs to BEL or to the string terminator ESC '\'.
            while (pos < text.size()) {
                if (text[pos] == '\a') {
                    ++pos;
                    break;
                }
                // An ESC without the backslash does not end the string, and an unterminated string
                // swallows everything after it.
                if (text[pos] == kEsc && pos + 1 < text.size() && text[pos + 1] == '\\') {
                    pos += 2;
                    break;
                }
                ++pos;
            }
        }
        // Any other byte after ESC forms a two-byte escape, already consumed.
    }
    return out;
}

}  // namespace kz::cli
