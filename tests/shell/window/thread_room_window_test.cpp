// The viewer run by a user who may start only a few more threads (`prlimit --nproc`): with room for a
// window it comes up, plays a clip and quits on Escape; with less it says why and ends, never a window
// frozen or a process waiting for ever. The limit counts the threads of the process's real user, so the
// child runs as a user of its own (setpriv), which only root may make; elsewhere the tests skip.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

// A user id no account has, one per test process: the limit counts every thread of the user, and
// another test's child must not spend this one's room.
uint test_user() { return 61000u + static_cast<uint>(::getpid()) % 4000u; }

// A folder the child's user can read, and the way to start the child. Runs beside the other
// VorlaProcess tests, on an X server whose focus no window of this process has touched.
class FewThreads {
public:
    // Why the child cannot be run here; empty when it can.
    std::string prepare() {
        if (::geteuid() != 0) return "only root can run a child as a user of its own";
        if (!dir_.isValid()) return "no temporary folder";
        // The child's user reads the pictures and writes its settings here.
        QDir(dir_.path()).mkpath("home/config");
        bool shared = ::chmod(dir_.path().toUtf8().constData(), 0755) == 0;
        for (const char* sub : {"home", "home/config"})
            shared = shared && ::chmod((dir_.path() + "/" + sub).toUtf8().constData(), 0777) == 0;
        if (!shared) return "the temporary folder cannot be shared";
        QProcess can_run;
        can_run.start("setpriv", child_user() + QStringList{"test", "-x", KZ_VORLA});
        if (!can_run.waitForFinished(kPatienceMs) || can_run.exitStatus() != QProcess::NormalExit ||
            can_run.exitCode() != 0)
            return "the build is not readable by other users, or setpriv is missing";
        return {};
    }
    QStringList child_user() const {
        const QString id = QString::number(test_user());
        return {"--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    // Starts the viewer on `path` as the test's user, with at most `threads` of them at once.
    void start(QProcess& vorla, int threads, const QString& path) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_.path() + "/home");
        env.insert("XDG_CONFIG_HOME", dir_.path() + "/home/config");
        env.remove("XDG_RUNTIME_DIR");
        env.insert("KZ_TRACE", "");  // what it did, for a failure's message and the player's start
        env.insert("SDL_AUDIODRIVER", "dummy");
        vorla.setProcessEnvironment(env);
        vorla.start("setpriv",
                    child_user() + QStringList{"prlimit", "--nproc=" + QString::number(threads), "--", KZ_VORLA, path});
        ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    }
    QString file(const QString& name) const { return dir_.path() + "/" + name; }
    QString folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Reads the child's standard error into `err` until it holds `text`, or the child ends.
bool says(QProcess& vorla, QByteArray& err, const char* text) {
    (void)QTest::qWaitFor(
        [&] {
            err += vorla.readAllStandardError();
            return err.contains(text) || vorla.state() == QProcess::NotRunning;
        },
        kPatienceMs);
    err += vorla.readAllStandardError();
    return err.contains(text);
}

void stop(QProcess& vorla) {
    if (vorla.state() == QProcess::NotRunning) return;
    vorla.kill();
    vorla.waitForFinished(kPatienceMs);
}

TEST(VorlaProcess, WithTooFewThreadsForAWindowItEndsWithTheReason) {
    FewThreads rig;
    if (const std::string why = rig.prepare(); !why.empty()) GTEST_SKIP() << why;
    QProcess vorla;
    rig.start(vorla, 3, rig.folder());
    const bool ended = vorla.waitForFinished(kPatienceMs);
    const QByteArray err = vorla.readAllStandardError();
    stop(vorla);
    ASSERT_TRUE(ended) << "still waiting; it said:\n" << err.toStdString();
    EXPECT_EQ(vorla.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vorla.exitCode(), 1);
    EXPECT_TRUE(err.contains("more threads") && err.contains("ulimit -u")) << err.toStdString();
}

// A full-HD clip: its frames are large enough that Qt converts them on its thread pool.
TEST(VorlaProcess, WithAFewThreadsItPlaysAClipAndQuits) {
    FewThreads rig;
    if (const std::string why = rig.prepare(); !why.empty()) GTEST_SKIP() << why;
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(rig.folder());
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=2", "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "clip.mp4"});
    ASSERT_TRUE(ffmpeg.waitForFinished(kPatienceMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    ASSERT_EQ(::chmod(rig.file("clip.mp4").toUtf8().constData(), 0644), 0);

    QProcess vorla;
    rig.start(vorla, 12, rig.file("clip.mp4"));
    QByteArray err;
    ASSERT_TRUE(says(vorla, err, "attach px=")) << "no window; it said:\n" << err.toStdString();
    // A key typed while the window is still settling may be lost: P again until the clip opens.
    bool opened = false;
    for (QDeadlineTimer until(kPatienceMs); !opened && !until.hasExpired() && vorla.state() == QProcess::Running;) {
        ASSERT_TRUE(type_key(vorla, "p")) << err.toStdString();
        opened = QTest::qWaitFor(
            [&] {
                err += vorla.readAllStandardError();
                return err.contains(": opening (file)");
            },
            3000);
    }
    ASSERT_TRUE(opened) << "P did not start the clip; it said:\n" << err.toStdString();
    // The window answers: Escape quits.
    ASSERT_TRUE(type_key(vorla, "Escape")) << err.toStdString();
    const bool quit = vorla.waitForFinished(kPatienceMs);
    err += vorla.readAllStandardError();
    stop(vorla);
    ASSERT_TRUE(quit) << "the window froze; it said:\n" << err.toStdString();
    EXPECT_EQ(vorla.exitCode(), 0) << err.toStdString();
}

}  // namespace
}  // namespace kz::shell
