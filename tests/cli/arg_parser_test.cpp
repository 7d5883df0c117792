// The parser on a command of its own, for what the viewer's command does not exercise.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/arg_parser.h"
#include "cli/styled_text.h"
#include "cli/unicode_text.h"

namespace kz::cli {
namespace {

// An empty table shared by both commands below. The specs keep its address, so it sits at
// namespace scope, where it outlives them.
constexpr StyleTable kNoStyles{};

TEST(ArgParser, WrapsHelpWithinANarrowWidth) {
    static constexpr ArgSpec args[] = {
        {.id = "long_option_name",
         .long_name = "a-very-long-option-name-that-leaves-little-room",
         .kind = ArgKind::Value,
         .value_name = "VALUE",
         .help = "Help text long enough to need several lines, with an unbreakable "
                 "wordthatislongerthanthewholelinecanhold in the middle"},
        {.id = "flag", .short_name = 'x', .long_name = "x", .help = "Short"},
    };
    const CommandSpec command{
        .name = "tool", .about = "Tool — does things", .args = args, .styles = &kNoStyles, .max_width = 40};
    // The unbreakable word is 39 columns wide, so it fits in 40 only with an indent of at most one
    // column. With a deeper indent the renderer has to split it.
    const std::string help = render_help(command);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // With its dashes this name takes 49 columns, more than the whole width. The skip covers
        // the line that holds the name, while the wrapped help text on other lines is still held
        // to 40.
        if (line.find("--a-very-long") != std::string::npos) continue;  // a name is never cut
        EXPECT_LE(display_width(line), 40u);
    }
    EXPECT_NE(help.find("Usage: tool [OPTIONS]\n"), std::string::npos) << help;
    EXPECT_EQ(help.find("Arguments:"), std::string::npos) << help;
    EXPECT_EQ(help.find("--version"), std::string::npos) << help;  // no version, no version option
}

TEST(ArgParser, WithoutAPositionalRowAFreeArgumentIsUnknown) {
    static constexpr ArgSpec args[] = {{.id = "flag", .long_name = "flag"}};
    const CommandSpec command{.name = "tool", .args = args, .styles = &kNoStyles};
    const std::vector<std::string> input = {"stray"};
    auto matches = parse_args(command, input);
    ASSERT_FALSE(matches);
    EXPECT_EQ(matches.error().kind, ParseErrorKind::UnknownArgument);
    // The command sets no version, so -V must fail like an undeclared option instead of asking for
    // a version text.
    const std::vector<std::string> version = {"-V"};
    EXPECT_EQ(parse_args(command, version).error().kind, ParseErrorKind::UnknownArgument);
}

}  // namespace
}  // namespace kz::cli
