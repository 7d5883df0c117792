// The main window's chrome on a real X server: the toolbar drawn into the window, the menu bar's titles
// and a menu's items as the screen shows them, quick full screen covering the screen without its bars
// and coming back, and the clamp of a window wider than its screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "bridge/app_core_handle.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/chrome/toolbar.h"
#include "shell/chrome/window_chrome.h"

#include "../patience.h"

namespace kz::shell {
namespace {

class ChromeWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        QImage red(96, 64, QImage::Format_RGB32);
        red.fill(QColor(200, 30, 30));
        ASSERT_TRUE(red.save(dir_.path() + "/a.png"));
        const std::vector<std::string> args = {"vorla", (dir_.path() + "/a.png").toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             ShellPorts{});
        // The toolbar in its own row above the canvas, not the glass one over it.
        bridge::SettingsFormFfi form = model_->core().settings_form();
        form.glass_toolbar = false;
        model_->settings_edited(form);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->setGeometry(100, 80, 800, 600);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
        window_->activateWindow();
        model_->open_launch_paths_once();
        ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar() && toolbar()->isVisible(); }, kPatienceMs))
            << "the toolbar is in the window";
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
    }
    QToolBar* toolbar() { return window_->findChild<QToolBar*>("VorlaViewerToolbar"); }
    // What the X server shows in a rectangle of the screen.
    QImage on_screen(const QRect& global) {
        return window_->screen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Pixels of `shot` within `rect` clearly darker or lighter than the top left one there: ink.
    static int ink(const QImage& shot, const QRect& rect) {
        const QRect r = rect.intersected(shot.rect());
        if (r.isEmpty()) return 0;
        const int background = qGray(shot.pixel(r.topLeft()));
        int marked = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) marked += std::abs(qGray(shot.pixel(x, y)) - background) > 60;
        return marked;
    }

    QTemporaryDir dir_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ChromeWindow, TheToolbarIsDrawnWithItsSymbols) {
    auto* nav = dynamic_cast<HoldSegmentedControl*>(toolbar()->findChild<HoldSegmentedControl*>());
    ASSERT_NE(nav, nullptr);
    const QImage shot = nav->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The chevrons: some pixels differ clearly from the background at the corner.
    const QRgb background = shot.pixel(0, 0);
    int marked = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (std::abs(qGray(shot.pixel(x, y)) - qGray(background)) > 60) ++marked;
    EXPECT_GT(marked, 20) << "both segments show their symbols";
    EXPECT_LT(toolbar()->geometry().bottom(), window_->canvas().mapTo(window_.get(), QPoint(0, 0)).y() + 1)
        << "without glass the toolbar sits above the canvas";
}

// The titles are on the screen from the start, and the first menu opened lists its items there, each
// row with its text.
TEST_F(ChromeWindow, TheMenuBarsTitlesAndAFirstMenuOpenedAreOnTheScreen) {
    QMenuBar* bar = window_->menuBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage titles = on_screen(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()));
    for (QAction* top : bar->actions()) {
        const QRect title = bar->actionGeometry(top);
        EXPECT_GT(ink(titles, title), 10) << top->text().toStdString() << " is legible on the bar";
    }
    QAction* file_title = bar->actions().value(1);
    ASSERT_NE(file_title, nullptr);
    QMenu* file = file_title->menu();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file_title).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, kPatienceMs)) << "the click opens it";
    // Rows reach the server in more than one paint: the screen is read until every row shows its text
    // (the row's text, left of where a shortcut would stand), or the patience runs out.
    int rows = 0, legible = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QImage shot = on_screen(file->geometry());
            rows = legible = 0;
            for (QAction* item : file->actions()) {
                if (item->isSeparator() || !item->isVisible()) continue;
                ++rows;
                const QRect row = file->actionGeometry(item);
                legible += ink(shot, QRect(row.left(), row.top(), row.width() / 2, row.height())) > 10;
            }
            return rows > 0 && legible == rows;
        },
        kPatienceMs);
    EXPECT_GE(rows, 5) << "the menu has its items";
    EXPECT_EQ(legible, rows) << "every item's text is on the screen";
    file->close();
}

TEST_F(ChromeWindow, QuickFullScreenCoversTheScreenWithoutBarsAndComesBack) {
    const QRect windowed = window_->frameGeometry();
    const QRect screen = window_->screen()->geometry();
    model_->menu_action("fullscreen");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->geometry() == screen; }, kPatienceMs));
    EXPECT_TRUE(model_->state().speed_mode_fullscreen.get());
    EXPECT_FALSE(window_->menuBar()->isVisible());
    EXPECT_FALSE(toolbar()->isVisible());
    model_->chrome().set_window_mode(true);  // a second enter keeps the windowed frame
    model_->menu_action("fullscreen");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->frameGeometry() == windowed; }, kPatienceMs))
        << "back at " << window_->frameGeometry().x() << "," << window_->frameGeometry().y();
    EXPECT_TRUE(window_->menuBar()->isVisible());
    EXPECT_TRUE(toolbar()->isVisible());
}

TEST_F(ChromeWindow, AWindowWiderThanItsScreenIsCutToIt) {
    const QRect room = window_->screen()->availableGeometry();
    window_->setGeometry(50, 60, room.width() + 600, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->width() > room.width(); }, kPatienceMs));
    model_->chrome().clamp_to_screen_now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->frameGeometry().width() == room.width(); }, kPatienceMs));
    EXPECT_EQ(window_->frameGeometry().left(), room.left());
    EXPECT_EQ(window_->frameGeometry().top(), 60) << "a window that fits in height keeps its place";
    // One that fits but hangs off the edge stays where it is.
    window_->setGeometry(room.right() - 300, 60, 700, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == QSize(700, 500); }, kPatienceMs));
    const QRect hanging = window_->frameGeometry();
    model_->chrome().clamp_to_screen_now();
    QTest::qWait(50);  // nothing to wait for: a move, were there one, would have come by now
    EXPECT_EQ(window_->frameGeometry(), hanging);
}

}  // namespace
}  // namespace kz::shell
