/*
 * Turns argument lists into a Cli and checks its raw fields, before to_overrides gives them their
 * final meaning. Good input goes through parse_ok, which puts a program path in front and returns
 * an empty Cli once it has recorded a failure. Bad input goes to parse_from directly, so that the
 * error's kind and exit code can be compared. Values are expected as typed at this stage:
 * durations are converted to seconds but not limited, and --start-at keeps its blanks.
 */
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli_test_support.h"

namespace kz::cli {
namespace {

using testing::argv;
using testing::parse_ok;

TEST(CliParse, NoArgumentsLeavesEveryFieldEmpty) {
    const Cli cli = parse_ok({});
    EXPECT_TRUE(cli.paths.empty());
    EXPECT_FALSE(cli.windowed || cli.fullscreen || cli.recursive || cli.no_recursive || cli.info || cli.no_info ||
                 cli.details || cli.folders || cli.shuffle || cli.reverse || cli.mute || cli.new_window || cli.metrics);
    // These fields are tested for presence, so even an empty value stored in one of them would
    // fail here.
    EXPECT_FALSE(cli.slideshow || cli.scale || cli.theme || cli.start_at || cli.kz_open);
    // Element 0 alone, or even nothing at all, parses the same.
    EXPECT_TRUE(parse_from(std::vector<std::string>{}, "1.0"));
}

TEST(CliParse, EveryOptionFillsItsField) {
    // Paths stand at both ends, and "b" directly follows a flag, which shows that a flag does not
    // swallow the next word. --scale takes its value from the next argument and --theme takes it
    // after an equals sign, so both forms are covered.
    const Cli cli =
        parse_ok({"a.jpg",     "-w",           "-r",        "--info",   "--details",    "--folders", "--slideshow=2",
                  "--shuffle", "--reverse",    "--scale",   "original", "--theme=dark", "--mute",    "--start-at",
                  "x",         "--new-window", "--kz-open", "k",        "--metrics",    "b"});
    EXPECT_EQ(cli.paths, (std::vector<std::filesystem::path>{"a.jpg", "b"}));
    EXPECT_TRUE(cli.windowed && cli.recursive && cli.info && cli.details && cli.folders && cli.shuffle && cli.reverse &&
                cli.mute && cli.new_window && cli.metrics);
    // The opposite flags are left out of the input because a later one would clear its partner.
    // Here they must simply stay unset.
    EXPECT_FALSE(cli.fullscreen || cli.no_recursive || cli.no_info);
    EXPECT_EQ(cli.slideshow, SlideshowRequest{2.0});
    EXPECT_EQ(cli.scale, ScaleArg::Original);
    EXPECT_EQ(cli.theme, ThemeArg::Dark);
    EXPECT_EQ(cli.start_at, "x");
    EXPECT_EQ(cli.kz_open, std::filesystem::path("k"));
}

// The later flag also clears the earlier one, so both are never set together. That is why "-w -f
// -w" is accepted although "-w -w" is a repeated argument: the -f in between has already cancelled
// the first -w.
TEST(CliParse, TheLaterFlagOfAPairWins) {
    const struct {
        std::initializer_list<std::string> args;
        bool windowed, fullscreen;
    } cases[] = {
        {{"-f", "-w"}, true, false},
        {{"-w", "-f"}, false, true},
        {{"-w", "-f", "-w"}, true, false},
        {{"--fullscreen", "--windowed", "--fullscreen"}, false, true},
        {{"-wf"}, false, true},  // a cluster of short flags reads left to right
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args)));
        const Cli cli = parse_ok(c.args);
        EXPECT_EQ(cli.windowed, c.windowed);
        EXPECT_EQ(cli.fullscreen, c.fullscreen);
    }
    // The two pairs run in opposite directions, negative last and then positive last, so a parser
    // that favoured one side instead of the order would fail.
    const Cli recursion = parse_ok({"-r", "--no-recursive", "--no-info", "--info"});
    EXPECT_FALSE(recursion.recursive);
    EXPECT_TRUE(recursion.no_recursive);
    EXPECT_TRUE(recursion.info);
    EXPECT_FALSE(recursion.no_info);
}

TEST(CliParse, SlideshowTakesAValueOnlyAfterAnEqualsSign) {
    const Cli bare = parse_ok({"--slideshow"});
    // An empty request means a slideshow without an interval, which differs from the field being
    // absent when the option is not given.
    EXPECT_EQ(bare.slideshow, SlideshowRequest{});
    // The "5" must end up as a path. If the option took it as a value, a file named after a bare
    // --slideshow would be lost.
    const Cli separate = parse_ok({"--slideshow", "5"});
    EXPECT_EQ(separate.slideshow, SlideshowRequest{});
    EXPECT_EQ(separate.paths, std::vector<std::filesystem::path>{"5"});
    // The unit letter counts in either case, and minutes are multiplied out: 0.5 * 60 = 30.
    EXPECT_EQ(parse_ok({"--slideshow=3S"}).slideshow, SlideshowRequest{3.0});
    EXPECT_EQ(parse_ok({"--slideshow=0.5m"}).slideshow, SlideshowRequest{30.0});
    EXPECT_EQ(parse_ok({"--slideshow=2M"}).slideshow, SlideshowRequest{120.0});  // clamped only later
}

TEST(CliParse, ValuesAndPositionalsKeepTheirShape) {
    // The option takes exactly one argument, so the second path is an ordinary positional.
    const Cli open = parse_ok({"--kz-open", "/x", "/y"});
    EXPECT_EQ(open.kz_open, std::filesystem::path("/x"));
    EXPECT_EQ(open.paths, std::vector<std::filesystem::path>{"/y"});
    // "-" alone and everything after "--" are paths; values may be attached or empty.
    const Cli rest = parse_ok({"-", "--", "-w", "--scale"});
    // The first "--" is dropped and ends option parsing. Without that rule, the last argument
    // would be an option with its value missing.
    EXPECT_EQ(rest.paths, (std::vector<std::filesystem::path>{"-", "-w", "--scale"}));
    EXPECT_FALSE(rest.windowed);
    // Attached with an equals sign, a value may begin with a dash. Blanks are kept here and
    // trimmed only in to_overrides, and an empty argument is a present value, unlike a missing
    // one.
    EXPECT_EQ(parse_ok({"--start-at=-3"}).start_at, "-3");
    EXPECT_EQ(parse_ok({"--start-at", " 12 "}).start_at, " 12 ");
    EXPECT_EQ(parse_ok({"--start-at", ""}).start_at, "");
    EXPECT_EQ(parse_ok({"--scale", "fill"}).scale, ScaleArg::Fill);
    EXPECT_EQ(parse_ok({"--theme", "system"}).theme, ThemeArg::System);
    // Paths are bytes: one that is not UTF-8 reaches the caller unchanged.
    EXPECT_EQ(parse_ok({"caf\xe9.jpg"}).paths, std::vector<std::filesystem::path>{"caf\xe9.jpg"});
}

TEST(CliParse, UsageErrorsComeBackWithTheirKind) {
    // Order matters where two conditions meet: "-V --bogus" answers the version request, but
    // "--bogus --help" reports the unknown argument. An option is not taken as another's value, so
    // "--theme --mute" lacks one, whereas "--slideshow=" has a value that is empty and therefore
    // invalid.
    const struct {
        std::initializer_list<std::string> args;
        ParseErrorKind kind;
    } cases[] = {
        {{"-w", "-w"}, ParseErrorKind::RepeatedArgument},
        {{"-ww"}, ParseErrorKind::RepeatedArgument},
        {{"--scale", "fit", "--scale", "fill"}, ParseErrorKind::RepeatedArgument},
        {{"--slideshow", "--slideshow=2"}, ParseErrorKind::RepeatedArgument},
        {{"--mute", "--mute"}, ParseErrorKind::RepeatedArgument},
        {{"--scale", "Fit"}, ParseErrorKind::InvalidValue},
        {{"--theme", "auto"}, ParseErrorKind::InvalidValue},
        {{"--slideshow=abc"}, ParseErrorKind::InvalidValue},
        {{"--slideshow="}, ParseErrorKind::InvalidValue},
        {{"--slideshow=5 m"}, ParseErrorKind::InvalidValue},
        {{"--scale"}, ParseErrorKind::MissingValue},
        {{"--theme", "--mute"}, ParseErrorKind::MissingValue},
        {{"--start-at"}, ParseErrorKind::MissingValue},
        {{"--kz-open"}, ParseErrorKind::MissingValue},
        {{"--mute=yes"}, ParseErrorKind::UnexpectedValue},
        {{"-w=1"}, ParseErrorKind::UnexpectedValue},
        {{"--bogus"}, ParseErrorKind::UnknownArgument},
        {{"-x"}, ParseErrorKind::UnknownArgument},
        {{"--win"}, ParseErrorKind::UnknownArgument},  // no abbreviations
        {{"--Windowed"}, ParseErrorKind::UnknownArgument},
        {{"---windowed"}, ParseErrorKind::UnknownArgument},
        {{"--reverse", "--help"}, ParseErrorKind::DisplayHelp},
        {{"-wh"}, ParseErrorKind::DisplayHelp},
        {{"-V", "--bogus"}, ParseErrorKind::DisplayVersion},  // the first answer stops the parse
        {{"--bogus", "--help"}, ParseErrorKind::UnknownArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.args)));
        auto cli = parse_from(argv(c.args), "1.0");
        ASSERT_FALSE(cli);
        EXPECT_EQ(cli.error().kind, c.kind);
        // Help and version travel as errors too, but they are requests and exit with 0. Real usage
        // errors exit with 2.
        EXPECT_EQ(cli.error().exit_code(), cli.error().is_request() ? 0 : 2);
    }
}

}  // namespace
}  // namespace kz::cli
