#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kz {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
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

}  // namespace
}  // namespace kz
