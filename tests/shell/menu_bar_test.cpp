// The menu bar on a headless engine, offscreen with Qt's own (non-native) menu bar: its items against
// the table, the core's menu state mirrored, triggers that reach the core, chords through the real
// key filter, and the bar put back after something replaces it.
#include "shell/chrome/menu_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/app_core.h"
#include "shell/core_model.h"
#include "patience.h"

namespace kz::shell {
namespace {

// One line per item: title, the shortcut or badge after a tab, "[x]"/"[ ]" for checkable items and
// "(off)" for disabled ones; "-" for a separator, "Title >" for a flyout.
std::vector<std::string> lines_of(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            out.emplace_back("-");
            continue;
        }
        std::string line = a->text().toStdString();
        if (a->menu()) line += " >";
        if (!a->shortcut().isEmpty()) line += "\t" + a->shortcut().toString(QKeySequence::PortableText).toStdString();
        if (a->isCheckable()) line += a->isChecked() ? " [x]" : " [ ]";
        if (!a->isEnabled()) line += " (off)";
        out.push_back(line);
    }
    return out;
}

QMenu* menu_named(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->text() == title) return a->menu();
    return nullptr;
}

class MenuBarTest : public testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
        callbacks_.menu_action = [this](std::string_view id) {
            sent_.emplace_back(id);
            core_.menu_action(id);
            while (core_.next_effect()) {
            }
        };
        callbacks_.tracking = [this](int d) { depth_ += d; };
        callbacks_.menu_open = [this] { return depth_ > 0; };
        callbacks_.wake = [this] { ++wakes_; };
    }

    bridge::AppCoreHandle core_{engine::AppCore::headless(640, 480, 1.0f)};
    QMainWindow window_;
    MenuCallbacks callbacks_;
    std::vector<std::string> sent_;
    int depth_ = 0;
    int wakes_ = 0;
};

TEST_F(MenuBarTest, NineMenusAsTheTableHasThem) {
    MenuBar menus(core_, window_, callbacks_);
    ASSERT_EQ(window_.menuBar(), menus.menu_bar());
    std::vector<std::string> titles;
    for (QAction* a : menus.menu_bar()->actions()) titles.push_back(a->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Vorla Viewer", "File", "Edit", "View", "Go", "Image", "Playback",
                                                "Window", "Help"}));
    QMenuBar* bar = menus.menu_bar();
    // No installer yet: About, Settings, Quit; no Hide items and no update check on this desktop.
    EXPECT_EQ(lines_of(menu_named(bar, "Vorla Viewer")),
              (std::vector<std::string>{"About Vorla Viewer", "-", "Settings\u2026\tCtrl+,", "-",
                                        "Quit Vorla Viewer\tCtrl+Q"}));
    EXPECT_EQ(lines_of(menu_named(bar, "File")),
              (std::vector<std::string>{"Open File\u2026\tCtrl+O", "Open Folder\u2026\tCtrl+Shift+O",
                                        "Stop Scanning (off)", "-", "Close Window\tCtrl+W", "-",
                                        "Save Rotation\tCtrl+S (off)", "Show in File Manager (off)", "-",
                                        "Move to Trash\tCtrl+Backspace", "Delete Immediately\u2026\tCtrl+Shift+Del"}));
    EXPECT_EQ(lines_of(menu_named(bar, "Window")),
              (std::vector<std::string>{"Minimize\tCtrl+M", "Zoom", "-", "Bring All to Front"}));
    const auto view = lines_of(menu_named(bar, "View"));
    EXPECT_EQ(view.size(), 21u);
    EXPECT_EQ(view.front(), "Fit\t8 [x]") << "the first keymap chord as a badge; the core starts at fit";
    EXPECT_EQ(view[7], "Quick Full Screen\tF [ ]");
    EXPECT_EQ(view[14], "Show Detailed Info\tCtrl+I [ ]") << "a menu chord, no badge";
    EXPECT_EQ(view.back(), "Customize Toolbar\u2026");
    EXPECT_EQ(lines_of(menu_named(bar, "Playback")),
              (std::vector<std::string>{"Play/Pause\tP", "Next Frame\t.", "Previous Frame\t,", "-", "Audio >",
                                        "Subtitles\tC [ ]", "Subtitle Track >", "-", "Mute Sound\tM [ ]"}));
    // Only the fixed chords are shortcuts, and nothing repeats while held.
    int shortcuts = 0;
    for (QAction* a : bar->findChildren<QAction*>()) {
        EXPECT_FALSE(a->autoRepeat()) << a->text().toStdString();
        if (!a->shortcut().isEmpty()) ++shortcuts;
    }
    EXPECT_EQ(shortcuts, 13) << "the eleven menu chords, Ctrl+W and Ctrl+M";
}

// At launch only the titles and the shortcuts: the items come when the first menu opens (or the model
// asks once the canvas is up), all of them, as a bar built whole has them, the early ones included.
TEST_F(MenuBarTest, LaterMenusGetTheirItemsWhenTheFirstOneOpens) {
    QMainWindow whole_window;
    callbacks_.install_command_line_tool = [] {};
    MenuBar whole(core_, whole_window, callbacks_);
    MenuBar menus(core_, window_, callbacks_, MenuBar::Contents::Later);
    QMenuBar* bar = menus.menu_bar();
    ASSERT_EQ(bar->actions().size(), 9);
    EXPECT_FALSE(menus.filled());
    for (QAction* top : bar->actions()) EXPECT_TRUE(top->menu()->actions().isEmpty()) << top->text().toStdString();
    QAction* copy = menus.item("copy");
    ASSERT_NE(copy, nullptr) << "a shortcut's item is made at once";
    EXPECT_TRUE(window_.actions().contains(copy)) << "and acts from the window";
    EXPECT_EQ(menus.item("zoom_in"), nullptr);
    int shortcuts = 0;
    for (QAction* a : window_.actions()) shortcuts += !a->shortcut().isEmpty();
    EXPECT_EQ(shortcuts, 13);

    window_.resize(800, 600);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_, kPatienceMs));
    QMenu* file = menu_named(bar, "File");
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, kPatienceMs)) << "the click opens it";
    EXPECT_TRUE(menus.filled());
    EXPECT_EQ(depth_, 1);
    for (int m = 0; m < 9; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(lines_of(bar->actions()[m]->menu()), lines_of(whole.menu_bar()->actions()[m]->menu()));
    }
    EXPECT_EQ(menus.item("copy"), copy) << "the early item took its place";
    EXPECT_TRUE(window_.actions().contains(copy)) << "and still acts from the window, as a hidden bar needs";
    EXPECT_GT(file->height(), file->actionGeometry(file->actions().last()).bottom()) << "sized with its items";
    shortcuts = 0;
    for (QAction* a : bar->findChildren<QAction*>()) {
        EXPECT_FALSE(a->autoRepeat()) << a->text().toStdString();
        shortcuts += !a->shortcut().isEmpty();
    }
    EXPECT_EQ(shortcuts, 13) << "no chord made twice";
    for (QMainWindow* w : {&window_, &whole_window}) {
        shortcuts = 0;
        for (QAction* a : w->actions()) shortcuts += !a->shortcut().isEmpty();
        EXPECT_EQ(shortcuts, 13) << "the window holds every chord once, filled early or late";
    }
    file->close();
    menus.item("zoom_in")->trigger();
    EXPECT_EQ(sent_, std::vector<std::string>{"zoom_in"});
    menus.fill();  // once only
    EXPECT_EQ(lines_of(file), lines_of(whole.menu_bar()->actions()[1]->menu()));
}

TEST_F(MenuBarTest, TheInstallerItemComesWithItsCallback) {
    int installs = 0;
    callbacks_.install_command_line_tool = [&] { ++installs; };
    MenuBar menus(core_, window_, callbacks_);
    QMenu* app = menu_named(menus.menu_bar(), "Vorla Viewer");
    EXPECT_EQ(lines_of(app)[3], "Install Command-Line Tool\u2026");
    app->actions()[3]->trigger();
    EXPECT_EQ(installs, 1);
}

TEST_F(MenuBarTest, TheMenuStateBecomesMarksFlagsAndTheUndoTitle) {
    MenuBar menus(core_, window_, callbacks_);
    auto checked = [&](const char* id) { return menus.item(id)->isChecked(); };
    bridge::MenuStateFfi s;
    s.scale = bridge::ScaleMode::Original;
    menus.sync(s);
    EXPECT_FALSE(checked("scale_fit"));
    EXPECT_FALSE(checked("scale_fill"));
    EXPECT_TRUE(checked("scale_original"));
    s.scale = static_cast<bridge::ScaleMode>(7);  // no such mode: no mark
    menus.sync(s);
    EXPECT_FALSE(checked("scale_fit") || checked("scale_fill") || checked("scale_original"));

    s.reveal_enabled = true;
    s.undo_enabled = true;
    s.undo_label = "Undo Move to Trash";
    s.panels_hidden = true;
    s.hide_panels_enabled = false;
    s.compare_pinned_here = true;
    s.compare_pin_enabled = true;
    menus.sync(s);
    EXPECT_TRUE(menus.item("reveal")->isEnabled());
    EXPECT_TRUE(menus.item("undo")->isEnabled());
    EXPECT_EQ(menus.item("undo")->text(), "Undo Move to Trash");
    EXPECT_EQ(menus.item("toggle_panels")->text().section('\t', 0, 0), "Hide Panels") << "the title stays";
    EXPECT_TRUE(checked("toggle_panels"));
    EXPECT_FALSE(menus.item("toggle_panels")->isEnabled());
    EXPECT_TRUE(checked("compare_pin"));
    EXPECT_TRUE(menus.item("compare_pin")->isEnabled());
    EXPECT_FALSE(menus.item("compare_toggle")->isEnabled());
    s.undo_label.clear();
    menus.sync(s);
    EXPECT_EQ(menus.item("undo")->text(), "Undo");
}

// A trigger sends the id; the mark follows the core's state, not Qt's own toggle.
TEST_F(MenuBarTest, ChoosingAnItemSendsItsIdAndTheMarkFollowsTheCore) {
    MenuBar menus(core_, window_, callbacks_);
    menus.item("info")->trigger();
    EXPECT_EQ(sent_, std::vector<std::string>{"info"});
    EXPECT_EQ(menus.item("info")->isChecked(), core_.menu_state().info_basic);
    menus.item("scale_fit")->trigger();  // already fit: Qt unchecks it, the core keeps fit
    EXPECT_TRUE(menus.item("scale_fit")->isChecked());
}

TEST_F(MenuBarTest, BadgesFollowTheKeymapAndNeverSitBesideAShortcut) {
    MenuBar menus(core_, window_, callbacks_);
    EXPECT_EQ(menus.item("zoom_in")->text(), "Zoom In\t=");
    core_.keymap_begin_edit();
    ASSERT_TRUE(core_.keymap_capture("zoom_in", 0, "Z", false, true, false, false));
    menus.refresh_shortcut_badges();
    EXPECT_EQ(menus.item("zoom_in")->text(), "Zoom In\tShift+Z");
    ASSERT_TRUE(core_.keymap_capture("copy", 0, "K", false, false, false, false));
    menus.refresh_shortcut_badges();
    EXPECT_EQ(menus.item("copy")->text(), "Copy") << "Ctrl+C is its shortcut";
}

TEST_F(MenuBarTest, TheFlyoutsSayThereIsNoVideo) {
    MenuBar menus(core_, window_, callbacks_);
    menus.fill_audio_menu();
    menus.fill_subtitles_menu();
    EXPECT_EQ(lines_of(menus.audio_menu()), std::vector<std::string>{"No Video (off)"});
    EXPECT_EQ(lines_of(menus.subtitles_menu()), std::vector<std::string>{"No Video (off)"});
}

// Another bar set on the window, or an item taken out, is undone on the next turn with the current
// state; while a menu is open it waits for the last one to close.
TEST_F(MenuBarTest, AReplacedBarComesBackWithItsState) {
    MenuBar menus(core_, window_, callbacks_);
    bridge::MenuStateFfi s;
    s.scale = bridge::ScaleMode::Fill;
    s.undo_enabled = true;
    s.undo_label = "Undo Rotate";
    menus.sync(s);
    // What the core said last is what the new bar shows.
    core_.menu_action("scale_fill");
    core_.menu_action("rotate_cw");
    core_.tick();
    while (core_.next_effect()) {
    }
    const bridge::MenuStateFfi now = core_.menu_state();
    ASSERT_EQ(now.scale, bridge::ScaleMode::Fill);

    const auto window_chords = [&] {
        int n = 0;
        for (QAction* a : window_.actions()) n += !a->shortcut().isEmpty();
        return n;
    };
    window_.setMenuBar(new QMenuBar);
    EXPECT_FALSE(menus.is_installed());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the window drops the old bar
    QCoreApplication::processEvents();
    ASSERT_TRUE(menus.is_installed());
    EXPECT_EQ(window_chords(), 13) << "the new bar's chords, each once";
    EXPECT_EQ(window_.menuBar(), menus.menu_bar());
    EXPECT_TRUE(menus.item("scale_fill")->isChecked());
    EXPECT_EQ(menus.item("undo")->text().toStdString(), now.undo_label);

    depth_ = 1;  // a menu is open
    menus.menu_bar()->removeAction(menus.menu_bar()->actions()[1]);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menus.is_installed()) << "nothing is replaced under an open menu";
    depth_ = 0;
    menus.reassert();  // what the end of tracking does
    EXPECT_TRUE(menus.is_installed());
    EXPECT_EQ(menus.menu_bar()->actions().size(), 9);
    EXPECT_EQ(window_chords(), 13) << "while the replaced bar waits for its deletion, its chords are gone";

    // A removal from some other menu changes nothing.
    QMenuBar* before = menus.menu_bar();
    QMenu other;
    QAction* a = other.addAction("x");
    other.removeAction(a);
    QCoreApplication::processEvents();
    EXPECT_EQ(menus.menu_bar(), before);
}

TEST_F(MenuBarTest, OpeningAndClosingAMenuIsCounted) {
    MenuBar menus(core_, window_, callbacks_);
    QMenu* file = menu_named(menus.menu_bar(), "File");
    Q_EMIT file->aboutToShow();
    Q_EMIT menus.audio_menu()->aboutToShow();
    EXPECT_EQ(depth_, 2);
    EXPECT_EQ(lines_of(menus.audio_menu()), std::vector<std::string>{"No Video (off)"}) << "filled as it opens";
    Q_EMIT menus.audio_menu()->aboutToHide();
    Q_EMIT file->aboutToHide();
    EXPECT_EQ(depth_, 0);
}

TEST(MenuKeySequence, EveryMenuChordBecomesOneQtChord) {
    const bridge::AppCoreHandle core(engine::AppCore::headless(64, 64, 1.0f));
    const std::map<std::string, QKeySequence> want = {
        {"copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"copy_path", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        {"save_rotation", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"delete", QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
        {"delete_permanent", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)},
        {"undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"open_file", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"open_folder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {"full_exif", QKeySequence(Qt::CTRL | Qt::Key_I)},
        {"settings", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"next", QKeySequence()},
        {"nonsense", QKeySequence()},
    };
    for (const auto& [id, keys] : want) EXPECT_EQ(menu_key_sequence(core, id), keys) << id;
}

// The whole road: the model installs the bar on its main window, and chords go through the real key
// filter. Ctrl+C is in the keymap: the core copies, the item does not fire too. Ctrl+Shift+O is not:
// its item fires once. A held Ctrl+Backspace (not in the keymap) moves one file, not one per repeat.
class MenuRoad : public testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
        ShellPorts ports;
        ports.quit = [this] { ++quits_; };
        const std::vector<std::string> args = {"vorla"};
        model_ = std::make_unique<CoreModel>(
            std::make_unique<bridge::AppCoreHandle>(engine::AppCore::headless(640, 480, 1.0f)), args, "test",
            std::move(ports));
        window_.setCentralWidget(new QWidget);
        window_.resize(400, 300);
        model_->set_host(&window_, nullptr);
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, kPatienceMs));
        window_.centralWidget()->setFocus();
    }
    void TearDown() override { model_.reset(); }
    QAction* action(const char* id) { return window_.menuBar()->findChild<QAction*>(id); }

    QMainWindow window_;
    int quits_ = 0;
    std::unique_ptr<CoreModel> model_;
};

TEST_F(MenuRoad, ChordsReachTheCoreOrTheirItemOnceEach) {
    ASSERT_NE(action("copy"), nullptr) << "the model installed the menu bar";
    for (QAction* top : window_.menuBar()->actions())
        ASSERT_TRUE(top->menu()->actions().isEmpty()) << "no menu has opened: the chords act from the window";
    std::map<std::string, int> fired;
    for (const char* id : {"copy", "open_folder", "delete", "quit"}) {
        QObject::connect(action(id), &QAction::triggered, [&fired, id] { ++fired[id]; });
    }
    QTest::keyClick(window_.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(fired["copy"], 0) << "the keymap binds Ctrl+C: the core copies, the item stays quiet";

    QTest::keyClick(window_.windowHandle(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired["open_folder"], 1);
    ASSERT_TRUE(model_->open_panel().panel_open()) << "the item reached the core, which asked for the panel";
    EXPECT_EQ(model_->open_panel().dialog()->fileMode(), QFileDialog::Directory);
    model_->open_panel().dialog()->reject();
    QCoreApplication::processEvents();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, kPatienceMs));

    // Held: one press, then the X server's repeats.
    QWindow* w = window_.windowHandle();
    ::qt_handleKeyEvent(w, QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier, {}, false);
    for (int i = 0; i < 20; ++i) {
        ::qt_handleKeyEvent(w, QEvent::KeyRelease, Qt::Key_Backspace, Qt::ControlModifier, {}, true);
        ::qt_handleKeyEvent(w, QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier, {}, true);
    }
    ::qt_handleKeyEvent(w, QEvent::KeyRelease, Qt::Key_Backspace, Qt::ControlModifier, {}, false);
    EXPECT_EQ(fired["delete"], 1) << "a held Ctrl+Backspace fires once";

    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(fired["quit"], 1);
    EXPECT_EQ(quits_, 1);
}

// Full screen hides the menu bar: every menu chord still fires its item once, and once again when the
// bar shows, filled or not.
TEST_F(MenuRoad, MenuChordsActOnceWithTheBarHiddenAndShown) {
    const struct {
        const char* id;
        QKeyCombination keys;
    } chords[] = {
        {"quit", Qt::CTRL | Qt::Key_Q},           {"open_file", Qt::CTRL | Qt::Key_O},
        {"open_folder", Qt::CTRL | Qt::SHIFT | Qt::Key_O}, {"full_exif", Qt::CTRL | Qt::Key_I},
        {"delete", Qt::CTRL | Qt::Key_Backspace},
    };
    std::map<std::string, int> fired;
    for (const auto& c : chords)
        QObject::connect(action(c.id), &QAction::triggered, [&fired, id = c.id] { ++fired[id]; });
    QWindow* w = window_.windowHandle();
    const auto press_each = [&](const char* when) {
        for (const auto& c : chords) {
            SCOPED_TRACE(std::string(when) + ": " + c.id);
            fired.clear();
            QTest::keyClick(w, c.keys.key(), c.keys.keyboardModifiers());
            EXPECT_EQ(fired[c.id], 1);
            if (model_->open_panel().panel_open()) model_->open_panel().dialog()->reject();
            QCoreApplication::processEvents();
            window_.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, kPatienceMs));
        }
    };
    window_.menuBar()->hide();
    press_each("hidden, before the menus are filled");
    window_.menuBar()->show();
    press_each("shown again");
    for (QAction* top : window_.menuBar()->actions()) Q_EMIT top->menu()->aboutToShow();  // filled
    for (QAction* top : window_.menuBar()->actions()) Q_EMIT top->menu()->aboutToHide();
    ASSERT_FALSE(window_.menuBar()->actions()[1]->menu()->actions().isEmpty());
    window_.menuBar()->hide();
    press_each("hidden, filled");
    window_.menuBar()->show();
    press_each("shown, filled");
}

// While any menu is open the model neither re-installs the bar nor touches the chrome; the last one
// closing does both.
TEST_F(MenuRoad, AReplacementUnderAnOpenMenuIsRepairedWhenItCloses) {
    QMenu* file = nullptr;
    for (QAction* a : window_.menuBar()->actions())
        if (a->text() == "File") file = a->menu();
    ASSERT_NE(file, nullptr);
    Q_EMIT file->aboutToShow();
    EXPECT_TRUE(model_->menu_open());
    window_.menuBar()->removeAction(window_.menuBar()->actions()[1]);  // the sentinel goes
    QCoreApplication::processEvents();
    model_->apply({bridge::CoreEffectFfi::MenuStateChanged{}});
    EXPECT_EQ(window_.menuBar()->actions().size(), 8) << "nothing replaced under the open menu";
    Q_EMIT file->aboutToHide();
    EXPECT_FALSE(model_->menu_open());
    EXPECT_EQ(window_.menuBar()->actions().size(), 9) << "repaired as the menu closed";
}

// Building the menu bar draws its overflow chevron from the symbol table: Qt would otherwise read it
// from an image file and load every image-format plugin to probe it, before the first picture.
TEST(AppStyleTest, BuildingAMenuBarLoadsNoImageFormatPlugin) {
    const auto image_plugins_mapped = [] {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("/imageformats/") != std::string::npos) return true;
        return false;
    };
    if (image_plugins_mapped()) GTEST_SKIP() << "an earlier test in this process loaded them";
    QMainWindow window;
    window.setMenuBar(new QMenuBar);
    for (auto which : {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
        EXPECT_FALSE(window.style()->standardIcon(which).pixmap(16).isNull());
    EXPECT_FALSE(image_plugins_mapped());
}

}  // namespace
}  // namespace kz::shell
