/*
 * Checks the text helpers that trim, measure and clean strings, with emphasis on malformed input:
 * invalid bytes survive trimming and count as a column, while cut-off escape sequences are
 * removed.
 */
#include <gtest/gtest.h>

#include "cli/styled_text.h"
#include "cli/unicode_text.h"

namespace kz::cli {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceButNotInvalidBytes) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\u2003a b\u2029", "a b"},
        {"\u0085x\u00a0", "x"},
        {"\u200bx", "\u200bx"},  // zero width space is not white space
        {"\xff ", "\xff"},
        {" \xe2\x80", "\xe2\x80"},  // a cut-off sequence stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trim_unicode_space(c.in), c.out);
    }
}

TEST(UnicodeText, CountsOneColumnPerCharacterOrBrokenSequence) {
    // Four columns from six bytes: a, the three-byte dash, b and the stray 0xFF count one each.
    EXPECT_EQ(display_width("a\u2014b\xff"), 4u);
}

TEST(StyledText, StripsEveryEscapeSequence) {
    // The "cb" literal is split off because \x1b would otherwise absorb c and b as further hex
    // digits. ESC c is removed as a pair, which leaves "ab".
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"\x1b[1;93mUsage:\x1b[0m x", "Usage: x"},
        {"a\x1b]8;;http://x\x07link\x1b]8;;\x1b\\b", "alinkb"},
        {"a\x1b"
         "cb",
         "ab"},
        {"end\x1b", "end"},
        {"cut\x1b[12", "cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(strip_escapes(c.in), c.out);
    }
}

}  // namespace
}  // namespace kz::cli
