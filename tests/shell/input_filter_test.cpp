/*
 * Checks which key events an application-wide filter hands to the core and which it leaves to Qt.
 * The fixture shows a window, names it as the core's host and then installs the filter; a fake
 * core logs what it is told as text, while the window records the presses that get through.
 * Reading the two records side by side shows whether a key was consumed or passed on, and counters
 * on actions show when a shortcut took it. Auto-repeat, other windows, activation and palette
 * changes are sent through the same filter.
 */
#include "shell/input_filter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <set>
#include <string>
#include <vector>

#include "patience.h"

namespace kz::shell {
namespace {

// Answers the filter's questions from fields that a test sets beforehand and writes what it is
// told to a single log, so one comparison covers both content and order.
class FakeCore final : public KeyTarget {
public:
    bool keys_held_elsewhere() const override { return held; }
    QWindow* host_window() const override { return host; }
    void key_down(std::string_view name, CoreModifiers mods, bool repeat) override {
        // Modifiers follow the name in a fixed order, whatever was pressed first, and Alt is not
        // written: a bound Ctrl+C logs "down C ctrl".
        log.push_back("down " + std::string(name) + (mods.ctrl ? " ctrl" : "") + (mods.cmd ? " cmd" : "") +
                      (mods.shift ? " shift" : "") + (repeat ? " repeat" : ""));
    }
    void key_up(std::string_view name) override { log.push_back("up " + std::string(name)); }
    bool key_is_bound(std::string_view name, CoreModifiers mods) override {
        // Shift counts only in the set for chords without Control or Super: Shift with R looks up
        // "Shift+R", but Ctrl+Shift+Z looks up plain "Z" among the Control chords. With both
        // Control and Super held, a match in either set is enough.
        return (mods.cmd && bound_with_cmd.contains(std::string(name))) ||
               (mods.ctrl && bound_with_ctrl.contains(std::string(name))) ||
               (!mods.cmd && !mods.ctrl && bound.contains((mods.shift ? "Shift+" : "") + std::string(name)));
    }
    void focus_lost() override { log.push_back("focus lost"); }
    void host_activated() override { log.push_back("activated"); }
    void palette_changed() override { log.push_back("palette"); }

    bool held = false;
    QWindow* host = nullptr;
    std::set<std::string> bound_with_cmd;
    std::set<std::string> bound_with_ctrl;
    std::set<std::string> bound;  // chords without Control or Super: "=", "Shift+R"
    std::vector<std::string> log;
};

// A widget that records the keys that reach it.
class KeyRecorder final : public QWidget {
public:
    std::vector<int> pressed;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // QTest presses the modifier key too
        if (e->key() != Qt::Key_Meta && e->key() != Qt::Key_Control) pressed.push_back(e->key());
    }
};

class InputFilterTest : public testing::Test {
protected:
    void SetUp() override {
        window.setFocusPolicy(Qt::StrongFocus);
        window.resize(200, 100);
        window.show();
        window.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
        // The widget has no window handle until it has been shown, so the host can be named only
        // now.
        core.host = window.windowHandle();
        // Installed last, so the events sent while the window is being shown stay out of a log
        // that tests compare whole.
        qApp->installEventFilter(&filter);
    }
    // Runs even when SetUp stopped at its assertion; Qt ignores the removal of a filter that was
    // not installed. Removing it here keeps the events of the window's own destruction away from
    // the filter.
    void TearDown() override { qApp->removeEventFilter(&filter); }

    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Sent to the window handle rather than the widget, because the host the core names is a
        // QWindow and the filter has to meet the key there, before Qt passes it to the focused
        // widget.
        QTest::keyPress(window.windowHandle(), static_cast<Qt::Key>(key), mods);
    }
    void click(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), static_cast<Qt::Key>(key), mods);
    }

    // The filter holds on to the core, so the core is declared first and destroyed after it.
    FakeCore core;
    InputFilter filter{core};
    KeyRecorder window;
};

TEST_F(InputFilterTest, NamedKeysGoToTheCoreAndNoFurther) {
    // No chord is bound here, so a key with a core name and no Control or Super goes to the core
    // without having to be bound.
    click(Qt::Key_Right);
    EXPECT_EQ(core.log, (std::vector<std::string>{"down Right", "up Right"}));
    EXPECT_TRUE(window.pressed.empty());
}

TEST_F(InputFilterTest, KeysWithoutACoreNameStayWithQt) {
    click(Qt::Key_F20);
    EXPECT_TRUE(core.log.empty());
    EXPECT_EQ(window.pressed, std::vector<int>{Qt::Key_F20});
}

TEST_F(InputFilterTest, SuperChordsReachTheCoreOnlyWhenBound) {
    core.bound_with_cmd = {"B"};
    // Presses without releases, since the release of an unbound chord reaches the core too and
    // would add an "up A" to the log.
    press(Qt::Key_A, Qt::MetaModifier);
    press(Qt::Key_B, Qt::MetaModifier);
    EXPECT_EQ(core.log, (std::vector<std::string>{"down B cmd"}));
    EXPECT_EQ(window.pressed, std::vector<int>{Qt::Key_A}) << "the unbound chord goes on to Qt alone";
}

TEST_F(InputFilterTest, ControlChordsPassOnUnlessBoundAndReachTheirShortcut) {
    core.bound_with_ctrl = {"C"};
    int quit = 0;
    QAction quit_action(&window);
    quit_action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(&quit_action, &QAction::triggered, [&] { ++quit; });
    window.addAction(&quit_action);

    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_J, Qt::ControlModifier);
    click(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(core.log, (std::vector<std::string>{"down C ctrl", "up Q"}))
        << "only the bound chord's press reaches the core; the shortcut takes its press; every release goes";
    EXPECT_EQ(window.pressed, std::vector<int>{Qt::Key_J}) << "the unbound chord goes on to Qt";
    EXPECT_EQ(quit, 1) << "Ctrl+Q reaches the window's action";
}

// Keys as the X server delivers them on German and French layouts, key code and keysym included: each
// reads as the character on it, the reading the keymap binds goes, and a release names the key its
// press named even when Shift was let go first.
TEST_F(InputFilterTest, KeysReachTheCoreAsTheCharactersOnThem) {
    // The set decides between two readings of one press. The + key reads as Shift+= or as =; only
    // "=" is bound, so it arrives as "down =" without shift. In the same way Shift with the French
    // 8 key arrives as plain "8".
    core.bound = {"=", "-", "8"};
    core.bound_with_ctrl = {"Z"};
    const struct {
        QEvent::Type type;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // Key code 17 is what ties the French release to its press: Qt key, modifiers and keysym
        // have all changed by then. Read afresh, the release would be the key of _, that is "up
        // -"; the expected "up 8" needs the name kept from the press.
        quint32 keycode;
        quint32 keysym;
        const char* text;
    } events[] = {
        {QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, 61, 0x2d, "-"},  // German -, on US /
        {QEvent::KeyRelease, Qt::Key_Minus, Qt::NoModifier, 61, 0x2d, "-"},
        {QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, 35, 0x2b, "+"},  // German +: Shift+= is not bound
        {QEvent::KeyRelease, Qt::Key_Plus, Qt::NoModifier, 35, 0x2b, "+"},
        {QEvent::KeyPress, Qt::Key_8, Qt::ShiftModifier, 17, 0x38, "8"},  // French Shift with "_ 8"
        {QEvent::KeyRelease, Qt::Key_Underscore, Qt::NoModifier, 17, 0x5f, "_"},  // Shift let go first
        {QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, 29, 0x7a, "\x1a"},  // German Ctrl+Z, on US Y
        {QEvent::KeyRelease, Qt::Key_Z, Qt::ControlModifier, 29, 0x7a, "\x1a"},
        {QEvent::KeyPress, Qt::Key_Y, Qt::ControlModifier, 52, 0x79, "\x19"},  // German Ctrl+Y: unbound
    };
    for (const auto& e : events) {
        // This constructor carries the native key code and keysym; the shorter ones used further
        // down leave both at 0.
        QKeyEvent event(e.type, e.key, e.mods, e.keycode, e.keysym, 0, QString::fromUtf8(e.text));
        QApplication::sendEvent(window.windowHandle(), &event);
    }
    EXPECT_EQ(core.log, (std::vector<std::string>{"down -", "up -", "down =", "up =", "down 8", "up 8",
                                                  "down Z ctrl", "up Z"}));
    EXPECT_EQ(window.pressed, std::vector<int>{Qt::Key_Y}) << "the unbound chord goes on to Qt";
}

TEST_F(InputFilterTest, SheetsAlertsAndPanelsKeepTheKeyboard) {
    core.held = true;
    click(Qt::Key_Left);
    EXPECT_TRUE(core.log.empty());
    EXPECT_EQ(window.pressed, std::vector<int>{Qt::Key_Left});
}

TEST_F(InputFilterTest, KeysOfOtherWindowsStayThere) {
    KeyRecorder other;
    other.resize(100, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, kPatienceMs));
    // The host is still the fixture's window and Space has a core name, so only the window it was
    // sent to keeps it out of the log.
    QTest::keyClick(other.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(core.log.empty());
    EXPECT_EQ(other.pressed, std::vector<int>{Qt::Key_Space});
}

TEST_F(InputFilterTest, AutoRepeatSendsRepeatsButNoRelease) {
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, "", false);
    // Under X11 a held key arrives as pairs of release and press, both flagged as repeats by the
    // last argument. Passing the flagged release on would make the core believe the key was let go
    // at each repeat.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, "", true);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, "", true);
    QKeyEvent last(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, "", false);
    for (QKeyEvent* e : {&first, &release, &repeat, &last}) QApplication::sendEvent(window.windowHandle(), e);
    EXPECT_EQ(core.log, (std::vector<std::string>{"down Right", "down Right repeat", "up Right"}));
}

// Qt looks for a matching shortcut before it delivers the key press, so a filter that acted on the
// press alone would come too late and the plain Right action would fire.
TEST_F(InputFilterTest, ShortcutsDoNotTakeKeysTheCoreConsumes) {
    int fired_plain = 0;
    int fired_super = 0;
    QAction plain(&window);
    plain.setShortcut(QKeySequence(Qt::Key_Right));
    QObject::connect(&plain, &QAction::triggered, [&] { ++fired_plain; });
    window.addAction(&plain);
    QAction super(&window);
    super.setShortcut(QKeySequence(Qt::META | Qt::Key_Q));
    QObject::connect(&super, &QAction::triggered, [&] { ++fired_super; });
    window.addAction(&super);

    click(Qt::Key_Right);
    click(Qt::Key_Q, Qt::MetaModifier);
    EXPECT_EQ(fired_plain, 0);
    EXPECT_EQ(fired_super, 1) << "an unbound Super chord still reaches its shortcut";
    EXPECT_EQ(core.log.front(), "down Right");
}

TEST_F(InputFilterTest, LosingTheWindowTellsTheCore) {
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(window.windowHandle(), &deactivate);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(window.windowHandle(), &activate);
    EXPECT_EQ(core.log, (std::vector<std::string>{"focus lost", "activated"}));
}

TEST_F(InputFilterTest, APaletteChangeIsPassedOn) {
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    // The palette belongs to the whole application, so it is read first and put back for the tests
    // that follow.
    const QPalette before = QGuiApplication::palette();
    QApplication::setPalette(dark);
    QApplication::setPalette(before);
    // Asks for at least one entry, not a number: the palette is set twice, and Qt tells more than
    // one object about a change.
    EXPECT_GE(std::count(core.log.begin(), core.log.end(), "palette"), 1);
}

}  // namespace
}  // namespace kz::shell
