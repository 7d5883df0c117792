// The settings window on screen: Ctrl+, on the viewer opens it, an edit there reaches the canvas
// once the window closes with Escape, and the settings file holds it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "bridge/app_core_handle.h"
#include "engine/settings/settings.h"
#include "shell/appearance.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/settings/panes.h"
#include "shell/settings/settings_widgets.h"
#include "shell/settings/settings_window.h"

#include "../patience.h"

namespace kz::shell {
namespace {

bool near(QRgb got, QColor want) {
    return std::abs(qRed(got) - want.red()) <= 6 && std::abs(qGreen(got) - want.green()) <= 6 &&
           std::abs(qBlue(got) - want.blue()) <= 6;
}

TEST(SettingsOnScreen, CtrlCommaOpensItAndTheDarkBackgroundReachesTheCanvas) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    // The Dark appearance chosen below is the application's palette: the window tests after this one
    // share the process and take their desktop's scheme from that palette.
    struct Restore {
        QByteArray value;
        ~Restore() {
            qputenv("XDG_CONFIG_HOME", value);
            apply_appearance(0);
        }
    } restore{old_config};
    // A tall picture: the canvas shows the background on both sides of it.
    QImage tall(32, 96, QImage::Format_RGB32);
    tall.fill(QColor(200, 30, 30));
    ASSERT_TRUE(tall.save(dir.path() + "/tall.png"));
    const QColor green(30, 170, 60);

    ShellPorts ports;
    ports.quit = [] {};
    auto host = std::make_unique<SettingsWindowHost>([green] {
        SettingsServices s;
        s.apply_timer = quiet_period_timer();
        s.choose_colour = [green](QWidget*, QColor, const QString&) { return std::optional<QColor>(green); };
        return s;
    });
    SettingsWindowHost* settings = host.get();
    ports.settings = std::move(host);
    const std::vector<std::string> args = {"vorla", (dir.path() + "/tall.png").toStdString()};
    auto model = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             std::move(ports));
    settings->bind(*model);
    auto window = std::make_unique<MainWindow>(*model, model->state(), model->overlay_actions());
    model->set_host(window.get(), &window->canvas());
    window->resize(480, 360);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kPatienceMs));
    window->activateWindow();
    model->open_launch_paths_once();

    CanvasWidget& canvas = window->canvas();
    const auto side = [&] {
        const QPoint at = canvas.mapTo(window.get(), QPoint(12, canvas.height() / 2));
        const QImage shot = window->screen()->grabWindow(window->winId(), at.x(), at.y(), 1, 1).toImage();
        return shot.isNull() ? QRgb(0) : shot.pixel(0, 0);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->state().window_title_text.get() == "tall.png"; }, kPatienceMs));

    QTest::keyClick(window->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->window() && settings->window()->isVisible(); }, kPatienceMs))
        << "Ctrl+, opens the settings window";
    SettingsWindow& w = *settings->window();
    static_cast<QAbstractButton*>(w.appearance()->theme()->button(2))->click();  // Dark
    w.appearance()->background_dark()->click();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(side(), green); }, kPatienceMs)) << std::hex << side();
    const engine::Settings saved = engine::Settings::load();
    EXPECT_EQ(saved.letterbox, (engine::Rgb{30, 170, 60}));
    EXPECT_EQ(saved.appearance_mode, engine::AppearanceMode::Dark);

    window.reset();  // the canvas detaches the renderer before the model and its engine go
    model.reset();
}

}  // namespace
}  // namespace kz::shell
