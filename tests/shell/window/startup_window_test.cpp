// What the viewer has loaded when its first picture, a JPEG, is on screen: no plugin, none of the
// libraries that come with the SVG rasteriser (the overlays' and toolbar's symbols are drawn when
// first shown, and none shows with a plain first picture), no GIF or WebP library, and no GL loader
// nor the libGL that one opens beside the GLX library the window system already has.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <set>
#include <string>
#include <vector>

#include "../patience.h"

namespace kz::shell {
namespace {

// The shared objects the process has mapped now, each once.
std::set<std::string> mapped_objects(qint64 pid) {
    QFile maps(QString("/proc/%1/maps").arg(pid));
    std::set<std::string> objects;
    if (!maps.open(QIODevice::ReadOnly)) return objects;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const auto at = line.indexOf('/');
        if (at < 0) continue;
        const std::string file = line.mid(at).toStdString();
        if (file.find(".so") != std::string::npos) objects.insert(file);
    }
    return objects;
}

TEST(VorlaProcess, AJpegsFirstPictureLoadsNoPluginNorTheSvgRasteriser) {
    QTemporaryDir dir;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    ASSERT_TRUE(image.save(dir.path() + "/a.jpg", "JPEG"));
    QProcess vorla;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("KZ_PERF", "1");  // reports the first picture on standard error
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {dir.path() + "/a.jpg"});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    QByteArray err;
    const bool shown = QTest::qWaitFor(
        [&] {
            err += vorla.readAllStandardError();
            const auto at = err.indexOf("[perf] open->first-photo:");
            return at >= 0 && err.indexOf('\n', at) >= 0;
        },
        kPatienceMs);
    const std::set<std::string> objects = shown ? mapped_objects(vorla.processId()) : std::set<std::string>{};
    vorla.kill();
    vorla.waitForFinished(kPatienceMs);
    ASSERT_TRUE(shown) << err.toStdString();
    ASSERT_GT(objects.size(), 10u);

    std::vector<std::string> unwanted;
    for (const std::string& object : objects) {
        const std::string base = object.substr(object.rfind('/') + 1);
        for (const char* library : {"kz_", "librsvg", "libcairo", "libpango", "libgdk_pixbuf", "libgif", "libwebp",
                                    "libepoxy", "libGL.so"})
            if (base.starts_with(library)) unwanted.push_back(object);
    }
    EXPECT_EQ(unwanted, std::vector<std::string>{});
}

}  // namespace
}  // namespace kz::shell
