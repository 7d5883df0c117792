/*
 * Checks that KZ_TRY yields the value of a std::expected or returns its error from the enclosing
 * function.
 */
#include "common/try.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

std::expected<int, std::string> parse_pair(const char* s) {
    int tens = KZ_TRY(parse_digit(s[0]));
    // Not reached when the first character fails, so an empty string is not read past its
    // terminator.
    int ones = KZ_TRY(parse_digit(s[1]));
    return tens * 10 + ones;
}

TEST(Try, YieldsTheValueOrReturnsTheFirstError) {
    EXPECT_EQ(parse_pair("42").value(), 42);
    auto bad = parse_pair("4x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: x");
}

}  // namespace
