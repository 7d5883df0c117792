// The terminal-command installer in a private home: what it finds at ~/.local/bin/vorla, the
// alerts it shows, and that it never loses what was there.
#include "shell/cli_tool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>

#include "patience.h"
#include "shell/dialogs.h"

namespace kz::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder as its home, so the real ~/.local/bin is not touched. Alerts
// are recorded and answered by the fixture instead of being shown.
class CliToolTest : public testing::Test {
protected:
    CliToolTest() : home_(dir_.path().toStdString()), bin_(home_ + "/.local/bin"), link_(bin_ + "/vorla") {}

    // Builds a tool whose alerts are answered on the spot with answer_, so fire() has run its
    // whole dialogue when it returns and alerts_ holds it in order. The callback captures the
    // fixture, so a tool must not outlive the test. The file operations in ops can be replaced to
    // make a single step fail.
    CliTool tool(std::string target = KZ_VORLA, CliFileOps ops = {}) {
        return CliTool(
            target, home_,
            [this](const CliAlert& a, std::function<void(int)> done) {
                alerts_.push_back(a);
                done(answer_);
            },
            std::move(ops));
    }
    // Reads the text of the link without following it, so a dangling link still gives its target.
    // Nothing there, or a plain file, gives nullopt through the error code instead of an
    // exception.
    std::optional<std::string> link_text() const {
        std::error_code ec;
        const fs::path p = fs::read_symlink(link_, ec);
        if (ec) return std::nullopt;
        return p.native();
    }
    // Sorted because a directory is listed in no fixed order. Hidden names are listed too, so a
    // leftover temporary link would show up. The folder must exist, or the iterator throws.
    std::vector<std::string> bin_entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(bin_)) out.push_back(e.path().filename().native());
        std::ranges::sort(out);
        return out;
    }

    // The order of these four members matters: each path is built from the one before it, and
    // members are initialised in the order of their declaration.
    QTemporaryDir dir_;
    std::string home_;
    std::string bin_;
    std::string link_;
    std::vector<CliAlert> alerts_;
    // Index into the alert's buttons, used for every alert until it is changed: 0 is the first
    // button, 1 the second.
    int answer_ = 0;
};

// Runs the dialogue once for each starting state and presses the first button. A relative link to
// the right program still counts as Elsewhere, and repairing it makes it Ours.
TEST_F(CliToolTest, WhatIsAtThePathDecidesTheDialogue) {
    const struct {
        const char* name;
        std::function<void(const std::string& bin, const std::string& link)> setup;
        CliStatusKind status;
        std::vector<std::string> buttons;
        std::size_t default_button;  // what Enter presses: never a change to a link that is not ours
        bool ours_after;             // the first button pressed
    } cases[] = {
        {"nothing", [](auto&, auto&) {}, CliStatusKind::Missing, {"Install", "Cancel"}, 0, true},
        {"our link",
         [](auto&, auto& l) { fs::create_symlink(KZ_VORLA, l); },
         CliStatusKind::Ours,
         {"Remove", "Cancel"},
         0,
         false},
        {"dangling",
         [](auto&, auto& l) { fs::create_symlink("/no/such/vorla", l); },
         CliStatusKind::Elsewhere,
         {"Repair", "Cancel"},
         1,
         true},
        {"relative to us",
         [](auto&, auto& l) { fs::create_symlink(fs::relative(KZ_VORLA, fs::path(l).parent_path()), l); },
         CliStatusKind::Elsewhere,
         {"Repair", "Cancel"},
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one home, so each starts from an emptied folder; otherwise the link left
        // by the previous row would decide the status.
        fs::remove_all(home_ + "/.local");
        fs::create_directories(bin_);
        c.setup(bin_, link_);
        alerts_.clear();
        CliTool t = tool();
        EXPECT_EQ(t.status().kind, c.status);
        answer_ = 0;
        t.fire();
        // The first alert is the question and the second reports the outcome. The assertion stops
        // the test before alerts_[1] is read from a shorter list.
        ASSERT_EQ(alerts_.size(), 2u);
        EXPECT_EQ(alerts_[0].buttons, c.buttons);
        EXPECT_EQ(alerts_[0].default_button, c.default_button);
        EXPECT_FALSE(alerts_[1].warning) << alerts_[1].informative;
        // For our own link the first button is Remove, so the path ends up Missing; the other rows
        // end up with our link.
        EXPECT_EQ(t.status().kind, c.ours_after ? CliStatusKind::Ours : CliStatusKind::Missing);
        EXPECT_EQ(bin_entries(), c.ours_after ? std::vector<std::string>{"vorla"} : std::vector<std::string>{})
            << "no temporary link is left behind";
    }
}

TEST_F(CliToolTest, SomethingThatIsNotALinkIsRefusedAndKept) {
    fs::create_directories(bin_);
    std::ofstream(link_) << "#!/bin/sh\necho mine\n";
    CliTool t = tool();
    EXPECT_EQ(t.status().kind, CliStatusKind::NotALink);
    t.fire();
    // One alert means that no question was asked: a plain file is refused outright.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].message, "Can't install the vorla command");
    EXPECT_TRUE(alerts_[0].warning);
    // Called directly, without the dialogue, both operations must refuse as well and leave the
    // file's bytes as they were.
    EXPECT_FALSE(t.install());
    EXPECT_FALSE(t.remove());
    std::ifstream in(link_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "#!/bin/sh\necho mine\n");
    EXPECT_EQ(bin_entries(), std::vector<std::string>{"vorla"});
}

TEST_F(CliToolTest, AForeignLinkStaysUntilRepairIsConfirmedAndAFailedRenameKeepsIt) {
    fs::create_directories(bin_);
    fs::create_symlink("/opt/other/vorla", link_);
    answer_ = 1;  // Cancel
    tool().fire();
    EXPECT_EQ(link_text(), "/opt/other/vorla");
    // Cancelling ends the dialogue after the question, with no second alert for an outcome.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].informative,
              "~/.local/bin/vorla points at\n/opt/other/vorla\nwhich isn't this copy of Vorla Viewer (moved or "
              "reinstalled?). Point it here instead?");

    answer_ = 0;
    alerts_.clear();
    // Just the rename is replaced, so the steps before it really run on disk. The failure then has
    // to leave the old link in place and clear away whatever those steps made.
    CliFileOps failing;
    failing.rename = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    tool(KZ_VORLA, failing).fire();
    EXPECT_EQ(link_text(), "/opt/other/vorla") << "the old link is still there";
    EXPECT_EQ(bin_entries(), std::vector<std::string>{"vorla"});
    ASSERT_EQ(alerts_.size(), 2u);
    EXPECT_TRUE(alerts_[1].warning);
    // The failure alert offers a command to run by hand, with the target in single quotes.
    // KZ_VORLA must be a string literal here, as it is joined to its neighbours at compile time.
    EXPECT_NE(alerts_[1].informative.find("sudo ln -sfn -- '" KZ_VORLA "' /usr/local/bin/vorla"), std::string::npos);
}

TEST_F(CliToolTest, EnterOnTheRepairQuestionKeepsAnotherProgramsLink) {
    fs::create_directories(bin_);
    fs::create_symlink("/usr/bin/true", link_);
    Alerts alerts;
    CliTool t(KZ_VORLA, home_, alert_presenter(alerts));
    // The alert runs application-modally inside fire(): it is read and answered from its own loop.
    QString question, default_button;
    bool closed_by_return = false;
    // Queued before fire(), which blocks in the alert's own event loop; the timer then runs inside
    // that loop, while the box is up.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = alerts.current();
        if (!box) return;
        question = box->text();
        if (box->defaultButton()) default_button = box->defaultButton()->text();
        // Return presses the default button. With Cancel as the default the box closes and the
        // foreign link stays.
        QTest::keyClick(box, Qt::Key_Return);
        closed_by_return = !box->isVisible();
    });
    QTimer rescue;  // whatever is still up later (a second alert after a wrong answer) is dismissed
    QObject::connect(&rescue, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
    });
    // The timer repeats, so it also dismisses a further alert that comes up after the first, and
    // the test cannot hang in fire().
    rescue.start(5000);
    t.fire();
    EXPECT_EQ(question, "Repair the vorla command?");
    EXPECT_EQ(default_button, "Cancel");
    EXPECT_TRUE(closed_by_return);
    EXPECT_FALSE(alerts.alert_up());
    EXPECT_EQ(link_text(), "/usr/bin/true");
    EXPECT_EQ(bin_entries(), std::vector<std::string>{"vorla"});
}

TEST_F(CliToolTest, AnUnwritableFolderOrNoHomeChangesNothing) {
    CliFileOps refused;
    refused.symlink = [](const char*, const char*) {
        errno = EACCES;
        return -1;
    };
    CliTool t = tool(KZ_VORLA, refused);
    const auto r = t.install();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(std::strerror(EACCES)), std::string::npos);
    EXPECT_EQ(t.status().kind, CliStatusKind::Missing);
    struct stat st {};
    // The test never creates this folder: install() does so before it tries the link, and the
    // folder stays when the link fails.
    ASSERT_EQ(::stat(bin_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 0022 masks the write bits of group and others: 0755 passes, 0775 does not.
    EXPECT_EQ(st.st_mode & 0022, 0u) << "nobody else may write the folder";

    // Without a home there is no path to install to: the tool is unavailable, fire() shows nothing
    // and install() returns an error.
    CliTool homeless(KZ_VORLA, std::nullopt,
                     [this](const CliAlert& a, std::function<void(int)>) { alerts_.push_back(a); });
    EXPECT_FALSE(homeless.available());
    homeless.fire();
    EXPECT_TRUE(alerts_.empty());
    EXPECT_FALSE(homeless.install());
}

TEST_F(CliToolTest, TheInstalledCommandRuns) {
    CliTool t = tool();
    ASSERT_TRUE(t.install());
    EXPECT_EQ(link_text(), KZ_VORLA);
    // Found by name on a PATH that starts with the private ~/.local/bin, as a terminal finds it.
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin_) + ":/usr/bin:/bin");
    QProcess p;
    p.start("vorla", {"--version"});
    // The program was looked up and started inside start(), so the old PATH can come back at once,
    // before an assertion can leave the test early.
    qputenv("PATH", old_path);
    ASSERT_TRUE(p.waitForFinished(kPatienceMs));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains(KZ_VERSION_TEXT));
}

TEST(CliToolQuoting, TheManualCommandKeepsEachArgumentWhole) {
    for (const std::string target :
         {std::string("/opt/it's/vorla"), std::string("/opt/a\nb/vorla"), std::string("/opt/$(touch x)/`x`/vorla")}) {
        const std::string cmd = system_link_command(target);
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the command begins with the prefix.
        ASSERT_EQ(cmd.rfind("sudo ln -sfn -- ", 0), 0u);
        // A shell given the arguments as the command has them sees exactly two, the first the target.
        const std::string args = cmd.substr(std::string("sudo ln -sfn -- ").size());
        QProcess sh;
        // "set --" turns the quoted text into the shell's own arguments, then their count and the
        // first are printed: "2|/opt/it's/vorla". Bad quoting would change the count or the text,
        // or run the embedded command.
        sh.start("/bin/sh", {"-c", QString::fromStdString("set -- " + args + "; printf '%s|%s' \"$#\" \"$1\"")});
        ASSERT_TRUE(sh.waitForFinished(kPatienceMs));
        EXPECT_EQ(sh.readAllStandardOutput().toStdString(), "2|" + target);
    }
    EXPECT_TRUE(folder_on_path("/h/.local/bin", "/usr/bin:/h/.local/bin/"));
    // Entries are compared whole: a parent folder on the PATH does not count, while the trailing
    // slash in the check above does no harm.
    EXPECT_FALSE(folder_on_path("/h/.local/bin", "/usr/bin:/h/.local"));
    EXPECT_FALSE(folder_on_path("/h/.local/bin", ""));
}

}  // namespace
}  // namespace kz::shell
