// The executable under a Wayland compositor, as a new user meets it there: run by run_under_sway.sh
// (headless sway, software GL), the viewer opens a folder, shows a picture, goes to the next with
// Space, shows the help legibly with "/" and plays an MP4 with P. The screen is read with grim and keys are
// typed with wtype, whose keys do not always reach the window: each key is typed again until its
// effect shows.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <string>

#include "../patience.h"
#include "window_road.h"

namespace kz::shell {
namespace {

const QColor kRed(220, 20, 20);
const QColor kBlue(20, 40, 220);

bool near(QRgb got, QColor want) {
    return std::abs(qRed(got) - want.red()) <= 12 && std::abs(qGreen(got) - want.green()) <= 12 &&
           std::abs(qBlue(got) - want.blue()) <= 12;
}

// What a program wrote on its standard output; empty when it failed.
QByteArray output_of(const QString& program, const QStringList& args) {
    QByteArray out;
    return run_program(program, args, &out) ? out : QByteArray();
}

// The whole output as the compositor shows it; null when grim could not read it.
QImage screen_shot() {
    return QImage::fromData(output_of("grim", {"-t", "ppm", "-"}), "PPM").convertToFormat(QImage::Format_RGB32);
}

class WaylandSmoke : public testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("WAYLAND_DISPLAY").isEmpty()) GTEST_SKIP() << "run under run_under_sway.sh";
        ASSERT_TRUE(dir_.isValid());
        const QString pictures = dir_.path() + "/pictures";
        ASSERT_TRUE(QDir().mkpath(pictures));
        QImage picture(640, 400, QImage::Format_RGB32);
        picture.fill(kRed);
        ASSERT_TRUE(picture.save(pictures + "/a.png"));
        picture.fill(kBlue);
        ASSERT_TRUE(picture.save(pictures + "/b.png"));
        // A moving test card with a running clock, small enough to decode at once on a busy machine.
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=12", "-c:v",
                                "libx264", "-pix_fmt", "yuv420p", pictures + "/c.mp4"});
        ASSERT_TRUE(ffmpeg.waitForFinished(kPatienceMs));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        first_ = pictures + "/a.png";
    }
    void TearDown() override {
        if (vorla_.state() == QProcess::NotRunning) return;
        vorla_.kill();
        vorla_.waitForFinished(-1);
    }

    void launch() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "wayland");
        vorla_.setProcessEnvironment(env);
        vorla_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vorla_.start(KZ_VORLA, {first_});
        ASSERT_TRUE(vorla_.waitForStarted(kPatienceMs));
    }

    // Whether `shows` comes true of the screen within the patience.
    bool screen_becomes(const std::function<bool(const QImage&)>& shows) {
        return QTest::qWaitFor([&] {
            const QImage shot = screen_shot();
            return !shot.isNull() && shows(shot);
        }, kPatienceMs);
    }

    // Types a key (an xkb key name) until the screen shows its effect; whether it did.
    bool type_until(const QString& key, const std::function<bool(const QImage&)>& effect) {
        for (QDeadlineTimer until(kPatienceMs); !until.hasExpired() && vorla_.state() == QProcess::Running;) {
            // The pauses around the key give the compositor time to hand the new keyboard's map to the
            // window before the key, and the key to the window before the keyboard goes.
            (void)run_program("wtype", {"-s", "150", "-k", key, "-s", "150"});
            if (QTest::qWaitFor([&] {
                    const QImage shot = screen_shot();
                    return !shot.isNull() && effect(shot);
                }, 2000))
                return true;
        }
        return false;
    }

    static QRgb middle(const QImage& shot) { return shot.pixel(shot.width() / 2, shot.height() / 2); }

    QTemporaryDir dir_;
    QString first_;
    QProcess vorla_;
};

// The help as a panel a person can read: over the middle of the window, a light sheet with dark
// writing on it (a share of its pixels, not none and not most).
bool help_is_legible(const QImage& shot) {
    const QRect middle(shot.width() / 2 - 200, shot.height() / 2 - 150, 400, 300);
    int light = 0, dark = 0, n = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y)
        for (int x = middle.left(); x <= middle.right(); ++x, ++n) {
            const QRgb p = shot.pixel(x, y);
            const int lo = std::min({qRed(p), qGreen(p), qBlue(p)}), hi = std::max({qRed(p), qGreen(p), qBlue(p)});
            if (hi - lo > 24) continue;  // coloured: the picture or an accent
            if (lo > 200) ++light;
            if (hi < 110) ++dark;
        }
    return light > n / 2 && dark > n / 200 && dark < n / 4;
}

TEST_F(WaylandSmoke, ShowsBrowsesHelpsAndPlaysAnMp4) {
    launch();
    ASSERT_TRUE(screen_becomes([](const QImage& shot) { return near(middle(shot), kRed); }))
        << "the first picture shows in the middle of the screen";
    ASSERT_TRUE(type_until("space", [](const QImage& shot) { return near(middle(shot), kBlue); }))
        << "Space shows the next picture";
    ASSERT_TRUE(type_until("slash", help_is_legible)) << "the help shows, dark writing on a light sheet";
    ASSERT_TRUE(type_until("slash", [](const QImage& shot) { return near(middle(shot), kBlue); }))
        << "a second / closes the help";
    ASSERT_TRUE(type_until("space", [](const QImage& shot) {
        return !near(middle(shot), kBlue) && !help_is_legible(shot);
    })) << "Space goes on to the clip";

    // P plays the clip: the picture below the toolbar keeps changing, look after look.
    const auto picture = [](const QImage& shot) { return shot.copy(0, 80, shot.width(), shot.height() - 80); };
    QImage last = picture(screen_shot());
    const auto moved = [&](const QImage& shot) {
        const bool changed = picture(shot) != last;
        last = picture(shot);
        return changed;
    };
    ASSERT_TRUE(type_until("p", moved)) << "P plays the clip";
    int changes = 0;
    for (QDeadlineTimer until(kPatienceMs); changes < 4 && !until.hasExpired();) {
        QTest::qWait(250);  // between two looks: several frames of the clip
        const QImage now = screen_shot();
        if (!now.isNull()) changes += moved(now);
    }
    EXPECT_GE(changes, 4) << "the clip's frames move on the screen";
    EXPECT_EQ(vorla_.state(), QProcess::Running) << "the viewer is still running";
}

}  // namespace
}  // namespace kz::shell
