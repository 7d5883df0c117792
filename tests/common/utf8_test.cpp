/*
 * Checks UTF-8 validation, repair, decoding, encoding and trimming, and the conversion from
 * UTF-16. The tables hold the helpers against one another: repair must leave valid text unchanged,
 * and a decoded character must encode back to its own bytes. What cannot be decoded becomes
 * U+FFFD.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kz {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    // E2 82 is a proper start of a longer sequence, so it is replaced as one; C0 can start none,
    // so its bytes are replaced singly.
    const struct {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
        {"caf\xE9", "caf" + r},               // a Latin-1 byte
        {"a\xffz", "a" + r + "z"},
        {"\xE2\x82", r},                      // a truncated 3-byte sequence: one replacement
        {"\xE2\x82x", r + "x"},
        {"\xf0\x9f\x98", r},                  // cut off at the end
        {"\xC0\xAF", r + r},                  // an overlong form: each byte replaced
        {"\xED\xA0\x80", r + r + r},          // surrogates are not characters
        {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(is_utf8(c.in), c.out == c.in);
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}

TEST(Utf8Chars, DecodeAppendAndTrimAgree) {
    const struct {
        std::string_view in;
        char32_t code_point;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},           {"\u00e9x", 0xE9, 2, true},   {"\u20ac", 0x20AC, 3, true},
        {"\U0001F600", 0x1F600, 4, true}, {"\xE2\x82x", 0xFFFD, 2, false}, {"\xFF", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const Utf8Char d = decode_utf8_at(c.in, 0);
        EXPECT_EQ(d.code_point, c.code_point);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.valid, c.valid);
        // An invalid sequence decodes to U+FFFD, which would not encode back to the input bytes.
        if (!c.valid) continue;
        std::string again;
        append_utf8(again, d.code_point);
        EXPECT_EQ(again, c.in.substr(0, c.length));
    }
    std::string lone;
    append_utf8(lone, 0xD800);
    append_utf8(lone, 0x110000);
    EXPECT_EQ(lone, "\uFFFD\uFFFD");
    EXPECT_EQ(trim_unicode_space("\u00a0\t a b\u3000\n"), "a b");
    EXPECT_EQ(trim_unicode_space(" \xFF "), "\xFF");
}

TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesLoneOnes) {
    // D83D and DE00 pair up: 10000 + (3D << 10) + 200 = 1F600 in hex. The lone DC00 and the odd
    // last byte leave one U+FFFD between them.
    const std::uint8_t le[] = {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0x42};
    EXPECT_EQ(utf16_to_utf8(le, Utf16Order::Little), "A\U0001F600\uFFFD");
    // The unit after an unpaired high surrogate is kept, so the A survives.
    const std::uint8_t be[] = {0xD8, 0x3D, 0x00, 0x41};
    EXPECT_EQ(utf16_to_utf8(be, Utf16Order::Big), "\uFFFDA");
}

}  // namespace
}  // namespace kz
