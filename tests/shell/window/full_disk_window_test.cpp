// The viewer started with its home on a file system that has no room left: it comes up and shows its
// picture. The GL driver would otherwise die of a bus error writing its cache index there before the
// first window. The full disk is a small tmpfs mounted for the test (CI runs as root; elsewhere the
// test is skipped), filled to the last byte.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <string>

#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

// A tmpfs of 4 MiB over an empty folder, filled until the kernel refuses a byte; taken away with the
// object.
class FullDisk {
public:
    FullDisk() {
        if (!dir_.isValid()) return;
        QByteArray said;
        if (!run_program("mount", {"-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", dir_.path()}, nullptr, &said)) {
            refusal_ = "mounting a tmpfs is not permitted here: " + said.trimmed().toStdString();
            return;
        }
        mounted_ = true;
        for (const char* folder : {"home", "cache", "config", "data", "state"}) QDir(dir_.path()).mkdir(folder);
        QFile fill(dir_.path() + "/fill");
        if (!fill.open(QIODevice::WriteOnly)) return;
        const QByteArray block(4096, '\x55');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        const QByteArray byte(1, '\x55');  // the last partial block
        while (fill.write(byte) == 1 && fill.flush()) {
        }
    }
    ~FullDisk() {
        if (mounted_) run_program("umount", {"-l", dir_.path()});
    }
    bool mounted() const { return mounted_; }
    const std::string& refusal() const { return refusal_; }
    QString path() const { return dir_.path(); }
    std::uint64_t free_bytes() const {
        struct statvfs fs {};
        if (::statvfs(dir_.path().toLocal8Bit().constData(), &fs) != 0) return ~0ull;
        return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    std::string refusal_;
};

std::string how_it_ended(QProcess& vorla, const QByteArray& err) {
    std::string ended = "exited with code " + std::to_string(vorla.exitCode());
    if (vorla.state() != QProcess::NotRunning)
        ended = "still running";
    else if (vorla.exitStatus() == QProcess::CrashExit)
        ended = "ended by a signal";
    return "the viewer " + ended + "; its standard error:\n" + (err + vorla.readAllStandardError()).toStdString();
}

TEST(VorlaProcess, StartsAndShowsItsPictureWithItsHomeOnAFullDisk) {
    FullDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    ASSERT_EQ(disk.free_bytes(), 0u) << "the tmpfs is full";
    QTemporaryDir pictures;  // the picture lies where there is room, as a user's own would
    QImage image(96, 64, QImage::Format_RGB32);
    const QColor green(30, 170, 60);
    image.fill(green);
    ASSERT_TRUE(image.save(pictures.path() + "/a.png"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", disk.path() + "/home");
    env.insert("XDG_CACHE_HOME", disk.path() + "/cache");
    env.insert("XDG_CONFIG_HOME", disk.path() + "/config");
    env.insert("XDG_DATA_HOME", disk.path() + "/data");
    env.insert("XDG_STATE_HOME", disk.path() + "/state");
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR"})
        env.remove(name);
    env.insert("KZ_TRACE", "");
    QProcess vorla;
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {pictures.path() + "/a.png"});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));

    QByteArray err;
    QString id;
    QRgb middle = 0;
    bool shown = false;
    for (QDeadlineTimer until(kPatienceMs); !shown && !until.hasExpired() && vorla.state() == QProcess::Running;) {
        vorla.waitForReadyRead(100);
        err += vorla.readAllStandardError();
        QByteArray ids;
        if (id.isEmpty() && run_program("xdotool", {"search", "--onlyvisible", "--pid", QString::number(vorla.processId())}, &ids))
            id = QString::fromLatin1(ids.split('\n').value(0).trimmed());
        if (id.isEmpty()) continue;
        QByteArray info;
        if (!run_program("xwininfo", {"-id", id}, &info)) continue;
        int width = 0, height = 0;
        for (const QByteArray& line : info.split('\n')) {
            const QByteArray t = line.trimmed();
            if (t.startsWith("Width:")) width = t.mid(6).trimmed().toInt();
            if (t.startsWith("Height:")) height = t.mid(7).trimmed().toInt();
        }
        if (width < 10 || height < 10) continue;
        // The middle of the window is the middle of the canvas, where the picture is fitted.
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(id.toULongLong(), width / 2, height / 2 + 10, 1, 1).toImage();
        if (shot.isNull()) continue;
        middle = shot.pixel(0, 0);
        shown = std::abs(qRed(middle) - green.red()) <= 6 && std::abs(qGreen(middle) - green.green()) <= 6 &&
                std::abs(qBlue(middle) - green.blue()) <= 6;
    }
    const bool running = vorla.state() == QProcess::Running;
    vorla.kill();
    vorla.waitForFinished(kPatienceMs);
    EXPECT_TRUE(running) << how_it_ended(vorla, err);
    EXPECT_TRUE(shown) << "the middle of the window is " << QColor(middle).name().toStdString() << "; "
                       << how_it_ended(vorla, err);
    EXPECT_TRUE(err.contains("GL shader cache off: " + disk.path().toUtf8() + "/cache/mesa_shader_cache: 0 KiB free"))
        << err.toStdString();
}

}  // namespace
}  // namespace kz::shell
