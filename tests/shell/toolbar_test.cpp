// The toolbar on a headless engine, offscreen: its lists and file, the items it builds, the state it
// mirrors, and the hold control's press and release, including the releases that never come.
#include "shell/chrome/toolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/plugin_loader.h"
#include "engine/app_core.h"
#include "hud/icon.h"
#include "patience.h"
#include "shell/chrome/toolbar_symbols.h"
#include "shell/look/symbols.h"

namespace kz::shell {
namespace {

TEST(ToolbarLists, DefaultsAllowedAndTheFile) {
    EXPECT_EQ(toolbar_item_ids().size(), 25u);
    EXPECT_EQ(default_toolbar_items(),
              (std::vector<std::string>{"flexibleSpace", "kz.navigation", "kz.random", "kz.folderNav", "kz.slideshow",
                                        "kz.playAnimation", "flexibleSpace", "kz.rotate", "kz.folderTree", "kz.infoLine",
                                        "kz.inspector", "space", "kz.fullscreen"}));
    const auto allowed = allowed_toolbar_items();
    ASSERT_EQ(allowed.size(), 27u);
    EXPECT_EQ(allowed.front(), "kz.navigation");
    EXPECT_EQ(allowed[24], "kz.openParent");
    EXPECT_EQ(allowed.back(), "flexibleSpace");

    const std::vector<std::string> mine = {"kz.copy", "space", "space", "kz.delete"};
    EXPECT_EQ(parse_toolbar_ini(toolbar_ini(mine)), mine);
    const struct {
        const char* text;
        std::optional<std::vector<std::string>> want;
    } cases[] = {
        {"", std::nullopt},
        {"[toolbar]\n", std::nullopt},
        {"[toolbar]\nitems=\n", std::vector<std::string>{}},
        {"[toolbar]\r\nitems=kz.copy, kz.nope,kz.copy,flexibleSpace\r\n",
         std::vector<std::string>{"kz.copy", "flexibleSpace"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_toolbar_ini(c.text), c.want) << c.text;
}

TEST(ToolbarLists, TheFileKeepsWhetherTheBarWasShown) {
    EXPECT_FALSE(parse_toolbar_shown(toolbar_ini({"kz.copy"}, false)));
    EXPECT_TRUE(parse_toolbar_shown(toolbar_ini({"kz.copy"}, true)));
    EXPECT_EQ(parse_toolbar_ini(toolbar_ini({"kz.copy"}, false)), std::vector<std::string>{"kz.copy"});
    const struct {
        const char* text;
        bool shown;
    } cases[] = {
        {"[toolbar]\nitems=kz.copy\n", true},  // a file from before the line was written
        {"[toolbar]\r\nitems=\r\nshown=false\r\n", false},
        {"[toolbar]\nshown=maybe\n", true},
        {"shown=false\nshown=true", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_toolbar_shown(c.text), c.shown) << c.text;
}

class ToolbarTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        saved_config_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
        callbacks_.menu_action = [this](std::string_view id) { log_.push_back("action " + std::string(id)); };
        callbacks_.begin_pointer_nav = [this](std::string_view id) { log_.push_back("press " + std::string(id)); };
        callbacks_.end_pointer_nav = [this] { log_.push_back("release"); };
        callbacks_.tree_visible = [this] { return tree_; };
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", saved_config_); }

    std::unique_ptr<ToolbarController> make() {
        auto t = std::make_unique<ToolbarController>(core_, callbacks_);
        window_.addToolBar(t->toolbar());
        window_.resize(900, 200);
        return t;
    }
    std::vector<std::string> shown_ids(const ToolbarController& t) {
        std::vector<std::string> out;
        for (QAction* a : t.toolbar()->actions()) out.push_back(a->objectName().toStdString());
        return out;
    }

    QTemporaryDir dir_;
    QByteArray saved_config_;
    bridge::AppCoreHandle core_{engine::AppCore::headless(640, 480, 1.0f)};
    QMainWindow window_;
    ToolbarCallbacks callbacks_;
    std::vector<std::string> log_;
    bool tree_ = false;
};

TEST_F(ToolbarTest, AFreshToolbarShowsTheDefaultsAndClicksSendTheirIds) {
    auto t = make();
    EXPECT_EQ(shown_ids(*t), (std::vector<std::string>{"", "kz.navigation", "kz.random", "kz.folderNav", "kz.slideshow",
                                                       "kz.playAnimation", "", "kz.rotate", "kz.folderTree",
                                                       "kz.infoLine", "kz.inspector", "", "kz.fullscreen"}));
    auto* slideshow = qobject_cast<QToolButton*>(t->widget_of("kz.slideshow"));
    ASSERT_NE(slideshow, nullptr);
    EXPECT_EQ(slideshow->text(), "  4s") << "before the first sync";
    t->action_of("kz.fullscreen")->trigger();
    t->action_of("kz.infoLine")->trigger();
    t->widget_of("kz.rotate")->findChild<QToolButton*>("rotate_ccw")->click();
    t->widget_of("kz.folderNav")->findChild<QToolButton*>("next_folder")->click();
    slideshow->click();
    EXPECT_EQ(log_, (std::vector<std::string>{"action fullscreen", "action info", "action rotate_ccw",
                                              "action next_folder", "action slideshow"}));
    for (QAction* a : t->toolbar()->findChildren<QAction*>()) EXPECT_FALSE(a->autoRepeat()) << a->text().toStdString();
}

// Neither building the toolbar nor painting it loads the SVG plugin: every item's icons at the
// toolbar's sizes were rasterised when the viewer was built, so a toolbar shown at launch costs the
// first picture no rasteriser. Painted, the mirrored and doubled icons look as drawn: "shuffle.left" is
// "shuffle" turned about the upright. (ctest runs each test in a process of its own; in a whole run of
// this program an earlier test may have loaded the plugin already.)
TEST_F(ToolbarTest, ItsIconsPaintWithoutTheSvgPlugin) {
    if (plugin::loaded("svg")) GTEST_SKIP() << "an earlier test of this process drew a symbol";
    const auto t = make();
    t->set_items(allowed_toolbar_items(), false);
    window_.resize(2400, 200);
    t->sync(false, false);  // some items disabled: their icons are drawn faded
    QApplication::processEvents();
    const QImage bar = t->toolbar()->grab().toImage();
    ASSERT_FALSE(bar.isNull());
    EXPECT_FALSE(plugin::loaded("svg")) << "painting the toolbar drew a symbol with the SVG plugin";

    QWidget* random = t->widget_of("kz.random");
    ASSERT_NE(random, nullptr);
    const QImage shown = random->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Two segments side by side, each icon 18 x 18 about its segment's middle, as the control paints.
    const auto icon_at = [&](int i) {
        const int each = shown.width() / 2;
        return shown.copy(QRect(QRect(i * each, 0, each, shown.height()).center() - QPoint(8, 8), QSize(18, 18)));
    };
    ASSERT_EQ(shown.width() % 2, 0);
    const QImage left = icon_at(0).mirrored(true, false);
    const QImage right = icon_at(1);
    int differing = 0, inked = 0, asymmetric = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) {
            const QRgb a = left.pixel(x, y), b = right.pixel(x, y);
            differing += std::abs(qAlpha(a) - qAlpha(b)) > 8 || std::abs(qGray(a) - qGray(b)) > 8;
            inked += qAlpha(b) > 0 && qGray(b) != qGray(shown.pixel(0, 0));
            asymmetric += right.pixel(x, y) != right.pixel(17 - x, y);
        }
    EXPECT_GT(inked, 20) << "the shuffle symbol is drawn";
    EXPECT_GT(asymmetric, 0) << "a symmetric symbol would prove nothing";
    EXPECT_EQ(differing, 0) << "the mirrored icon is the symbol turned about the upright";

    // The doubled chevrons: two copies 6 points apart, so wider than one chevron.
    auto* next = t->widget_of("kz.folderNav")->findChild<QToolButton*>("next_folder");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->icon().isNull());
    const QImage doubled = next->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32);
    int first = 18, last = -1;
    for (int y = 0; y < doubled.height(); ++y)
        for (int x = 0; x < doubled.width(); ++x)
            if (qAlpha(doubled.pixel(x, y)) > 64) first = std::min(first, x), last = std::max(last, x);
    EXPECT_GE(last - first, 9) << "two chevrons side by side";
    EXPECT_FALSE(plugin::loaded("svg"));
}

// The masks rasterised at build time are the rasteriser's own drawings: the same pixels in black and
// white, and within a step of them once premultiplied in any other colour (the rasteriser's straight
// colours at soft edges carry its rounding).
TEST(ToolbarSymbols, TheBuiltInMasksAreTheRasterisersDrawings) {
    const struct {
        QColor colour;
        int tolerance;
    } colours[] = {{QColor(0, 0, 0), 0}, {QColor(255, 255, 255), 0}, {QColor(232, 232, 232), 1}, {QColor(35, 38, 41), 1}};
    for (const std::string_view name : kToolbarSymbols)
        for (const int height : kToolbarSymbolHeights)
            for (const auto& c : colours) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(height) + " in " + c.colour.name().toStdString());
                const QImage ours = symbol_pixmap(name, height, 1.0, c.colour).toImage().convertToFormat(QImage::Format_ARGB32);
                const hud::Rgb rgb{static_cast<std::uint8_t>(c.colour.red()), static_cast<std::uint8_t>(c.colour.green()),
                                   static_cast<std::uint8_t>(c.colour.blue())};
                const auto drawn = hud::icon::rasterize(*hud::icon::named_svg(name), static_cast<std::uint32_t>(height), rgb);
                ASSERT_TRUE(drawn);
                const QImage theirs = image_from_rgba(drawn->width, drawn->height, drawn->rgba).convertToFormat(QImage::Format_ARGB32);
                ASSERT_EQ(ours.size(), theirs.size());
                int most = 0;
                for (int y = 0; y < ours.height(); ++y)
                    for (int x = 0; x < ours.width(); ++x) {
                        const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
                        if (c.tolerance == 0) {
                            most = std::max(most, a == b ? 0 : 256);
                            continue;
                        }
                        const int alpha = qAlpha(a);
                        most = std::max(most, std::abs(alpha - qAlpha(b)) * 256);
                        const auto premultiplied = [alpha](int v) { return (v * alpha + 127) / 255; };
                        for (const int shift : {0, 8, 16})
                            most = std::max(most, std::abs(premultiplied((a >> shift) & 0xFF) - premultiplied((b >> shift) & 0xFF)));
                    }
                EXPECT_LE(most, c.tolerance);
            }
}

TEST_F(ToolbarTest, SyncMirrorsTheCoresState) {
    auto t = make();
    std::vector<std::string> all = allowed_toolbar_items();
    t->set_items(all, false);
    // What the core says: details on, scale 1:1, nothing revealed.
    core_.menu_action("full_exif");
    core_.menu_action("scale_original");
    core_.tick();
    while (core_.next_effect()) {
    }
    ASSERT_TRUE(core_.menu_state().info_full) << "the core said so";
    tree_ = true;
    t->sync(false, true);
    EXPECT_TRUE(t->action_of("kz.inspector")->isChecked());
    EXPECT_TRUE(t->action_of("kz.folderTree")->isChecked());
    EXPECT_FALSE(t->action_of("kz.playAnimation")->isEnabled()) << "no motion: disabled even while playing";
    EXPECT_TRUE(t->action_of("kz.playAnimation")->isChecked());
    EXPECT_FALSE(t->action_of("kz.reveal")->isEnabled());
    EXPECT_FALSE(t->action_of("kz.delete")->isEnabled()) << "Delete follows the reveal flag";
    QWidget* scale = t->widget_of("kz.scale");
    EXPECT_TRUE(scale->findChild<QToolButton*>("scale_original")->isChecked());
    EXPECT_FALSE(scale->findChild<QToolButton*>("scale_fit")->isChecked());
    scale->findChild<QToolButton*>("scale_fill")->click();
    EXPECT_EQ(log_.back(), "action scale_fill");
    EXPECT_EQ(qobject_cast<QToolButton*>(t->widget_of("kz.slideshow"))->text(),
              "  " + QString::fromStdString(core_.slideshow_interval_display()));
}

TEST_F(ToolbarTest, TheArrangementIsSavedWholeAndReadBack) {
    {
        auto t = make();
        t->set_items({"kz.copy", "space", "kz.settings"});
    }
    QFile file(dir_.path() + "/VorlaViewer/toolbar.ini");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "[toolbar]\nitems=kz.copy,space,kz.settings\n");
    EXPECT_EQ(QDir(dir_.path() + "/VorlaViewer").entryList(QDir::Files | QDir::Hidden),
              (QStringList{".toolbar.ini.lock", "toolbar.ini"}))
        << "the file and the writers' lock: no temporary file stays";
    auto again = make();
    EXPECT_EQ(again->items(), (std::vector<std::string>{"kz.copy", "space", "kz.settings"}));
}

// Two windows: one rearranges the bar, the other hides it. Neither save undoes the other's change.
TEST_F(ToolbarTest, TwoWindowsKeepEachOthersToolbarChange) {
    auto a = make();
    auto b = make();
    a->set_items({"kz.copy", "kz.settings"});
    window_.show();
    ASSERT_TRUE(b->toolbar()->toggleViewAction()->isChecked());
    b->toolbar()->toggleViewAction()->trigger();  // the user hides the bar in the second window
    ASSERT_FALSE(b->shown());
    QFile file(dir_.path() + "/VorlaViewer/toolbar.ini");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "[toolbar]\nitems=kz.copy,kz.settings\nshown=false\n");
}

// The segment is chosen where the press lands (x = 30 of 60 is the right one) and kept while the
// pointer moves; the release ends the hold. A release that never comes is ended by the hide, the
// window losing activation, or a leave with no button down.
TEST_F(ToolbarTest, HoldingNavigateStartsAtThePressAndEndsHoweverThePressEnds) {
    auto t = make();
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, kPatienceMs));
    auto* nav = dynamic_cast<HoldSegmentedControl*>(t->widget_of("kz.navigation"));
    ASSERT_NE(nav, nullptr);
    nav->setFixedWidth(60);
    QCoreApplication::processEvents();
    EXPECT_EQ(nav->segment_at(30), 1);
    EXPECT_EQ(nav->segment_at(29.9), 0);
    EXPECT_EQ(nav->segment_at(-5), 0);
    EXPECT_EQ(nav->segment_at(500), 1);

    QTest::mousePress(nav, Qt::LeftButton, {}, QPoint(45, 5));
    QTest::mouseMove(nav, QPoint(5, 5));
    EXPECT_EQ(nav->selected(), 1) << "moving while held changes nothing";
    QTest::mouseRelease(nav, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(log_, (std::vector<std::string>{"press next", "release"}));
    EXPECT_EQ(nav->selected(), -1);

    log_.clear();
    QWidget other;
    other.resize(50, 50);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, kPatienceMs));
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_, kPatienceMs));
    // The release lands in another window; the pointer then leaves with no button down.
    QTest::mousePress(nav, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&other, Qt::LeftButton, {}, QPoint(5, 5));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(nav, &leave);
    QTest::mousePress(nav, Qt::LeftButton, {}, QPoint(5, 5));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, kPatienceMs));
    QTest::mousePress(nav, Qt::LeftButton, {}, QPoint(5, 5));
    t->toolbar()->hide();
    QTest::mouseRelease(nav, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(log_, (std::vector<std::string>{"press prev", "release", "press prev", "release", "press prev", "release"}))
        << "leave, focus out and hide each end the hold once; the late release adds nothing";
}

// The customisation dialog: an item added from the left list, one removed, one moved up; OK builds
// and saves the new arrangement, Cancel changes nothing.
TEST_F(ToolbarTest, TheCustomizationDialogRearrangesAndSaves) {
    auto t = make();
    t->set_items({"kz.copy", "kz.delete"}, false);
    auto run_dialog = [&](bool accept) {
        QTimer::singleShot(0, [accept] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            const auto lists = dialog->findChildren<QListWidget*>();
            ASSERT_EQ(lists.size(), 2);
            QListWidget* allowed = lists[0];
            QListWidget* current = lists[1];
            auto button = [&](const QString& text) {
                for (auto* b : dialog->findChildren<QPushButton*>())
                    if (b->text() == text) return b;
                return static_cast<QPushButton*>(nullptr);
            };
            allowed->setCurrentRow(23);  // Settings
            button("Add \u2192")->click();
            allowed->setCurrentRow(15);  // Copy: already there, not added twice
            button("Add \u2192")->click();
            current->setCurrentRow(1);  // Delete
            button("\u2190 Remove")->click();
            current->setCurrentRow(1);  // Settings, now second
            button("Move Up")->click();
            accept ? dialog->accept() : dialog->reject();
        });
        t->customize(&window_);
    };
    run_dialog(false);
    EXPECT_EQ(t->items(), (std::vector<std::string>{"kz.copy", "kz.delete"})) << "Cancel changes nothing";
    run_dialog(true);
    EXPECT_EQ(t->items(), (std::vector<std::string>{"kz.settings", "kz.copy"}));
    EXPECT_EQ(shown_ids(*t), (std::vector<std::string>{"kz.settings", "kz.copy"}));
    QFile file(dir_.path() + "/VorlaViewer/toolbar.ini");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "[toolbar]\nitems=kz.settings,kz.copy\n");
}

}  // namespace
}  // namespace kz::shell
