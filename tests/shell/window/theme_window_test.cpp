// The dark theme as the screen shows it: the toolbar's symbols and the slideshow interval read from
// the X server against the bar behind them, with a contrast figure, at launch in dark, after a switch
// each way and after a relaunch; and the chosen segment of a segmented control told from the others.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "bridge/app_core_handle.h"
#include "shell/appearance.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/settings/settings_widgets.h"

#include "../patience.h"

namespace kz::shell {
namespace {

// WCAG's relative luminance of a colour and the contrast ratio of two (1 to 21).
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most of a picture has: the background behind a symbol or a text.
QRgb background_of(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// How well the ink of a picture stands out: the contrast of its most distinct pixel against its
// background. A symbol drawn in the bar's own colour family scores near 1.
double ink_contrast(const QImage& image) {
    const QRgb back = background_of(image);
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) best = std::max(best, contrast(image.pixel(x, y), back));
    return best;
}

class ThemeWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        QDir(dir_.path()).mkdir("pictures");
        pictures_ = dir_.path() + "/pictures";
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(QColor(30, 60, 200));
        ASSERT_TRUE(picture.save(pictures_ + "/a.png"));
        ASSERT_TRUE(picture.save(pictures_ + "/b.png"));
    }
    void TearDown() override {
        // The palette is the application's: the next test starts from the desktop's own.
        if (model_) set_theme(0);
        quit();
        apply_appearance(0);
    }
    void quit() {
        window_.reset();
        model_.reset();
    }
    void start() {
        const std::vector<std::string> args = {"vorla", pictures_.toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(800, 600, 1.0f), args, "test",
                                             ShellPorts{});
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(1000, 700);
        const auto [canvas_width, canvas_height] = window_->canvas_size_before_show();
        model_->prepare_first_picture(canvas_width, canvas_height);
        window_->show();
        model_->window_appeared(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QToolBar* bar = toolbar();
                return bar && bar->isVisible() && !model_->core().current_file_name().empty();
            },
            kPatienceMs));
        QTest::qWait(200);  // the first paint reaches the server: nothing here tells when
    }
    // 0 the desktop's, 1 light, 2 dark, as the Settings window sets it.
    void set_theme(std::uint8_t code) {
        bridge::SettingsFormFfi form = model_->core().settings_form();
        form.appearance_mode = static_cast<bridge::AppearanceMode>(code);
        model_->settings_edited(form);
        QTest::qWait(200);  // the repaint reaches the server: nothing here tells when
    }
    QToolBar* toolbar() const { return window_->findChild<QToolBar*>("VorlaViewerToolbar"); }

    // What the X server shows of a widget of the window.
    QImage on_screen(const QWidget* widget) {
        const QPoint at = widget->mapTo(window_.get(), QPoint(0, 0));
        return window_->screen()
            ->grabWindow(window_->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The weakest contrast among the toolbar's symbols (the navigation pair, the rotate pair, the
    // full-screen button) and that of the slideshow interval's text, as the screen shows them.
    struct Legibility {
        double symbols = 0;
        double interval = 0;
        std::string detail;
    };
    Legibility legibility() {
        Legibility out;
        out.symbols = 100;
        const auto look = [&](const char* what, const QImage& image) {
            const double c = ink_contrast(image);
            out.symbols = std::min(out.symbols, c);
            out.detail += std::string(what) + " " + std::to_string(c) + "; ";
        };
        QToolBar* bar = toolbar();
        for (const char* id : {"kz.navigation", "kz.fullscreen"}) {
            QAction* action = nullptr;
            for (QAction* a : bar->actions())
                if (a->objectName() == id) action = a;
            QWidget* w = action ? bar->widgetForAction(action) : nullptr;
            if (w) look(id, on_screen(w));
            else out.detail += std::string(id) + " missing; ";
        }
        for (const char* name : {"rotate_ccw", "rotate_cw"}) {
            if (auto* b = bar->findChild<QToolButton*>(name)) look(name, on_screen(b));
            else out.detail += std::string(name) + " missing; ";
        }
        if (auto* slideshow = bar->findChild<QToolButton*>("slideshow")) {
            // The text sits right of the symbol: the button's right part holds only the interval.
            const QImage whole = on_screen(slideshow);
            out.interval = ink_contrast(whole.copy(whole.width() / 3, 0, whole.width() * 2 / 3, whole.height()));
        }
        out.detail += "interval " + std::to_string(out.interval);
        return out;
    }

    QTemporaryDir dir_;
    QString pictures_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

// WCAG asks 4.5:1 of text and 3:1 of symbols; both are held to the text's figure here.
constexpr double kLegible = 4.5;

TEST_F(ThemeWindow, TheToolbarStaysLegibleThroughEverySwitchAndRelaunch) {
    start();
    const struct {
        const char* what;
        std::uint8_t theme;  // switched to before looking; 255 keeps it and relaunches instead
    } steps[] = {
        {"light at launch", 1},
        {"switched to dark", 2},
        {"relaunched in dark", 255},
        {"switched back to light", 1},
        {"and dark again", 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.theme == 255) {
            quit();
            start();
        } else {
            set_theme(step.theme);
        }
        const Legibility seen = legibility();
        EXPECT_GE(seen.symbols, kLegible) << seen.detail;
        EXPECT_GE(seen.interval, kLegible) << seen.detail;
    }
}

// The chosen segment of a segmented control on a dark palette: its fill stands apart from the others'
// and its text reads on that fill.
TEST_F(ThemeWindow, TheChosenSegmentShowsInDarkAndLight) {
    for (const std::uint8_t theme : {std::uint8_t{2}, std::uint8_t{1}}) {
        SCOPED_TRACE(theme == 2 ? "dark" : "light");
        apply_appearance(theme);
        QWidget top;
        Segmented control({"System", "Light", "Dark"}, &top);
        control.set_index(2);
        top.resize(360, 60);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top, kPatienceMs));
        QTest::qWait(100);  // its first paint reaches the server: nothing here tells when
        const auto grab = [&](int i) {
            const QWidget* b = control.button(i);
            const QPoint at = b->mapTo(&top, QPoint(0, 0));
            return top.screen()->grabWindow(top.winId(), at.x(), at.y(), b->width(), b->height()).toImage();
        };
        const QImage chosen = grab(2);
        const QImage other = grab(0);
        const QRgb chosen_fill = background_of(chosen);
        const QRgb other_fill = background_of(other);
        const int apart = std::max({std::abs(qRed(chosen_fill) - qRed(other_fill)),
                                    std::abs(qGreen(chosen_fill) - qGreen(other_fill)),
                                    std::abs(qBlue(chosen_fill) - qBlue(other_fill))});
        EXPECT_GE(apart, 60) << "chosen " << QColor(chosen_fill).name().toStdString() << ", others "
                             << QColor(other_fill).name().toStdString();
        // The palette's own selection colours, as its lists show a chosen row: the light palette's
        // white on blue is 3.7:1, above the 3:1 asked of controls.
        EXPECT_GE(ink_contrast(chosen), 3.0) << "the chosen segment's text on its fill";
        EXPECT_GE(ink_contrast(other), kLegible) << "the other segments' text";
    }
    apply_appearance(0);
}

}  // namespace
}  // namespace kz::shell
