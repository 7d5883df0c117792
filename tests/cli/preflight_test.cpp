/*
 * Runs cli_preflight on argument lists and checks the LaunchPreflight it returns: whether to
 * proceed, and otherwise the text, the stream and the exit code. The two flags after the version
 * say whether standard output and standard error are terminals, in that order, and styling follows
 * the flag of the stream the text goes to. The path tests run against a real temporary folder,
 * because the answer depends on what the file system can reach.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/preflight.h"
#include "cli_test_support.h"

namespace kz::cli {
namespace {

namespace fs = std::filesystem;
using testing::argv;

constexpr const char* kMissingPrefix = "Vorla Viewer: no such file or folder: ";

// 0x1b is the ESC byte that opens a terminal style sequence, so one search tells styled text from
// plain.
bool has_escape(const std::string& text) { return text.find('\x1b') != std::string::npos; }

// A folder with one image, one dangling symbolic link and one link to the image.
class PreflightPaths : public ::testing::Test {
protected:
    // mkdtemp overwrites the X's in pattern with a unique name, so it needs a writable buffer and
    // dir_ can be set only after the call.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorla-preflight-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "a.jpg") << "x";
        // A symbolic link may be made without its target, so dangling.jpg exists as a folder entry
        // while following it fails.
        fs::create_symlink(dir_ / "gone.jpg", dir_ / "dangling.jpg");
        fs::create_symlink(dir_ / "a.jpg", dir_ / "link.jpg");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST(Preflight, ProceedsWithNoArguments) {
    const LaunchPreflight result = cli_preflight(argv({}), "1.0", true, true);
    EXPECT_TRUE(result.proceed);
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(result.use_stderr);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(cli_preflight({}, "1.0", false, false).proceed);  // not even a program path
}

TEST(Preflight, AnswersHelpAndVersionOnStandardOutput) {
    for (const char* request : {"-h", "--help", "-V", "--version"}) {
        SCOPED_TRACE(request);
        const LaunchPreflight result = cli_preflight(argv({request}), "3.1", false, true);
        EXPECT_FALSE(result.proceed);
        EXPECT_FALSE(result.use_stderr);
        EXPECT_EQ(result.exit_code, 0);
        // Standard output is not a terminal here, so no styles even though standard error is one.
        EXPECT_FALSE(has_escape(result.text));
        EXPECT_FALSE(result.text.empty());
    }
    EXPECT_EQ(cli_preflight(argv({"-V"}), "3.1", false, false).text, "Vorla Viewer 3.1\n");
    EXPECT_TRUE(has_escape(cli_preflight(argv({"--help"}), "3.1", true, false).text));
}

TEST(Preflight, ReportsUsageErrorsOnStandardErrorStyledOnlyForATerminal) {
    // The terminal flags are crossed on purpose: standard output is a terminal here, yet the error
    // goes to standard error, which is not, so no escapes may appear. The styled case below swaps
    // them.
    const LaunchPreflight plain = cli_preflight(argv({"--bogus"}), "1.0", true, false);
    EXPECT_FALSE(plain.proceed);
    EXPECT_TRUE(plain.use_stderr);
    EXPECT_EQ(plain.exit_code, 2);
    EXPECT_FALSE(has_escape(plain.text));
    EXPECT_TRUE(plain.text.starts_with("error: unexpected argument '--bogus' found")) << plain.text;

    const LaunchPreflight styled = cli_preflight(argv({"--bogus"}), "1.0", false, true);
    EXPECT_TRUE(has_escape(styled.text));
    EXPECT_EQ(styled.exit_code, 2);
    // A usage error wins over a missing path: paths are checked only after a clean parse.
    EXPECT_EQ(cli_preflight(argv({"/nonexistent/x", "-w", "-w"}), "1.0", false, false).text.find(kMissingPrefix),
              std::string::npos);
}

TEST_F(PreflightPaths, ProceedsWhenEveryPathCanBeReached) {
    // A link is followed to its image, a folder counts as reachable, and naming a.jpg both as a
    // positional path and through --kz-open is no error.
    const LaunchPreflight result = cli_preflight(
        argv({path("a.jpg"), path("link.jpg"), dir_.string(), "--kz-open", path("a.jpg")}), "1.0", false, false);
    EXPECT_TRUE(result.proceed) << result.text;
}

TEST_F(PreflightPaths, NamesTheFirstPathThatCannotBeReached) {
    // Each case gives the arguments after the program name and the one path the message must name.
    // In the NUL case the byte is added as std::string(1, '\0'), since a literal turned into a
    // string would end there. As a.jpg exists, a path cut at the NUL would be found and the launch
    // would go ahead.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {"second of two is missing", {path("a.jpg"), path("b.jpg")}, path("b.jpg")},
        {"both missing: only the first", {path("b.jpg"), path("c.jpg")}, path("b.jpg")},
        {"a link pointing nowhere", {path("dangling.jpg")}, path("dangling.jpg")},
        {"a file used as a folder", {path("a.jpg") + "/inner"}, path("a.jpg") + "/inner"},
        {"an empty path", {""}, ""},
        {"kz-open is checked after the positional paths", {"--kz-open", path("k.jpg"), path("b.jpg")}, path("b.jpg")},
        {"a missing kz-open path is refused too", {"--kz-open", path("k.jpg"), path("a.jpg")}, path("k.jpg")},
        {"a NUL byte is not cut short",
         {path("a.jpg") + std::string(1, '\0') + "x"},
         path("a.jpg") + std::string(1, '\0') + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first element stands for the program path, so the case's own arguments start at
        // index 1.
        std::vector<std::string> args{"vorla"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const LaunchPreflight result = cli_preflight(args, "1.0", true, true);
        EXPECT_FALSE(result.proceed);
        EXPECT_TRUE(result.use_stderr);
        EXPECT_EQ(result.exit_code, 2);
        // Comparing whole strings also proves that a second missing path goes unmentioned and that
        // no styling is added, although standard error is a terminal here.
        EXPECT_EQ(result.text, kMissingPrefix + c.named);
    }
}

TEST_F(PreflightPaths, ShowsAPathThatIsNotUtf8WithReplacementCharacters) {
    // 0xE9 opens a three-byte sequence in UTF-8, but a dot follows, so it is invalid. That single
    // byte becomes one U+FFFD, written below as EF BF BD.
    const LaunchPreflight result = cli_preflight(argv({path("caf\xe9.jpg")}), "1.0", false, false);
    EXPECT_EQ(result.text, kMissingPrefix + path("caf\xEF\xBF\xBD.jpg"));
}

}  // namespace
}  // namespace kz::cli
