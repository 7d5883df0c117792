/*
 * Table-driven checks of mapping a character back to its single Windows-1252 byte, and of
 * repairing text whose UTF-8 bytes were once read as that code page. In both tables an empty
 * optional is a real answer: no such byte, or nothing to repair.
 */
#include "engine/subtitle/mojibake.h"

#include <string>

#include <gtest/gtest.h>

namespace kz::engine::mojibake {
namespace {

TEST(Cp1252Byte, FollowsTheWindows1252Encoder) {
    const struct {
        char32_t c;
        // The code page leaves 81, 8D, 8F, 90 and 9D unassigned, and those map to themselves;
        // U+20AC takes 0x80, so U+0080 is left without a byte.
        std::optional<std::uint8_t> byte;
    } cases[] = {
        {U'A', 0x41},        {0x7F, 0x7F},         {0x00A0, 0xA0},       {0x00E9, 0xE9},    {0x00FF, 0xFF},
        {0x20AC, 0x80},      {0x201A, 0x82},       {0x2019, 0x92},       {0x0178, 0x9F},    {0x02DC, 0x98},
        {0x0081, 0x81},      {0x008D, 0x8D},       {0x008F, 0x8F},       {0x0090, 0x90},    {0x009D, 0x9D},
        {0x0080, std::nullopt},  // C1 controls the table assigns a character to have no byte
        {0x0092, std::nullopt},  {0x0100, std::nullopt}, {0xFFFD, std::nullopt}, {0x1F600, std::nullopt},
    };
    for (const auto& c : cases) {
        // Since C++20 a char32_t can't be streamed to a narrow ostream, hence the cast to a plain
        // number.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(cp1252_byte(c.c), c.byte);
    }
}

// Repair repeats until nothing garbled is left: U+00C3 U+0192 U+00C2 U+00A9 are bytes C3 83 C2 A9,
// which decode to U+00C3 U+00A9, then C3 A9, then U+00E9.
TEST(Repair, UndoesWindows1252ReadingsOfUtf8AndLeavesCorrectTextAlone) {
    const struct {
        const char* what;
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"accents", "Caf\u00c3\u00a9 cr\u00c3\u00a8me", "Caf\u00e9 cr\u00e8me"},
        {"closing quote", "It\u00e2\u20ac\u2122s", "It\u2019s"},
        {"emoji", "\u00f0\u0178\u02dc\u20ac", "\U0001F600"},
        {"garbled twice", "\u00c3\u0192\u00c2\u00a9", "\u00e9"},
        {"garbled three times", "\u00c3\u0192\u00c6\u2019\u00c3\u201a\u00c2\u00a9", "\u00e9"},
        {"only the garbled runs change", "\u00e9t\u00e9 Caf\u00c3\u00a9", "\u00e9t\u00e9 Caf\u00e9"},
        {"correct accents", "\u00e9t\u00e9", std::nullopt},
        {"correct diaeresis", "na\u00efve", std::nullopt},
        {"a lone lead reading", "S\u00c3O PAULO", std::nullopt},
        {"Cyrillic read as 1252 starts elsewhere", "\u00d0\u00f3\u00f1\u00f1\u00ea\u00e8\u00e9", std::nullopt},
        {"would decode to a control", "\u00c2\u0081", std::nullopt},
        {"a character without a 1252 byte", "\u00c3\u0100", std::nullopt},
        {"ascii", "plain text, 100%", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid bytes are read as U+FFFD", "\xff \xc3\x83\xc2\xa9", "\xef\xbf\xbd \u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(repair(c.in), c.out);
    }
}

}  // namespace
}  // namespace kz::engine::mojibake
