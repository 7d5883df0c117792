// The keyboard as users type on it, through the X server (xdotool): the menu chords in quick full
// screen, where the menu bar is hidden, and in a window, under openbox (with_openbox.sh).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>
#include <string>

#include "bridge/app_core_handle.h"
#include "shell/chrome/window_manager.h"
#include "shell/core_model.h"
#include "shell/main_window.h"

#include "../patience.h"

namespace kz::shell {
namespace {

// Runs xdotool to its end while this process keeps answering the X server.
bool xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    const bool done = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kPatienceMs);
    if (!done) {
        p.kill();
        p.waitForFinished(-1);
    }
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class MenuChordsUnderWm : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window_manager_running()) << "run under with_openbox.sh";
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());  // the Trash beside the pictures
        QDir(dir_.path()).mkdir("pictures");
        pictures_ = dir_.path() + "/pictures";
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(QColor(30, 60, 200));
        for (const char* name : {"a.png", "b.png", "c.png"}) ASSERT_TRUE(picture.save(pictures_ + "/" + name));
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
    }

    void start() {
        ShellPorts ports;
        ports.quit = [this] { ++quits_; };  // counted; the window stays
        const std::vector<std::string> args = {"vorla", pictures_.toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(800, 600);
        const auto [canvas_width, canvas_height] = window_->canvas_size_before_show();
        model_->prepare_first_picture(canvas_width, canvas_height);
        window_->show();
        model_->window_appeared(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
        ASSERT_TRUE(focus());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().current_file_name().empty(); }, kPatienceMs));
    }

    // The window has the keyboard, as the window manager gives it.
    bool focus() {
        return xdotool({"windowactivate", "--sync", QString::number(window_->winId())}) &&
               QTest::qWaitForWindowActive(window_.get(), kPatienceMs);
    }
    bool type(const QString& keys) { return xdotool({"key", "--clearmodifiers", keys}); }

    bool full_screen_now() const {
        return window_->isFullScreen() && window_->geometry() == window_->screen()->geometry() &&
               window_->menuBar()->isHidden();
    }

    // Every chord the menus show that the keymap leaves to them, typed once each: its item fires once
    // and no other item fires. Minimize and Close come last, as they take the window away.
    void type_each_chord(const char* mode) {
        struct Chord {
            const char* keys;
            QKeySequence sequence;
        };
        const Chord chords[] = {
            {"ctrl+i", QKeySequence(Qt::CTRL | Qt::Key_I)},
            {"ctrl+o", QKeySequence(Qt::CTRL | Qt::Key_O)},
            {"ctrl+shift+o", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
            {"ctrl+BackSpace", QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
            {"ctrl+q", QKeySequence(Qt::CTRL | Qt::Key_Q)},
            {"ctrl+m", QKeySequence(Qt::CTRL | Qt::Key_M)},
            {"ctrl+w", QKeySequence(Qt::CTRL | Qt::Key_W)},
        };
        std::map<QAction*, int> fired;
        std::map<std::string, QAction*> item;
        for (QAction* a : window_->menuBar()->findChildren<QAction*>()) {
            QObject::connect(a, &QAction::triggered, a, [&fired, a] { ++fired[a]; });
            for (const Chord& c : chords)
                if (a->shortcut() == c.sequence) item[c.keys] = a;
        }
        const bool full = window_->isFullScreen();
        for (const Chord& c : chords) {
            SCOPED_TRACE(std::string(mode) + ": " + c.keys);
            ASSERT_NE(item[c.keys], nullptr) << "a menu item has the chord";
            fired.clear();
            const int quits = quits_;
            const int files = QDir(pictures_).entryList(QDir::Files).size();
            ASSERT_TRUE(type(c.keys));
            ASSERT_TRUE(QTest::qWaitFor([&] { return fired[item[c.keys]] > 0; }, 5000)) << "the chord did nothing";
            QTest::qWait(150);  // a second firing would come now
            EXPECT_EQ(fired.size(), 1u) << "no other item fired";
            EXPECT_EQ(fired[item[c.keys]], 1);
            if (c.sequence == QKeySequence(Qt::CTRL | Qt::Key_Q)) EXPECT_EQ(quits_, quits + 1);
            if (c.sequence == QKeySequence(Qt::CTRL | Qt::Key_Backspace)) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(pictures_).entryList(QDir::Files).size() == files - 1; },
                                            kPatienceMs))
                    << "one picture to the Trash";
            }
            if (QFileDialog* dialog = model_->open_panel().dialog()) {
                dialog->reject();
                QCoreApplication::processEvents();
            }
            if (c.sequence == QKeySequence(Qt::CTRL | Qt::Key_M)) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isMinimized(); }, kPatienceMs));
                if (full) {
                    window_->showFullScreen();
                } else {
                    window_->showNormal();
                }
            }
            if (c.sequence == QKeySequence(Qt::CTRL | Qt::Key_W)) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, kPatienceMs)) << "the window closed";
                break;
            }
            ASSERT_TRUE(focus());
            ASSERT_EQ(full_screen_now(), full) << "still in the same mode";
        }
    }

    QTemporaryDir dir_;
    QString pictures_;
    int quits_ = 0;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

// Quick full screen hides the menu bar; its chords act all the same, each once.
TEST_F(MenuChordsUnderWm, EveryMenuChordActsOnceInFullScreen) {
    start();
    ASSERT_TRUE(type("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return full_screen_now(); }, kPatienceMs)) << "F: full screen";
    ASSERT_TRUE(focus());
    type_each_chord("full screen");
}

// Back from full screen the bar shows again, and each chord still fires once, not twice.
TEST_F(MenuChordsUnderWm, EveryMenuChordActsOnceBackInAWindow) {
    start();
    ASSERT_TRUE(type("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return full_screen_now(); }, kPatienceMs)) << "F: full screen";
    ASSERT_TRUE(focus());
    ASSERT_TRUE(type("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isFullScreen() && !window_->menuBar()->isHidden(); },
                                kPatienceMs))
        << "F again: a window with its menu bar";
    ASSERT_TRUE(focus());
    type_each_chord("back in a window");
}

}  // namespace
}  // namespace kz::shell
