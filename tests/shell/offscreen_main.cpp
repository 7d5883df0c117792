// The shell's unit tests run without a display: Qt's offscreen platform, one QApplication for all.
#include <gtest/gtest.h>

#include <QApplication>

#include "private_home.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const kz::shell::testing::PrivateHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    return RUN_ALL_TESTS();
}
