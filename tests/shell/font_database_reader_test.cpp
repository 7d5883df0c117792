// The fonts read on a thread while the window is built and measures its first text on the GUI thread,
// as at launch: both end, and the window's text is measured with the fonts the reader found.
#include "shell/font_database_reader.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <optional>

#include "patience.h"

namespace kz::shell {
namespace {

TEST(FontDatabaseReader, TheWindowMeasuresItsTextWhileTheFontsAreRead) {
    std::optional<FontDatabaseReader> reader(std::in_place);
    QMainWindow window;
    window.setMenuBar(new QMenuBar);
    window.menuBar()->addMenu("File");
    window.addToolBar("Toolbar")->addAction("Open");
    EXPECT_GT(window.menuBar()->sizeHint().width(), 0);
    const QString family = QFontInfo(window.menuBar()->font()).family();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->done(); }, kPatienceMs));
    reader.reset();  // joins
    EXPECT_TRUE(QFontDatabase::families().contains(family)) << family.toStdString();

    // A reader that goes at once, after the fonts were read.
    FontDatabaseReader again;
    EXPECT_TRUE(QTest::qWaitFor([&] { return again.done(); }, kPatienceMs));
}

}  // namespace
}  // namespace kz::shell
