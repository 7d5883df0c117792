// The shell's window tests: a real X server (run_under_xvfb.sh provides one) with software GL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSurfaceFormat>

#include "../private_home.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const kz::shell::testing::PrivateHome home;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    return RUN_ALL_TESTS();
}
