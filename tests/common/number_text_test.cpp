/*
 * Checks the exact text that fixed_text and size_text produce for numbers and byte sizes,
 * including rounding ties, padding, non-finite values and the largest inputs. The last test
 * repeats a few under a comma locale.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace kz {
namespace {

TEST(NumberText, FixedDecimalsRoundAsPrintfDoesAndPad) {
    struct Case {
        double value;
        int decimals;
        int width;
        const char* text;
    };
    // Exact ties go to the even digit: 2.25 gives 2.2, and 0.5 gives 0. 2.35 is no tie, as its
    // nearest double lies slightly above it, so it gives 2.4.
    const Case cases[] = {
        {5.0, 1, 0, "5.0"},       {2.25, 1, 0, "2.2"},          {2.35, 1, 0, "2.4"},
        {0.5, 0, 0, "0"},         {1.5, 0, 0, "2"},             {-0.04, 1, 0, "-0.0"},
        {1.5, 3, 7, "  1.500"},   {12345.678, 3, 7, "12345.678"}, {1e20, 0, 0, "100000000000000000000"},
        {0.001234, 5, 0, "0.00123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fixed_text(c.value, c.decimals, c.width), c.text);
    }
    EXPECT_EQ(fixed_text(std::numeric_limits<double>::quiet_NaN(), 2), "nan");
    EXPECT_EQ(fixed_text(-std::numeric_limits<double>::infinity(), 2, 6), "  -inf");
    // The largest double has 309 integer digits; sign, point and two decimals make 313.
    EXPECT_EQ(fixed_text(-std::numeric_limits<double>::max(), 2).size(), 313u);
}

TEST(NumberText, SizesInGigabytesFromATenthElseMegabytes) {
    EXPECT_EQ(size_text(5'000'000'000), "5.0 GB");
    EXPECT_EQ(size_text(100'000'000), "0.1 GB");
    // The unit is chosen before rounding, so this shows 100 MB rather than 0.1 GB.
    EXPECT_EQ(size_text(99'999'999), "100 MB");
    EXPECT_EQ(size_text(85'400'000), "85 MB");
    EXPECT_EQ(size_text(0), "0 MB");
    EXPECT_EQ(size_text(std::numeric_limits<std::uint64_t>::max()), "18446744073.7 GB");
}

// The shell sets the process locale from the environment; a comma locale must not leak in. (Where no
// such locale is installed this runs in "C" and shows less.)
TEST(NumberText, IgnoresTheProcessLocale) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_ALL, name)) break;
    EXPECT_EQ(size_text(5'000'000'000), "5.0 GB");
    EXPECT_EQ(fixed_text(1234.5, 2), "1234.50");
    // The locale belongs to the whole process, so later tests need it restored.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kz
