// The floating panels, the toolbar and the sheets as the screen shows them, under openbox
// (with_openbox.sh): what the X server holds for the window is read back, so a panel left unpainted
// or a picture left under the toolbar is seen.
#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLayout>
#include <QListView>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <memory>

#include "bridge/app_core_handle.h"
#include "shell/canvas_widget.h"
#include "shell/chrome/window_manager.h"
#include "shell/core_model.h"
#include "shell/dialogs.h"
#include "shell/look/panel_chrome.h"
#include "shell/main_window.h"
#include "shell/panels/folder_tree_panel.h"
#include "shell/panels/help_panel.h"
#include "shell/overlays/root_view.h"
#include "window_road.h"

#include "../patience.h"

namespace kz::shell {
namespace {

class PanelsWindowUnderWm : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window_manager_running()) << "run under with_openbox.sh";
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        QDir(dir_.path()).mkdir("pictures");
        pictures_ = dir_.path() + "/pictures";
        QImage picture(96, 64, QImage::Format_RGB32);
        picture.fill(QColor(30, 60, 200));
        ASSERT_TRUE(picture.save(pictures_ + "/a.png"));
        ASSERT_TRUE(picture.save(pictures_ + "/b.png"));
    }
    void TearDown() override { quit(); }
    void quit() {
        window_.reset();
        model_.reset();
    }
    QToolBar* toolbar() const { return window_->findChild<QToolBar*>("VorlaViewerToolbar"); }
    // Once the toolbar is in the window and the layout's queued shows have run.
    bool toolbar_settled() {
        QToolBar* bar = toolbar();
        if (!bar || !bar->parent()) return false;
        QCoreApplication::processEvents();
        return true;
    }

    void start(const QString& path) {
        const std::vector<std::string> args = {"vorla", path.toStdString()};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(640, 480, 1.0f), args, "test",
                                             ShellPorts{});
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        show_as_main_does(*model_, *window_, 1150, 900);
    }

    // What the X server shows of a widget of the window.
    QImage on_screen(const QWidget* widget) {
        const QPoint at = widget->mapTo(window_.get(), QPoint(0, 0));
        return window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The rows of the canvas the picture covers on screen, in the canvas's coordinates: the first and
    // the last row of the picture's colour down the middle.
    std::pair<int, int> picture_rows() {
        CanvasWidget& canvas = window_->canvas();
        const QPoint at = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, 0));
        const QImage column = window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), 1, canvas.height()).toImage();
        int first = -1, last = -1;
        for (int y = 0; y < column.height(); ++y) {
            const QRgb p = column.pixel(0, y);
            if (qBlue(p) > 150 && qRed(p) < 80) {
                if (first < 0) first = y;
                last = y;
            }
        }
        return {first, last};
    }

    // The frame pump has stopped: nothing more is drawn unless something asks.
    bool at_rest() const {
        const FramePump* pump = model_->frame_pump();
        return pump && !pump->is_running() && !pump->wake_armed();
    }

    // The picture sits in the middle of the canvas less the glass toolbar over it (all of the canvas
    // without one).
    bool centred_below_the_bar() {
        const int top = static_cast<int>(std::lround(model_->state().glass_top_inset_points.get()));
        const auto [first, last] = picture_rows();
        const int want = top + (window_->canvas().height() - top) / 2;
        return first >= top && std::abs((first + last) / 2 - want) <= 2;
    }
    std::string where_the_picture_is() {
        const auto [first, last] = picture_rows();
        return "picture rows " + std::to_string(first) + ".." + std::to_string(last) + " in a canvas " +
               std::to_string(window_->canvas().height()) + " high under a bar of " +
               std::to_string(model_->state().glass_top_inset_points.get());
    }

    // Whether a faded layer has come all the way in and drawn itself since.
    static bool faded_in(const QWidget* layer) {
        const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(layer->graphicsEffect());
        return !layer->isHidden() && fade_opacity(layer) == 1.0 && (!effect || !effect->isEnabled());
    }

    QTemporaryDir dir_;
    QString pictures_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

// The share of pixels of two same-sized images that differ by more than a little.
double share_differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 1;
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differ += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24;
        }
    return double(differ) / (a.width() * a.height());
}

// The help, the inspector and the left pane are whole on the screen once their fade ends: background,
// titles and rows as a full repaint of the window draws them, not key caps alone over the picture.
TEST_F(PanelsWindowUnderWm, FadedPanelsAreOnScreenWholeWhenTheyOpen) {
    start(pictures_);
    RootView& root = window_->root();
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* layer;
    } cases[] = {
        {"help", Qt::Key_Slash, Qt::NoModifier, root.help_host()},
        {"inspector", Qt::Key_I, Qt::ShiftModifier, root.inspector_host()},
        {"folder tree", Qt::Key_F, Qt::ShiftModifier, root.left_pane_host()},
    };
    // Opened on a window at rest: while the pump runs, every frame of the canvas repaints what lies
    // over it and would hide a panel that left its own paint undone.
    const auto at_rest = [&] { return this->at_rest(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QTest::qWaitFor(at_rest, kPatienceMs));
        QTest::keyClick(window_->windowHandle(), c.key, c.modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return faded_in(c.layer); }, kPatienceMs));
        QTest::qWait(300);  // every paint the window asked for has reached the server
        const QImage opened = on_screen(c.layer);
        // Every widget of the window painted anew, as a resize would have it.
        for (QWidget* widget : window_->findChildren<QWidget*>()) widget->update();
        QTest::qWait(300);  // the repaint reaches the server: it shows nothing new when it is right
        const QImage repainted = on_screen(c.layer);
        EXPECT_LT(share_differing(opened, repainted), 0.01)
            << "the panel as it opened differs from the panel repainted";
        // The panel is not the picture seen through it: its light background covers most of it.
        int blue = 0;
        for (int y = 0; y < opened.height(); ++y)
            for (int x = 0; x < opened.width(); ++x) blue += qBlue(opened.pixel(x, y)) > qRed(opened.pixel(x, y)) + 100;
        EXPECT_LT(blue, opened.width() * opened.height() / 5);
        QTest::keyClick(window_->windowHandle(), c.key, c.modifiers);  // closed again
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.layer->isHidden(); }, kPatienceMs));
    }
}

// Every command of the help reads whole on the screen: a label too long for its column at 90 % of its
// size goes on to a second line between words (never cut with an ellipsis), its row grows to take both
// lines, and the second line's letters are on the screen below the first.
TEST_F(PanelsWindowUnderWm, EveryHelpRowShowsItsWholeText) {
    start(pictures_);
    RootView& root = window_->root();
    QTest::keyClick(window_->windowHandle(), Qt::Key_Slash);
    ASSERT_TRUE(QTest::qWaitFor([&] { return faded_in(root.help_host()); }, kPatienceMs));
    QTest::qWait(300);  // every paint the window asked for has reached the server
    int wrapped = 0;
    int labels = 0;
    for (QWidget* widget : root.help_host()->findChildren<QWidget*>("help_label")) {
        auto* label = static_cast<ShrinkingLabel*>(widget);
        ++labels;
        const QString text = label->text();
        SCOPED_TRACE(text.toStdString());
        const QString shown = label->shown_text();
        EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(QString(shown).replace(QChar('\n'), QChar(' ')), text) << "every word shown, in order";
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "each line has its room";
        if (!shown.contains(QChar('\n'))) continue;
        ++wrapped;
        // The lower half of a wrapped label holds letters: text pixels, darker or lighter than the
        // panel's background at the row's far left.
        const QImage shot = on_screen(label);
        const QRgb background = on_screen(label->parentWidget()).pixel(0, 0);
        int ink = 0;
        for (int y = shot.height() * 5 / 8; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb p = shot.pixel(x, y);
                ink += std::abs(qGray(p) - qGray(background)) > 60;
            }
        EXPECT_GT(ink, 10) << "the second line is on the screen";
    }
    EXPECT_GT(labels, 30) << "the help's commands";
    EXPECT_GE(wrapped, 3) << "the long ones (seeking, the audio track, muting) take two lines";
}

// A first launch shows the toolbar (a glass one, by default); hidden by the user it stays hidden at the
// next launch, and shown again it comes back.
TEST_F(PanelsWindowUnderWm, TheToolbarShowsAtFirstLaunchAndAsTheUserLeftIt) {
    start(pictures_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar_settled(); }, kPatienceMs));
    EXPECT_TRUE(model_->state().glass_toolbar.get());
    EXPECT_TRUE(toolbar()->isVisible()) << "a new user sees the toolbar";
    EXPECT_GT(model_->state().glass_top_inset_points.get(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return centred_below_the_bar(); }, 5000)) << where_the_picture_is();
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown again" : "hidden");
        toolbar()->toggleViewAction()->trigger();  // as View > Toolbar does
        ASSERT_EQ(toolbar()->isVisible(), shown);
        quit();
        start(pictures_);
        ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar_settled(); }, kPatienceMs));
        QTest::qWait(100);  // a late show or hide would come by now
        EXPECT_EQ(toolbar()->isVisible(), shown);
    }
}

// Turning the glass toolbar off and on moves the picture on screen at once: centred in the canvas
// below the bar, then in the canvas less the bar over it, without waiting for another item.
TEST_F(PanelsWindowUnderWm, TheGlassToolbarMovesThePictureAtOnce) {
    start(pictures_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar_settled() && toolbar()->isVisible(); }, kPatienceMs));
    for (const bool glass : {false, true}) {
        SCOPED_TRACE(glass ? "glass" : "plain");
        bridge::SettingsFormFfi form = model_->core().settings_form();
        form.glass_toolbar = glass;
        model_->settings_edited(form);
        EXPECT_TRUE(QTest::qWaitFor([&] { return centred_below_the_bar(); }, 5000)) << where_the_picture_is();
    }
    // The glass bar hidden and shown again over a canvas that keeps its size.
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "glass bar shown" : "glass bar hidden");
        toolbar()->toggleViewAction()->trigger();
        EXPECT_EQ(model_->state().glass_top_inset_points.get() > 1, shown);
        EXPECT_TRUE(QTest::qWaitFor([&] { return centred_below_the_bar(); }, 5000)) << where_the_picture_is();
    }
}

// A sheet on screen keeps its width whatever it shows: the password sheet its 380 points when an error
// comes, every kind the width it is made with, its height the content's.
TEST_F(PanelsWindowUnderWm, ASheetOnScreenKeepsItsWidth) {
    start(pictures_);
    for (const SheetKind kind : {SheetKind::Password, SheetKind::Ask, SheetKind::Loading, SheetKind::Scanning}) {
        SCOPED_TRACE(std::string(sheet_kind_name(kind)));
        SheetDialog sheet(kind, window_.get(), {});
        sheet.set_message("archive.zip is protected. Type its password to open it.");
        sheet.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, kPatienceMs));
        QTest::qWait(50);  // a resize by the manager, were there one, would come by now
        const int width = SheetDialog::width_of(kind);
        EXPECT_EQ(sheet.width(), width);
        const int height = sheet.height();
        EXPECT_GE(height, sheet.layout()->totalMinimumSize().height()) << "nothing cut off";
        sheet.set_password_error("Incorrect password");
        sheet.set_scan(1234567, "/a/folder/with/a/very/long/name/that/goes/on/and/on/and/on/and/on/and/on/and/on");
        QTest::qWait(50);  // a resize the new lines asked for, were there one, would come by now
        EXPECT_EQ(sheet.width(), width);
        EXPECT_EQ(sheet.height(), height) << "the error line and the folder line keep their room";
        sheet.set_message("A message long enough to wrap onto a second line of the sheet, and then a third one "
                          "too, and a fourth for the wide ones, so that it needs more lines than before.");
        // The resize the message asks for (none for Ask), however busy the machine.
        if (kind != SheetKind::Ask)
            EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.height() > height; }, kPatienceMs))
                << "a longer message makes it taller";
        else
            QTest::qWait(50);  // a resize, were there one, would come by now
        EXPECT_EQ(sheet.width(), width);
        sheet.hide();
    }
}

// A user who presses Next (or any key that moves through pictures) while an archive or a folder is
// still opening keeps the open: only Escape cancels the sheet, whose Cancel never takes the keys.
TEST_F(PanelsWindowUnderWm, KeysOnTheOpeningSheetLeaveItButEscape) {
    start(pictures_);
    for (const SheetKind kind : {SheetKind::Loading, SheetKind::Scanning}) {
        SCOPED_TRACE(std::string(sheet_kind_name(kind)));
        int cancelled = 0;
        SheetDialog sheet(kind, window_.get(), {nullptr, [&] { ++cancelled; }});
        sheet.set_message("Opening \u201Cslow.7z\u201D\u2026");
        sheet.present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet, kPatienceMs));
        EXPECT_NE(QApplication::focusWidget(), sheet.cancel_button()) << "Cancel does not take the keys";
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_Left, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return,
                                  Qt::Key_Enter, Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Space}) {
            QTest::keyClick(sheet.windowHandle(), key);
            QTest::qWait(20);  // keys apart, as typed
        }
        EXPECT_EQ(cancelled, 0) << "no key but Escape cancels";
        EXPECT_TRUE(sheet.isVisible());
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Escape);
        EXPECT_EQ(cancelled, 1) << "Escape cancels";
        sheet.cancel_button()->click();
        EXPECT_EQ(cancelled, 2) << "and so does a click on Cancel";
        sheet.hide();
    }
}

// The gap in pixels between the bottom of the selected (blue) tab and the first ink of the top row's
// icon, read down the icon's column of a picture of the folder pane; -1 when either is missing.
int gap_under_tabs(const QImage& pane) {
    int tab_bottom = -1;
    for (int y = 0; y < pane.height(); ++y) {
        bool blue = false;
        for (int x = 35; x < 60 && x < pane.width(); ++x) {
            const QRgb p = pane.pixel(x, y);
            blue |= qBlue(p) > 150 && qRed(p) < 100;
        }
        if (blue) tab_bottom = y;
        else if (tab_bottom >= 0) break;
    }
    if (tab_bottom < 0) return -1;
    for (int y = tab_bottom + 1; y < pane.height(); ++y)
        for (int x = 35; x < 60 && x < pane.width(); ++x)
            if (qGray(pane.pixel(x, y)) < 110) return y - tab_bottom;
    return -1;
}

// The pane takes its new height a moment after its rows change: collapsing a folder shrinks the list
// at once, and climbing with the up row grows it in steps (the new root first, its listing after).
// Meanwhile the rows stay right under the tabs: no band opens between them, in any frame.
TEST_F(PanelsWindowUnderWm, TheFolderTreeRowsStayUnderTheTabsAsTheyChange) {
    const QString deep = pictures_ + "/s1/s2/s3/s4";
    ASSERT_TRUE(QDir(pictures_).mkpath("s1/s2/s3/s4"));
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(QColor(30, 60, 200));
    ASSERT_TRUE(picture.save(deep + "/c.png"));
    start(deep + "/c.png");
    QWidget* host = window_->root().left_pane_host();
    ASSERT_TRUE(QTest::qWaitFor([&] { return at_rest(); }, kPatienceMs));
    QTest::keyClick(window_->windowHandle(), Qt::Key_F, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return faded_in(host); }, kPatienceMs));
    auto* tree = window_->findChild<FolderTreePanelView*>("folder_tree_panel");
    ASSERT_TRUE(tree);
    QListView* list = tree->list();
    QTest::qWait(300);  // every paint the window asked for has reached the server
    const int rest = gap_under_tabs(on_screen(host));
    ASSERT_GT(rest, 0) << "the tab and the up row are seen";
    EXPECT_EQ(gap_under_tabs(tree->grab().toImage()), rest);

    const auto& rows = model_->state().tree_rows.get();
    // Clicks a row's part, then reads the pane at every pass of the event loop until the tree and
    // the pane have settled; the rows grew or shrank as the click asks.
    const auto click_and_watch = [&](std::size_t row, bool chevron, bool grows) {
        ASSERT_LT(row, rows.size());
        const std::size_t before = rows.size();
        list->verticalScrollBar()->setValue(0);
        const QRect rect = list->visualRect(list->model()->index(static_cast<int>(row), 0));
        const QPoint at = chevron ? tree_layout::row_parts(rows[row], true, rect, 0).disclosure.center() : rect.center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QElapsedTimer clock;
        clock.start();
        int worst = rest;
        while (clock.elapsed() < 600) {
            QCoreApplication::processEvents();
            const int gap = gap_under_tabs(tree->grab().toImage());
            if (std::abs(gap - rest) > std::abs(worst - rest)) worst = gap;
            QTest::qWait(2);  // between two looks
        }
        EXPECT_EQ(worst, rest) << "pixels between the tabs and the first row";
        EXPECT_EQ(rows.size() > before, grows);
        EXPECT_EQ(rows.size() < before, !grows);
        EXPECT_EQ(gap_under_tabs(on_screen(host)), rest);
    };
    // The up row, then the opened folder's parent, expanded above the current folder.
    ASSERT_TRUE(rows.size() >= 3 && rows[0].is_up && rows[1].expanded);
    {
        SCOPED_TRACE("a folder collapsed");
        click_and_watch(1, true, false);
    }
    for (int climb = 0; climb < 5; ++climb) {
        SCOPED_TRACE("climb " + std::to_string(climb));
        ASSERT_TRUE(!rows.empty() && rows[0].is_up);
        click_and_watch(0, false, true);
    }
}

}  // namespace
}  // namespace kz::shell
