// Help, version and error texts against golden files in tests/data/cli (plain and styled).
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "cli/preflight.h"
#include "cli/styled_text.h"
#include "cli/unicode_text.h"
#include "cli_test_support.h"

namespace kz::cli {
namespace {

using testing::argv;
using testing::expect_golden;

// This string appears in the version output, so changing it means rewriting version.txt as well.
constexpr const char* kVersion = "2.4.1 (1187)";

// Help and version texts are also returned through the error, so one helper serves them all. If
// parsing succeeds, the fixed sentence takes the place of the text and shows up as a mismatch in
// the comparisons.
std::string error_text(std::initializer_list<std::string> args) {
    auto cli = parse_from(argv(args), kVersion);
    if (cli) return "parsed without an error";
    return std::move(cli.error().text);
}

TEST(HelpText, MatchesTheGoldenFilesWithAndWithoutStyles) {
    const std::string styled = error_text({"--help"});
    expect_golden("help_styled.txt", styled);
    // The plain file is checked against the styled text with its escapes removed, so the two
    // golden files must agree on every visible character.
    expect_golden("help.txt", strip_escapes(styled));
    EXPECT_EQ(error_text({"-h"}), styled);  // short and long help are the same text
}

TEST(HelpText, StaysWithinOneHundredColumnsAndHidesHiddenOptions) {
    const std::string help = strip_escapes(error_text({"--help"}));
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_LE(display_width(line), 100u);
        // An empty line passes: find_last_not_of gives npos, and adding 1 wraps it to 0, the
        // line's size. A line of four blanks gives 0 against 4 and fails.
        EXPECT_EQ(line.find_last_not_of(' ') + 1, line.size()) << "trailing blanks";
    }
    // The options named here still parse, they are just not listed. The last entry is a phrase,
    // not an option: the help must not contain that wording either.
    for (const char* hidden : {"--new-window", "--kz-open", "--metrics", "possible values"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

TEST(HelpText, NamesTheCommandVorlaWhateverTheProgramWasStartedAs) {
    // Built by hand because argv() would put its own program path in front. The unknown option is
    // there to obtain an error text with a usage line.
    const std::vector<std::string> args = {"/opt/Vorla Viewer/bin/Vorla Viewer", "--bogus"};
    auto cli = parse_from(args, kVersion);
    ASSERT_FALSE(cli);
    const std::string text = strip_escapes(cli.error().text);
    EXPECT_NE(text.find("Usage: vorla [OPTIONS] [PATH]..."), std::string::npos) << text;
    EXPECT_EQ(text.find("Vorla Viewer"), std::string::npos) << text;
}

TEST(VersionText, IsTheDisplayNameAndTheVersion) {
    expect_golden("version.txt", error_text({"--version"}));
    // The version text uses the display name, while usage lines use the command name "vorla".
    EXPECT_EQ(error_text({"-V"}), std::string("Vorla Viewer ") + kVersion + "\n");
}

TEST(ErrorText, EachUsageErrorMatchesItsGoldenFile) {
    // Each row provokes one error. In "-wx" the w is valid and the x is not, and "--fulscreen" is
    // one letter short of a real option. "-3" as a separate argument is refused, though
    // "--start-at=-3" parses.
    const struct {
        const char* golden;
        std::initializer_list<std::string> args;
    } cases[] = {
        {"error_unknown_argument.txt", {"--bogus"}},
        {"error_similar_argument.txt", {"--fulscreen"}},
        {"error_unknown_short.txt", {"-wx"}},
        {"error_repeated_flag.txt", {"-w", "-w"}},
        {"error_repeated_option.txt", {"--scale", "fit", "--scale", "fill"}},
        {"error_invalid_choice.txt", {"--scale", "Fit"}},
        {"error_invalid_theme.txt", {"--theme", "auto"}},
        {"error_missing_value.txt", {"--theme"}},
        {"error_value_looks_like_option.txt", {"--start-at", "-3"}},
        {"error_not_a_duration.txt", {"--slideshow=abc"}},
        {"error_empty_duration.txt", {"--slideshow="}},
        {"error_unexpected_value.txt", {"--windowed=yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        // A missing golden file ends only the helper, not this loop, so the remaining cases still
        // run.
        expect_golden(c.golden, strip_escapes(error_text(c.args)));
    }
    // One styled error shows the roles: error label, invalid value, literal, valid values.
    expect_golden("error_invalid_choice_styled.txt", error_text({"--scale", "Fit"}));
}

TEST(ErrorText, ShowsBytesThatAreNotUtf8AsReplacementCharacters) {
    // Neither byte can occur in UTF-8. Each becomes one U+FFFD, written EF BF BD, so two bad bytes
    // give two marks.
    const std::string text = strip_escapes(error_text({"--\xff\xfe"}));
    EXPECT_NE(text.find("'--\xEF\xBF\xBD\xEF\xBF\xBD'"), std::string::npos) << text;
}

TEST(ErrorText, MissingPathMatchesItsGoldenFile) {
    // The parser accepts a path without looking for it, so this error comes from the preflight
    // step. The test relies on the path not existing on the machine.
    const LaunchPreflight result = cli_preflight(argv({"/nonexistent/vorla-test/a.jpg"}), kVersion, true, true);
    expect_golden("error_missing_path.txt", result.text);
}

}  // namespace
}  // namespace kz::cli
