// The executable and the signals that end a desktop session's programs: once a video has started on the
// file player (its sound and whatever sound library it brought in), SIGTERM still ends the viewer.
#include <gtest/gtest.h>

#include <signal.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "../../decode/ffmpeg/clip_fixtures.h"
#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

using kz::testing::ClipFolder;

// The signals the process catches, from its status file; 0 when it cannot be read.
std::uint64_t caught_signals(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return 0;
}

// Whether the process has a shared object whose name starts with `name` mapped.
bool maps_library(qint64 pid, const char* name) {
    QFile maps(QString("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains(QByteArray("/") + name)) return true;
    return false;
}

TEST(VorlaProcess, EndsOnSigtermOnceAnMp4HasStarted) {
    const auto clip = ClipFolder::get().made(
        "term.mp4", {"-f lavfi -i testsrc2=s=320x180:r=25:d=20 -f lavfi -i sine=d=20 -c:v libx264 -pix_fmt yuv420p "
                     "-c:a aac -shortest term.mp4"});
    ASSERT_FALSE(clip.empty());
    QTemporaryDir dir;
    QProcess vorla;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("KZ_TRACE", "");
    env.insert("SDL_AUDIODRIVER", "dummy");
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {QString::fromStdString(clip.string())});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    QByteArray err;
    const auto said = [&](const char* text) {
        return QTest::qWaitFor(
            [&] {
                err += vorla.readAllStandardError();
                return err.contains(text);
            },
            kPatienceMs);
    };
    ASSERT_TRUE(said("attach px=")) << err.toStdString();
    // A key typed while the window is still settling may be lost: P again until the video opens.
    bool opened = false;
    for (QDeadlineTimer until(kPatienceMs); !opened && !until.hasExpired();) {
        ASSERT_TRUE(type_key(vorla, "p"));
        opened = QTest::qWaitFor(
            [&] {
                err += vorla.readAllStandardError();
                return err.contains(": opening (file)");
            },
            3000);
    }
    ASSERT_TRUE(opened) << err.toStdString();
    // The player's sound comes up: with no sound server here it falls back to SDL, which would take
    // SIGTERM for itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return maps_library(vorla.processId(), "libSDL2"); }, kPatienceMs))
        << err.toStdString();
    QTest::qWait(500);  // time for the sound library to install handlers of its own, were it to

    const std::uint64_t caught = caught_signals(vorla.processId());
    EXPECT_EQ(caught & (std::uint64_t{1} << (SIGTERM - 1)), 0u) << "SIGTERM is caught";
    EXPECT_EQ(caught & (std::uint64_t{1} << (SIGINT - 1)), 0u) << "SIGINT is caught";
    ::kill(static_cast<pid_t>(vorla.processId()), SIGTERM);
    EXPECT_TRUE(vorla.waitForFinished(10'000)) << "still running after SIGTERM";
    if (vorla.state() != QProcess::NotRunning) {
        vorla.kill();
        vorla.waitForFinished(kPatienceMs);
    }
}

}  // namespace
}  // namespace kz::shell
