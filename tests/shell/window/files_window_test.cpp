// Delete and undo as a user does them in the window: Delete moves the shown picture to the Trash
// (trash-list sees it there), Ctrl+Z brings it back byte for byte to its old place and shows it again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <set>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"

#include "../patience.h"

namespace kz::shell {
namespace {

bool near(QRgb got, QColor want) {
    return std::abs(qRed(got) - want.red()) <= 6 && std::abs(qGreen(got) - want.green()) <= 6 &&
           std::abs(qBlue(got) - want.blue()) <= 6;
}

const QColor kRed(200, 30, 30);
const QColor kBlue(30, 60, 200);

class FilesWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        saved_data_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());  // the home trash of this test
        QDir(dir_.path()).mkdir("pictures");
        pictures_ = dir_.path() + "/pictures";
        QImage red(96, 64, QImage::Format_RGB32);
        red.fill(kRed);
        ASSERT_TRUE(red.save(pictures_ + "/a.png"));
        QImage blue(96, 64, QImage::Format_RGB32);
        blue.fill(kBlue);
        ASSERT_TRUE(blue.save(pictures_ + "/b.png"));
    }
    void TearDown() override {
        window_.reset();
        model_.reset();
        qputenv("XDG_DATA_HOME", saved_data_);
    }

    void start(const QString& path) {
        const std::vector<std::string> args = {"vorla", path.toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             ShellPorts{});
        window_ = std::make_unique<MainWindow>(*model_);
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(480, 360);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
        window_->activateWindow();
        model_->open_launch_paths_once();
    }
    QRgb centre() {
        CanvasWidget& canvas = window_->canvas();
        const QPoint middle = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 2));
        const QImage shot = window_->screen()->grabWindow(window_->winId(), middle.x(), middle.y(), 1, 1).toImage();
        return shot.isNull() ? 0 : shot.pixel(0, 0);
    }
    bool shows(QColor colour) {
        return QTest::qWaitFor([&] { return near(centre(), colour); }, kPatienceMs);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString trash_list() {
        QProcess p;
        p.start("trash-list", {});
        if (!p.waitForFinished(20000)) return "(trash-list did not finish)";
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QTemporaryDir dir_;
    QString pictures_;
    QByteArray saved_data_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(FilesWindow, DeleteThenUndoBringsThePictureBackByteForByte) {
    const QString a = pictures_ + "/a.png";
    const QByteArray bytes = read(a);
    start(pictures_);
    ASSERT_TRUE(shows(kRed));

    QTest::keyClick(window_->windowHandle(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(a); }, kPatienceMs)) << "Delete moves it to the Trash";
    ASSERT_TRUE(shows(kBlue)) << "and the next picture takes its place";
    const bool have_trash_list = QProcess::execute("sh", {"-c", "command -v trash-list >/dev/null"}) == 0;
    if (have_trash_list) EXPECT_TRUE(trash_list().contains(a)) << trash_list().toStdString();

    QTest::keyClick(window_->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(a); }, kPatienceMs)) << "Ctrl+Z puts it back";
    EXPECT_EQ(read(a), bytes);
    EXPECT_TRUE(shows(kRed)) << "shown again at its old place";
    if (have_trash_list) EXPECT_FALSE(trash_list().contains(a));
}

// Ctrl+Backspace held down for a second, the X server repeating it: one picture goes to the Trash.
TEST_F(FilesWindow, HoldingControlBackspaceTrashesOnePicture) {
    QImage green(96, 64, QImage::Format_RGB32);
    green.fill(QColor(30, 170, 60));
    ASSERT_TRUE(green.save(pictures_ + "/c.png"));
    start(pictures_);
    ASSERT_TRUE(shows(kRed));
    const QString win = QString::number(window_->winId());
    auto xdo = [](const QStringList& args) {
        QProcess xdotool;
        xdotool.start("xdotool", args);
        const bool done = xdotool.waitForFinished(kPatienceMs);
        return done && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    };
    // X repeats a held key as release and press pairs; on a busy machine a pair can reach the
    // application apart, and then it is a second press to every program. Count what arrived.
    struct Presses : QObject {
        std::set<quint64> first;  // the times of presses that were not repeats, however many objects saw them
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride) return false;
            const auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Backspace && !k->isAutoRepeat()) first.insert(k->timestamp());
            return false;
        }
    } presses;
    qApp->installEventFilter(&presses);
    ASSERT_TRUE(xdo({"windowfocus", "--sync", win, "keydown", "ctrl+BackSpace"}));
    QTest::qWait(1200);  // past the server's repeat delay: repeats arrive while held
    ASSERT_TRUE(xdo({"keyup", "ctrl+BackSpace"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(pictures_ + "/a.png"); }, kPatienceMs));
    QTest::qWait(300);  // a second deletion, were a repeat to make one, would come by now
    qApp->removeEventFilter(&presses);
    if (presses.first.size() > 1)
        GTEST_SKIP() << "the X server's repeats arrived as " << presses.first.size() << " presses";
    EXPECT_TRUE(QFile::exists(pictures_ + "/b.png"));
    EXPECT_TRUE(QFile::exists(pictures_ + "/c.png"));
}

}  // namespace
}  // namespace kz::shell
