/*
 * Checks the decisions taken at launch, before any window exists: which arguments go on to the
 * core, which stream hears a message, which open requests merely repeat the launch, and whether a
 * display is there for Qt. The pure functions are driven by tables of cases, and the echo filter
 * by a clock that the test moves by hand. Two further tests start the real executable and compare
 * its exit code and streams. A table's text names the failing case through SCOPED_TRACE, and a
 * failed expectation lets the later cases run, while a failed assertion ends the test.
 */
#include "shell/launch_preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "patience.h"

namespace kz::shell::launch {
namespace {

// The folder flag removes itself and the element after it, whatever that is: {"vorla",
// "--kz-door-shot", "--version"} leaves only "vorla", so the version is not printed. Without a
// following element it removes just itself. The session argument is matched at the start of an
// element, which is why "x-psn_1" stays. Element 0 is the program name and is not examined even if
// it looks like a flag.
TEST(LaunchArgs, DropsTheShellsOwnFlagsBeforeTheCoreParses) {
    const struct {
        const char* what;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {"door shot takes its folder", {"vorla", "--kz-door-shot", "/tmp/x", "--help"}, {"vorla", "--help"}},
        {"door shot last", {"vorla", "a.jpg", "--kz-door-shot"}, {"vorla", "a.jpg"}},
        {"the value goes even when it is a flag", {"vorla", "--kz-door-shot", "--version"}, {"vorla"}},
        {"smoke flag", {"vorla", "--kz-f-smoke", "b"}, {"vorla", "b"}},
        {"session argument", {"vorla", "-psn_0_1234", "c"}, {"vorla", "c"}},
        {"psn inside an argument stays", {"vorla", "x-psn_1"}, {"vorla", "x-psn_1"}},
        {"element 0 always passes", {"--kz-f-smoke", "--kz-door-shot", "d"}, {"--kz-f-smoke"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(filter_args(c.in), c.out);
    }
}

// The build id goes in brackets after the version and is left out when empty, so no "()" appears.
// With both texts empty the answer is "dev" rather than an empty string.
TEST(LaunchArgs, VersionCarriesTheBuildIdWhenThereIsOne) {
    EXPECT_EQ(version_string("0.1.0", ""), "0.1.0");
    EXPECT_EQ(version_string("0.1.0", "abc123"), "0.1.0 (abc123)");
    EXPECT_EQ(version_string("", ""), "dev");
}

// A terminal on either stream is enough for Attached, whatever kind stdout has. Without one the
// kind decides: a pipe or a regular file has a reader, while a character device can then only be
// something like the null device and counts as Detached.
TEST(LaunchSink, NobodySeesTheNullDeviceOrASocket) {
    const struct {
        const char* what;
        bool out_tty, err_tty;
        // The file type bits of stdout, in the S_IF values of stat; nullopt stands for a stdout
        // that is closed and so has no type.
        std::optional<unsigned> kind;
        Sink sink;
    } cases[] = {
        {"terminal on stdout", true, false, S_IFCHR, Sink::Attached},
        {"terminal on stderr only", false, true, S_IFCHR, Sink::Attached},
        {"pipe", false, false, S_IFIFO, Sink::Attached},
        {"file", false, false, S_IFREG, Sink::Attached},
        {"null device", false, false, S_IFCHR, Sink::Detached},
        {"socket", false, false, S_IFSOCK, Sink::Detached},
        {"closed stdout", false, false, std::nullopt, Sink::Detached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sink_for(c.out_tty, c.err_tty, c.kind), c.sink);
    }
}

// A line feed is added only where the text lacks one, so "done\n" does not gain a second. An empty
// message still becomes one line feed.
TEST(LaunchSink, MessageEndsWithOneLineFeed) {
    EXPECT_EQ(finish_message("usage"), "usage\n");
    EXPECT_EQ(finish_message("done\n"), "done\n");
    EXPECT_EQ(finish_message(""), "\n");
}

// A clock that moves only when the test changes now. The function from fn() captures this object's
// address, so the clock must outlive the filter and stay where it is; the tests declare it first
// for that reason.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    LaunchEchoFilter::Clock fn() {
        return [this] { return now; };
    }
};

TEST(LaunchEcho, EachLaunchPathSuppressesOneRequestWithinTenSeconds) {
    ManualClock clock;
    LaunchEchoFilter filter(clock.fn());
    const std::vector<std::string> launched = {"/p/a.jpg", "/p/sub/../b.jpg"};
    filter.record_argv_paths(launched);

    clock.now += std::chrono::seconds(100);  // the window starts at the first filtering call
    EXPECT_EQ(filter.filter({"/p/a.jpg", "/p/c.jpg"}), (std::vector<std::string>{"/p/c.jpg"}));
    clock.now += std::chrono::seconds(5);
    EXPECT_EQ(filter.filter({"/p/a.jpg"}), (std::vector<std::string>{"/p/a.jpg"})) << "a already left the set";
    clock.now += std::chrono::seconds(5);
    // 5 + 5 = 10 s after the first call. The path b.jpg was recorded and never used up, so it
    // passes only because the window has closed: exactly 10 s already lies outside.
    EXPECT_EQ(filter.filter({"/p/b.jpg"}), (std::vector<std::string>{"/p/b.jpg"})) << "10 s after the first call";
}

// "/p/sub/../b.jpg" and "/p/./b.jpg" both reduce to "/p/b.jpg", so the first request is swallowed.
// The clock stands still, so the second one passes because the entry is spent, not because time
// ran out.
TEST(LaunchEcho, StandardizedPathsMatchParentSteps) {
    ManualClock clock;
    LaunchEchoFilter filter(clock.fn());
    const std::vector<std::string> launched = {"/p/sub/../b.jpg"};
    filter.record_argv_paths(launched);
    EXPECT_TRUE(filter.filter({"/p/./b.jpg"}).empty());
    EXPECT_EQ(filter.filter({"/p/b.jpg"}).size(), 1u);
}

TEST(LaunchEcho, WithoutLaunchPathsEverythingPasses) {
    LaunchEchoFilter filter;
    EXPECT_EQ(filter.filter({"/x", "/y"}).size(), 2u);
}

// The real executable: help, version and errors answer on the terminal streams and exit without
// starting Qt (no display is needed, and none would be found in time).
TEST(LaunchPreflight, TheCommandAnswersWithoutAWindow) {
    const struct {
        const char* what;
        QStringList args;
        int exit_code;
        // Chooses the stream that must carry the text; the other must stay empty, so that
        // redirected output never mixes with errors in these cases.
        bool on_stderr;
        const char* contains;
    } cases[] = {
        {"help", {"--help"}, 0, false, "vorla"},
        {"version", {"--version"}, 0, false, KZ_VERSION_TEXT},
        {"unknown option", {"--no-such-option"}, 2, true, "no-such-option"},
        {"missing path", {"/no/such/file.jpg"}, 2, true, "no such file or folder"},
        {"dev flag value is not a path", {"--kz-door-shot", "/no/such", "--version"}, 0, false, KZ_VERSION_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess vorla;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "minimal-that-does-not-exist");  // any window would fail loudly
        vorla.setProcessEnvironment(env);
        vorla.start(KZ_VORLA, c.args);
        // Exit code and output are read only after the process has ended. An assertion is used
        // because, after a timeout, the checks below would describe a process still running.
        ASSERT_TRUE(vorla.waitForFinished(kPatienceMs));
        EXPECT_EQ(vorla.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vorla.exitCode(), c.exit_code);
        const QByteArray out = vorla.readAllStandardOutput();
        const QByteArray err = vorla.readAllStandardError();
        const QByteArray& text = c.on_stderr ? err : out;
        EXPECT_TRUE(text.contains(c.contains)) << text.toStdString();
        EXPECT_TRUE(text.endsWith('\n'));
        EXPECT_TRUE((c.on_stderr ? out : err).isEmpty());
    }
}

// A platform asked for by name decides before the session type does: "minimal" passes in an x11
// session with no server. With no platform named, X is enough anywhere, while a Wayland socket
// counts only in a Wayland session. Text after a colon is an argument of the platform, and a
// semicolon separates alternatives, one of which must be usable.
TEST(LaunchDisplay, QtStartsOnlyWhereAWindowCanOpen) {
    const struct {
        const char* what;
        const char* platform;
        const char* session;
        bool x;
        bool wayland;
        bool available;
    } cases[] = {
        {"nothing at all", "", "", false, false, false},
        {"an X server", "", "", true, false, true},
        {"a Wayland socket alone is not tried outside a Wayland session", "", "", false, true, false},
        {"a Wayland session tries Wayland first", "", "wayland", false, true, true},
        {"a Wayland session falls back to X", "", "wayland", true, false, true},
        {"xcb asked for, no server", "xcb", "", false, true, false},
        {"wayland asked for, with arguments", "wayland:nodecorations", "", false, true, true},
        {"a list tries each", "wayland;xcb", "", true, false, true},
        {"offscreen needs no server", "offscreen", "", false, false, true},
        {"minimal needs no server", "minimal", "x11", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(display_available(c.platform, c.session, c.x, c.wayland), c.available);
    }
}

// The real executable where no display exists (no DISPLAY, no Wayland, no platform asked for): a
// failed launch exits with its code, and a launch that would open a window says why it cannot,
// rather than aborting inside Qt.
TEST(LaunchPreflight, WithoutADisplayTheLaunchEndsWithItsCode) {
    // Holds both the picture and the child's config folder, and is deleted when the test returns,
    // after the last child has finished.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.path() + "/a.jpg";
    {
        // An empty file will do: it only has to exist, so that the launch gets past the
        // missing-path error and comes to the question of a display. The inner scope closes it
        // before a child starts.
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        const char* what;
        QStringList args;
        bool stdout_to_null;  // as a desktop launcher starts it: nobody sees the streams
        int exit_code;
        const char* on_stderr;
    } cases[] = {
        {"missing path, nobody watching", {"/no/such/file.jpg"}, true, 2, "no such file or folder"},
        {"missing path on a pipe", {"/no/such/file.jpg"}, false, 2, "no such file or folder"},
        {"a picture to show", {picture}, true, kNoDisplayExitCode, "cannot open a window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess vorla;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's copy of the environment loses these. One left over from the desktop
        // that runs the tests could give the child a display and make the last case open a window.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) env.remove(name);
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        vorla.setProcessEnvironment(env);
        // Only stdout goes to the null device. Stderr remains a pipe to the test, which is how the
        // message can be checked even where stdout has no reader.
        if (c.stdout_to_null) vorla.setStandardOutputFile(QProcess::nullDevice());
        vorla.start(KZ_VORLA, c.args);
        ASSERT_TRUE(vorla.waitForFinished(kPatienceMs));
        const QByteArray err = vorla.readAllStandardError();
        EXPECT_EQ(vorla.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(vorla.exitCode(), c.exit_code) << err.toStdString();
        EXPECT_TRUE(err.contains(c.on_stderr)) << err.toStdString();
    }
}

}  // namespace
}  // namespace kz::shell::launch
