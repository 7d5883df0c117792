// The shell's unit tests run without a display: Qt's offscreen platform, one QApplication for all,
// with the viewer's own style.
#include <gtest/gtest.h>

#include <QApplication>

#include "private_home.h"
#include "shell/chrome/app_style.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const kz::shell::testing::PrivateHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    QApplication::setStyle(new kz::shell::AppStyle);  // as the viewer has it
    return RUN_ALL_TESTS();
}
