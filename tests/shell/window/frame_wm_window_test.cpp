// The main window's frame under a window manager (openbox, started by with_openbox.sh): a window
// that goes to full screen and back, or quits and starts again, comes back exactly where and as
// large as it was. The frames are read from the X server: the manager's frame window around ours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <optional>

#include "bridge/app_core_handle.h"
#include "shell/chrome/window_chrome.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/settings/settings_window.h"
#include "window_road.h"

#include "../patience.h"

namespace kz::shell {
namespace {

// Runs a program to its end (5 s at most); its standard output, empty when it failed.
QByteArray run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool ended = p.waitForFinished(5000);
    if (!ended) {
        p.kill();
        p.waitForFinished(-1);
    }
    const bool good = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = good;
    return good ? p.readAllStandardOutput() : QByteArray();
}

// A window's rectangle as the X server has it; with `frame`, that of the window manager's frame
// around it (the ancestor that is a child of the root window), border included.
QRect x_rect(QString id, bool frame) {
    for (int depth = 0; depth < 8; ++depth) {
        QRect r;
        int border = 0;
        QString parent, root;
        for (const QByteArray& line : run("xwininfo", {"-tree", "-stats", "-id", id}).split('\n')) {
            const QByteArray t = line.trimmed();
            auto number = [&](const char* key) { return t.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().toInt(); };
            auto window = [&](const char* key) {
                return QString::fromLatin1(t.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').value(0));
            };
            if (t.startsWith("Absolute upper-left X:")) r.moveLeft(number("Absolute upper-left X:"));
            if (t.startsWith("Absolute upper-left Y:")) r.moveTop(number("Absolute upper-left Y:"));
            if (t.startsWith("Width:")) r.setWidth(number("Width:"));
            if (t.startsWith("Height:")) r.setHeight(number("Height:"));
            if (t.startsWith("Border width:")) border = number("Border width:");
            if (t.startsWith("Root window id:")) root = window("Root window id:");
            if (t.startsWith("Parent window id:")) parent = window("Parent window id:");
        }
        if (!frame || parent.isEmpty() || parent == root) return r.adjusted(-border, -border, border, border);
        id = parent;
    }
    return {};
}

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Waits until `read` gives the same rectangle for 300 ms running (the manager has settled) and
// returns it.
template <class Read>
QRect settled(Read read) {
    QRect last = read();
    QDeadlineTimer still(300);
    for (QDeadlineTimer until(kPatienceMs); !until.hasExpired();) {
        QTest::qWait(50);  // the step between two looks
        const QRect now = read();
        if (now != last) {
            last = now;
            still.setRemainingTime(300);
        } else if (still.hasExpired()) {
            break;
        }
    }
    return last;
}

// The executable under openbox: a window moved and resized, taken to full screen and back with F
// and quit with Ctrl+Q opens at the same frame on every later launch.
class VorlaProcessUnderWm : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(dir_.path() + "/a.png"));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
    }
    // Starts the viewer and waits for its window; the window's id.
    QString launch(QProcess& vorla, const QStringList& args) {
        vorla.setProcessEnvironment(env_);
        vorla.start(KZ_VORLA, args + QStringList{dir_.path() + "/a.png"});
        if (!vorla.waitForStarted(kPatienceMs)) return {};
        QString id;
        // A window that never came shows as an empty id.
        (void)QTest::qWaitFor(
            [&] {
                const QByteArray out = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(vorla.processId())});
                id = QString::fromLatin1(out.split('\n').value(0).trimmed());
                return !id.isEmpty() || vorla.state() != QProcess::Running;
            },
            kPatienceMs);
        return id;
    }
    // Types keys into the window once it has the focus.
    bool type(QProcess& vorla, const QString& id, const QString& keys) {
        bool typed = false;
        (void)QTest::qWaitFor(
            [&] {
                run("xdotool", {"windowactivate", "--sync", id, "key", keys}, &typed);
                return typed || vorla.state() != QProcess::Running;
            },
            kPatienceMs);
        return typed;
    }
    bool quit(QProcess& vorla, const QString& id) {
        if (!type(vorla, id, "ctrl+q") || !vorla.waitForFinished(kPatienceMs)) return false;
        return vorla.exitStatus() == QProcess::NormalExit && vorla.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QProcessEnvironment env_;
};

TEST_F(VorlaProcessUnderWm, AMovedWindowKeepsItsFrameThroughFullScreenAndRelaunches) {
    QProcess first;
    const QString id = launch(first, {"--windowed"});
    ASSERT_FALSE(id.isEmpty());
    QTest::qWait(300);  // start-up settles: no saved frame
    ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, true) != x_rect(id, false); }, kPatienceMs)) << "framed";
    bool ok = false;
    run("xdotool", {"windowsize", id, "700", "520"}, &ok);
    ASSERT_TRUE(ok);
    run("xdotool", {"windowmove", id, "130", "95"}, &ok);
    ASSERT_TRUE(ok);
    const QRect moved = settled([&] { return x_rect(id, true); });
    const QRect inside = x_rect(id, false);
    ASSERT_EQ(inside.size(), QSize(700, 520));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (int trip = 1; trip <= 2; ++trip) {
        SCOPED_TRACE("full screen and back, " + std::to_string(trip));
        ASSERT_TRUE(type(first, id, "f"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, false) == screen; }, kPatienceMs))
            << text(x_rect(id, false));
        ASSERT_TRUE(type(first, id, "f"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, false) != screen; }, kPatienceMs)) << "F leaves full screen";
        EXPECT_EQ(text(settled([&] { return x_rect(id, true); })), text(moved));
        EXPECT_EQ(text(x_rect(id, false)), text(inside));
    }
    ASSERT_TRUE(quit(first, id));

    // Twice windowed, then in full screen, which F leaves for the saved frame.
    for (const bool full : {false, false, true}) {
        SCOPED_TRACE(full ? "launch in full screen" : "launch");
        QProcess again;
        const QString next = launch(again, full ? QStringList{"--fullscreen"} : QStringList{});
        ASSERT_FALSE(next.isEmpty());
        if (full) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(next, false) == screen; }, kPatienceMs));
            QTest::qWait(300);  // start-up settles before F, as at the first launch: no saved frame
            ASSERT_TRUE(type(again, next, "f"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(next, false) != screen; }, kPatienceMs));
        }
        EXPECT_EQ(text(settled([&] { return x_rect(next, true); })), text(moved));
        EXPECT_EQ(text(x_rect(next, false)), text(inside));
        ASSERT_TRUE(quit(again, next));
    }
}

// Full screen is kept from launch to launch: the viewer that comes back in it quits on Ctrl+Q, though
// its menu bar, where Quit lives, is hidden.
TEST_F(VorlaProcessUnderWm, CtrlQQuitsInFullScreen) {
    QProcess vorla;
    const QString id = launch(vorla, {"--fullscreen"});
    ASSERT_FALSE(id.isEmpty());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, false) == screen; }, kPatienceMs)) << text(x_rect(id, false));
    EXPECT_TRUE(quit(vorla, id)) << "Ctrl+Q in full screen";
    if (vorla.state() != QProcess::NotRunning) {
        vorla.kill();
        vorla.waitForFinished(-1);
    }
}

// Two launches over one saved frame (two double clicks in a file manager): the second window opens a
// step down and right of the first instead of exactly over it, whole inside the free area.
TEST_F(VorlaProcessUnderWm, ASecondWindowOpensBesideTheFirst) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QDir().mkpath(dir_.path() + "/config/VorlaViewer");
    QFile file(dir_.path() + "/config/VorlaViewer/settings.toml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[window]\nx = 120\ny = 90\nw = 640\nh = 480\n");
    file.close();
    QProcess first;
    const QString one = launch(first, {"--windowed"});
    ASSERT_FALSE(one.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(one, true) != x_rect(one, false); }, kPatienceMs)) << "framed";
    const QRect under = settled([&] { return x_rect(one, true); });
    QProcess second;
    const QString two = launch(second, {"--windowed"});
    ASSERT_FALSE(two.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(two, true) != x_rect(two, false); }, kPatienceMs)) << "framed";
    const QRect beside = settled([&] { return x_rect(two, true); });
    const QPoint step = beside.topLeft() - under.topLeft();
    EXPECT_NEAR(step.x(), 32, 2) << text(under) << " then " << text(beside);
    EXPECT_NEAR(step.y(), 32, 2) << text(under) << " then " << text(beside);
    EXPECT_EQ(beside.size(), under.size());
    EXPECT_TRUE(room.contains(beside)) << text(beside) << " in " << text(room);
    EXPECT_EQ(text(settled([&] { return x_rect(one, true); })), text(under)) << "the first stays put";
    ASSERT_TRUE(quit(second, two));
    ASSERT_TRUE(quit(first, one));
}

// Windows of the viewer opened one after the other with no saved frame, where the manager places them,
// lie whole inside the screen's free area, title bar and bottom edge included. A manager may place one
// hanging off the bottom (openbox put a second viewer at (2,295) on a 1080-row screen): the second one
// here is put there as it maps, the way such a manager would, and comes back whole.
TEST_F(VorlaProcessUnderWm, NewWindowsOpenWholeOnTheScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QProcess vorla[3];
    QString ids[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ids[i] = launch(vorla[i], {"--windowed"});
        ASSERT_FALSE(ids[i].isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(ids[i], true) != x_rect(ids[i], false); }, kPatienceMs))
            << "framed";
        if (i == 1) {
            const QRect placed = x_rect(ids[i], true);
            bool ok = false;
            run("xdotool",
                {"windowmove", ids[i], QString::number(room.left() + 2),
                 QString::number(room.bottom() - placed.height() / 2)},
                &ok);
            ASSERT_TRUE(ok);
        }
        const QRect frame = settled([&] { return x_rect(ids[i], true); });
        EXPECT_TRUE(room.contains(frame)) << text(frame) << " in " << text(room);
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(quit(vorla[i], ids[i])) << i;
}

// Whether the manager has the window maximized, as the X server holds its state.
bool maximized(const QString& id) {
    const QByteArray state = run("xprop", {"-id", id, "_NET_WM_STATE"});
    return state.contains("_NET_WM_STATE_MAXIMIZED_VERT") && state.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// A double click on the title bar, which openbox's stock bindings take as maximize or restore.
bool toggle_maximized(const QString& id) {
    const QRect frame = x_rect(id, true);
    const QRect inside = x_rect(id, false);
    if (inside.top() - frame.top() < 8) return false;  // no title bar
    bool ok = false;
    run("xdotool", {"mousemove", QString::number(frame.left() + frame.width() / 3),
                    QString::number(frame.top() + (inside.top() - frame.top()) / 2), "click", "--repeat", "2",
                    "--delay", "80", "1"},
        &ok);
    return ok;
}

// A window that comes back from its saved frame lies inside the screen's free area: one quit
// maximized comes back maximized and restores to a smaller frame inside the area; a frame stored
// hanging below the screen comes back whole on it, its size kept.
TEST_F(VorlaProcessUnderWm, ARestoredWindowLiesInsideTheFreeArea) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    {
        SCOPED_TRACE("a frame stored hanging below the screen");
        QDir().mkpath(dir_.path() + "/config/VorlaViewer");
        QFile file(dir_.path() + "/config/VorlaViewer/settings.toml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const int top = room.bottom() - 400;
        file.write(QStringLiteral("[window]\nx = 100\ny = %1\nw = 900\nh = 700\n").arg(top).toUtf8());
        file.close();
        QProcess vorla;
        const QString id = launch(vorla, {"--windowed"});
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, true) != x_rect(id, false); }, kPatienceMs)) << "framed";
        const QRect frame = settled([&] { return x_rect(id, true); });
        EXPECT_TRUE(room.contains(frame)) << text(frame) << " in " << text(room);
        EXPECT_EQ(frame.size(), QSize(900, 700)) << text(frame);
        EXPECT_FALSE(maximized(id));
        ASSERT_TRUE(quit(vorla, id));
    }
    {
        SCOPED_TRACE("quit maximized");
        QFile::remove(dir_.path() + "/config/VorlaViewer/settings.toml");
        QProcess first;
        const QString id = launch(first, {"--windowed"});
        ASSERT_FALSE(id.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, true) != x_rect(id, false); }, kPatienceMs)) << "framed";
        settled([&] { return x_rect(id, true); });
        ASSERT_TRUE(toggle_maximized(id));
        ASSERT_TRUE(QTest::qWaitFor([&] { return maximized(id); }, kPatienceMs));
        EXPECT_EQ(text(settled([&] { return x_rect(id, true); })), text(room));
        ASSERT_TRUE(quit(first, id));

        QProcess again;
        const QString next = launch(again, {});
        ASSERT_FALSE(next.isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return maximized(next); }, kPatienceMs)) << "back maximized";
        const QRect back = settled([&] { return x_rect(next, true); });
        EXPECT_TRUE(room.contains(back)) << text(back) << " in " << text(room);
        ASSERT_TRUE(toggle_maximized(next));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !maximized(next); }, kPatienceMs));
        const QRect normal = settled([&] { return x_rect(next, true); });
        EXPECT_TRUE(room.contains(normal)) << text(normal) << " in " << text(room);
        EXPECT_LT(normal.height(), room.height()) << "a normal frame to return to, not the whole area";
        EXPECT_LT(normal.width(), room.width());
        ASSERT_TRUE(quit(again, next));
    }
}

// The check of the settings window below, beside a main window at `main` (none: where the manager puts it).
void settings_window_opens_inside_the_screen(std::optional<QRect> main) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    struct Restore {
        QByteArray value;
        ~Restore() { qputenv("XDG_CONFIG_HOME", value); }
    } restore{old_config};
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(dir.path() + "/a.png"));
    ShellPorts ports;
    ports.quit = [] {};
    auto host = std::make_unique<SettingsWindowHost>();
    SettingsWindowHost* settings = host.get();
    ports.settings = std::move(host);
    const std::vector<std::string> args = {"vorla", (dir.path() + "/a.png").toStdString()};
    auto model = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
    settings->bind(*model);
    auto window = std::make_unique<MainWindow>(*model, model->state(), model->overlay_actions());
    ASSERT_NO_FATAL_FAILURE(show_and_open(*model, *window, 800, 600));
    if (main) {
        WindowChrome::set_frame(*window, *main, WindowChrome::margins_now(*window).value_or(QMargins()));
        const QString main_id = "0x" + QString::number(window->winId(), 16);
        ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(main_id, true).topLeft() == main->topLeft(); }, kPatienceMs))
            << text(x_rect(main_id, true));
    }

    // The size the window is first mapped at, by which the manager places it.
    struct FirstShow final : QObject {
        QSize size;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && size.isEmpty() && watched->objectName() == "settings_window")
                size = static_cast<QWidget*>(watched)->size();
            return false;
        }
    } first_show;
    qApp->installEventFilter(&first_show);
    settings->open();
    qApp->removeEventFilter(&first_show);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->window() && settings->window()->isVisible(); }, kPatienceMs));
    const QString id = "0x" + QString::number(settings->window()->winId(), 16);
    ASSERT_TRUE(QTest::qWaitFor([&] { return x_rect(id, true) != x_rect(id, false); }, kPatienceMs)) << "framed";
    const QRect frame = settled([&] { return x_rect(id, true); });
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(room.contains(frame)) << text(frame) << " in " << text(room);
    const auto size_text = [](QSize z) { return std::to_string(z.width()) + "x" + std::to_string(z.height()); };
    EXPECT_EQ(size_text(first_show.size), size_text(settings->window()->size())) << "mapped at the size it keeps";

    settings->window()->close();
    window.reset();
    model.reset();
}

// The settings window opens whole inside the screen's free area, title bar and bottom edge included,
// at the size it keeps: the window manager places it knowing that size. So it does beside a main
// window that the manager placed, and beside a large one at the screen's left edge.
TEST(SettingsUnderWm, TheSettingsWindowOpensInsideTheScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* what;
        std::optional<QRect> main;  // none: 800 x 600 where the manager puts it
    } cases[] = {
        {"beside a window the manager placed", std::nullopt},
        {"beside a large window at the left edge",
         QRect(room.left(), room.top(), room.width() * 2 / 3, room.height() * 3 / 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings_window_opens_inside_the_screen(c.main);
    }
}

}  // namespace
}  // namespace kz::shell
