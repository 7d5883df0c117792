// The keyboard as users type on it, through the X server (xdotool): the menu chords in quick full
// screen, where the menu bar is hidden, and in a window, under openbox (with_openbox.sh); and the keys
// the menus and the help show, typed as those characters on German and French layouts.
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
#include <utility>

#include "bridge/app_core_handle.h"
#include "shell/chrome/window_manager.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/panels/panel_rows.h"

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

// The keys the menus and the help show are the keys that work, on the layout the X server has: each
// shown character is typed as that character (xdotool picks the key and the Shift or AltGr the layout
// needs), and keys whose US position once stood for a shown key do nothing it does not show.
class KeyboardLayoutWindow : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (QProcess::execute("setxkbmap", {GetParam()}) != 0) GTEST_SKIP() << "setxkbmap cannot set " << GetParam();
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());  // the Trash beside the pictures
        QDir(dir_.path()).mkdir("pictures");
        pictures_ = dir_.path() + "/pictures";
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(QColor(200, 30, 30));
        for (const char* name : {"a.png", "b.png"}) ASSERT_TRUE(picture.save(pictures_ + "/" + name));
        ShellPorts ports;
        ports.quit = [] {};
        const std::vector<std::string> args = {"vorla", pictures_.toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(640, 480);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
        window_->activateWindow();
        model_->open_launch_paths_once();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model_->core().current_file_name().empty(); }, kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item("zoom_in") != nullptr; }, kPatienceMs)) << "the menus filled";
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
        QProcess::execute("setxkbmap", {"us"});  // the server is shared with later tests
    }

    QAction* item(const char* id) const { return window_->menuBar()->findChild<QAction*>(id); }
    // What a menu item shows as its key: its shortcut, else the badge after the tab.
    QString shown(const char* id) const {
        QAction* a = item(id);
        if (!a) return {};
        if (!a->shortcut().isEmpty()) return a->shortcut().toString(QKeySequence::PortableText);
        return a->text().section('\t', 1);
    }
    // The help's keys for a row.
    std::string help_row(const std::string& label) const {
        for (const HelpSection& section : model_->state().help_sections.get())
            for (const HelpItem& row : section.items)
                if (row.label == label) return row.shortcut;
        return "(no row " + label + ")";
    }
    // A shown chord as xdotool names its keys: "Ctrl+Z" is ctrl+z, "=" is equal.
    static QString keys_of(const QString& chord) {
        static const std::map<QString, QString> symbols = {
            {"=", "equal"}, {"-", "minus"}, {"/", "slash"}, {",", "comma"}, {".", "period"},
            {"[", "bracketleft"}, {"]", "bracketright"}, {";", "semicolon"}, {"'", "apostrophe"}, {"`", "grave"},
            {"Backspace", "BackSpace"},
        };
        QStringList parts = chord.split('+');
        QString key = parts.takeLast();
        if (key.isEmpty()) return {};
        const auto symbol = symbols.find(key);
        key = symbol != symbols.end() ? symbol->second : key.length() == 1 ? key.toLower() : key;
        for (QString& m : parts) m = m.toLower();
        parts.push_back(key);
        return parts.join('+');
    }
    bool type(const QString& keys) {
        return xdotool({"windowfocus", "--sync", QString::number(window_->winId()), "key", "--clearmodifiers", keys});
    }
    float zoom() { return model_->core().core().view.zoom; }
    int scale() { return std::to_underlying(model_->core().menu_state().scale); }
    bool help_shown() { return model_->state().help_visible.get(); }

    int pictures() const { return static_cast<int>(QDir(pictures_).entryList(QDir::Files).size()); }

    QTemporaryDir dir_;
    QString pictures_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_P(KeyboardLayoutWindow, TheShownKeysAreTheKeysThatWork) {
    ASSERT_TRUE(type(keys_of(shown("help"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return help_shown(); }, kPatienceMs)) << "the help's own key";
    // The help says what the View menu says.
    EXPECT_EQ(help_row("Zoom out / in"), (shown("zoom_out") + " / " + shown("zoom_in")).toStdString());
    EXPECT_EQ(shown("zoom_in"), "=");
    EXPECT_EQ(shown("undo"), "Ctrl+Z");
    const QString original = QString::fromStdString(help_row("Toggle 1:1 and fit"));
    ASSERT_TRUE(type(keys_of(shown("help"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !help_shown(); }, kPatienceMs));

    const float at_first = zoom();
    ASSERT_TRUE(type(keys_of(shown("zoom_out"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return zoom() < at_first; }, kPatienceMs)) << "zoom out";
    QTest::qWait(100);  // a help the key opened would show by now
    EXPECT_FALSE(help_shown()) << "the zoom-out key is not the help's";
    const float out = zoom();
    ASSERT_TRUE(type(keys_of(shown("zoom_in"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return zoom() > out; }, kPatienceMs)) << "zoom in";
    const float in = zoom();
    ASSERT_TRUE(type("plus"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return zoom() > in; }, kPatienceMs)) << "+ zooms in too";

    ASSERT_TRUE(type(keys_of(shown("scale_fill"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scale() == 1; }, kPatienceMs)) << "fill";
    ASSERT_TRUE(type(keys_of(shown("scale_fit"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scale() == 0; }, kPatienceMs)) << "fit";
    ASSERT_TRUE(type(keys_of(original)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return scale() == 2; }, kPatienceMs)) << "1:1";

    // Undo on the key labelled Z, as its menu item shows; Ctrl with the key labelled Y does not undo.
    ASSERT_TRUE(type(keys_of(shown("delete"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictures() == 1; }, kPatienceMs)) << "a picture to the Trash";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->core().menu_state().undo_enabled; }, kPatienceMs));
    ASSERT_TRUE(type("ctrl+y"));
    QTest::qWait(300);  // an undo, were there one, would bring the file back by now
    EXPECT_EQ(pictures(), 1) << "Ctrl+Y does not undo";
    ASSERT_TRUE(type(keys_of(shown("undo"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pictures() == 2; }, kPatienceMs)) << "Ctrl+Z brings it back";
}

INSTANTIATE_TEST_SUITE_P(GermanAndFrench, KeyboardLayoutWindow, testing::Values("de", "fr"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace kz::shell
