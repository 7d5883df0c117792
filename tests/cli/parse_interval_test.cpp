/*
 * Feeds duration texts to parse_interval and checks either the seconds it returns or the wording
 * of its error. One table holds accepted texts, the other refused ones, and the tables pin the
 * grammar between them: a decimal number, then optionally s or m in either case with nothing in
 * between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/cli.h"

namespace kz::cli {
namespace {

TEST(ParseInterval, ReadsSecondsAndMinutesWithAnyUnitCase) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {"5", 5},       {"3s", 3},
        {"3S", 3},      {"0.5m", 30},
        {"2M", 120},                             // not clamped here
        {" 5m ", 300},  {"\u00a0\u30005\t", 5},  // Unicode white space is trimmed too
        {".5", 0.5},    {"5.", 5},
        {"1e1s", 10},   {"+2", 2},
        {"-3", -3},     {"0", 0},
        {"inf", inf},   {"-Infinity", -inf},
        {"1e999", inf},  // overflow saturates rather than failing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto seconds = parse_interval(c.text);
        // This must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(seconds) << seconds.error();
        EXPECT_EQ(*seconds, c.seconds);
    }
    // NaN stays out of the table because it compares unequal even to itself, so EXPECT_EQ could
    // not pass.
    auto nan = parse_interval("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseInterval, RefusesAnythingButADecimalNumberQuotingTheTextAsTyped) {
    const char* refused[] = {
        "",  "abc", "5 m",  // no white space between number and unit
        "m", "s",   ".",   "1e", "0x10", "5ms", "1,5", "--3", "nan(1)", "5 s", "1_000", " ",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        auto seconds = parse_interval(text);
        ASSERT_FALSE(seconds);
        // The quoted text is the untrimmed input: for " " the message shows the blank between its
        // quotes.
        EXPECT_EQ(seconds.error(), "not a duration: '" + std::string(text) + "' (seconds, or a unit: 3s, 0.5m)");
    }
}

}  // namespace
}  // namespace kz::cli
