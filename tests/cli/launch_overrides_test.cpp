/*
 * Checks the step after parsing, where to_overrides turns the raw Cli into what the launch should
 * change. Intervals are limited, the --start-at text is sorted into index or name, flag pairs fold
 * into optional bools, and scale and theme become numeric codes. Whatever was not asked for must
 * stay empty. The last test reads the path list from the Cli itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/cli.h"
#include "cli_test_support.h"

namespace kz::cli {
namespace {

using testing::argv;

// After a parse error, parse_ok records the failure and returns an empty Cli, so the overrides
// compared afterwards are those of no options.
LaunchOverrides overrides_of(std::initializer_list<std::string> args) { return testing::parse_ok(args).to_overrides(); }

TEST(LaunchOverrides, NoOptionsAskForNothing) { EXPECT_EQ(overrides_of({}), LaunchOverrides{}); }

TEST(LaunchOverrides, SlideshowIntervalIsClampedToATenthToAMinute) {
    // Units are applied before the limits: 2m is 120 s and becomes 60, while 0.5m is 30 s and
    // stays. NaN compares false with both limits, and its expected result is the lower one.
    const struct {
        const char* arg;
        double seconds;
    } cases[] = {
        {"--slideshow=3S", 3},     {"--slideshow=0.5m", 30}, {"--slideshow=2M", 60},    {"--slideshow=2m", 60},
        {"--slideshow=0", 0.1},    {"--slideshow=90", 60},   {"--slideshow=nan", 0.1},  {"--slideshow=inf", 60},
        {"--slideshow=-inf", 0.1}, {"--slideshow=-3", 0.1},  {"--slideshow=0.05", 0.1}, {"--slideshow=60", 60},
        {"--slideshow=0.1", 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const LaunchOverrides o = overrides_of({c.arg});
        ASSERT_TRUE(o.slideshow);
        // Two levels are checked: the outer one says that a slideshow was asked for, the inner one
        // that an interval was named. The bare option below sets only the outer one.
        ASSERT_TRUE(o.slideshow->interval);
        EXPECT_EQ(*o.slideshow->interval, c.seconds);
    }
    const LaunchOverrides bare = overrides_of({"--slideshow"});
    ASSERT_TRUE(bare.slideshow);
    EXPECT_FALSE(bare.slideshow->interval);
}

TEST(LaunchOverrides, StartAtIsAnIndexOnlyForPlainDigits) {
    // Blanks around the text go first, including the wide U+3000 and the no-break U+00A0, then one
    // leading plus may precede the digits. The largest index is 2^64 - 1; one more does not wrap
    // or fail but becomes a name. Text of blanks alone gives an empty name, which is still a
    // request.
    const struct {
        const char* typed;
        StartAt expected;
    } cases[] = {
        {"12", StartAtIndex{12}},
        {"+12", StartAtIndex{12}},
        {" 12 ", StartAtIndex{12}},
        {"\u3000"
         "7\u00a0",
         StartAtIndex{7}},
        {"0", StartAtIndex{0}},
        {"18446744073709551615", StartAtIndex{18446744073709551615u}},
        {"18446744073709551616", StartAtName{"18446744073709551616"}},  // one past 64 bits
        {"-3", StartAtName{"-3"}},
        {"++4", StartAtName{"++4"}},
        {"+12a", StartAtName{"+12a"}},  // the "+" is kept in a name
        {"12a", StartAtName{"12a"}},
        {"+", StartAtName{"+"}},
        {"-", StartAtName{"-"}},
        {"   ", StartAtName{""}},
        {" Photo.JPG ", StartAtName{"Photo.JPG"}},
        {"\xd9\xa3", StartAtName{"\xd9\xa3"}},  // a non-ASCII digit is not a digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The value is attached with an equals sign because "-3" or "-" as a separate argument
        // could be read as something other than a value.
        EXPECT_EQ(overrides_of({"--start-at=" + std::string(c.typed)}).start_at, c.expected);
    }
}

TEST(LaunchOverrides, FlagPairsBecomeOptionalBools) {
    EXPECT_EQ(overrides_of({"-w"}).windowed, true);
    // False here means fullscreen was asked for, which is not the same as no choice at all.
    EXPECT_EQ(overrides_of({"-w", "-f"}).windowed, false);
    EXPECT_EQ(overrides_of({"-w", "-f", "-w"}).windowed, true);
    EXPECT_EQ(overrides_of({"-r"}).recursive, true);
    EXPECT_EQ(overrides_of({"--no-recursive"}).recursive, false);
    EXPECT_EQ(overrides_of({"--info"}).info, true);
    EXPECT_EQ(overrides_of({"--no-info"}).info, false);
    EXPECT_EQ(overrides_of({"--mute"}).mute, true);
    const LaunchOverrides none = overrides_of({"a"});
    // The optionals are tested for presence, so one that held false would fail too.
    EXPECT_FALSE(none.windowed || none.recursive || none.info || none.mute);
}

TEST(LaunchOverrides, ScaleAndThemeBecomeTheSettingsCodes) {
    // The codes are compared as plain numbers, so reordering the enum without keeping its mapping
    // fails here.
    EXPECT_EQ(overrides_of({"--scale", "fit"}).scale, 0);
    EXPECT_EQ(overrides_of({"--scale", "fill"}).scale, 1);
    EXPECT_EQ(overrides_of({"--scale", "original"}).scale, 2);
    // The theme's codes follow the appearance setting, not the order of the option's values.
    EXPECT_EQ(overrides_of({"--theme", "system"}).theme, 0);
    EXPECT_EQ(overrides_of({"--theme", "light"}).theme, 1);
    EXPECT_EQ(overrides_of({"--theme", "dark"}).theme, 2);
}

TEST(LaunchOverrides, PlainFlagsAreCopied) {
    const LaunchOverrides o =
        overrides_of({"--details", "--folders", "--shuffle", "--reverse", "--new-window", "--metrics"});
    EXPECT_TRUE(o.details && o.folders && o.shuffle && o.reverse && o.new_window && o.metrics);
}

TEST(LaunchPaths, PositionalPathsComeBeforeTheKzOpenPath) {
    auto cli = parse_from(argv({"--kz-open", "/k", "/a", "/b"}), "1.0");
    ASSERT_TRUE(cli);
    // The order goes by kind, not by position: "/k" is typed first but comes last.
    EXPECT_EQ(cli->launch_paths(), (std::vector<std::filesystem::path>{"/a", "/b", "/k"}));
}

}  // namespace
}  // namespace kz::cli
