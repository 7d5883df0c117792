// The window's overlays under the offscreen platform: the root view's layers over a plain widget in
// place of the canvas, the pills and cards with their texts, and grabs of what they draw.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QTest>

#include "common/plugin_loader.h"
#include "hud/icon.h"
#include "shell/canvas_client.h"
#include "shell/look/panel_chrome.h"
#include "shell/look/symbols.h"
#include "shell/main_window.h"
#include "shell/overlays/cards.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/root_view.h"
#include "shell/overlays/toast_view.h"
#include "shell/panels/left_pane_actions.h"

namespace kz::shell {
namespace {

// Frame geometry includes this margin on each side, so a position check has to take it off before
// it compares with the window's edges.
constexpr int kShadow = PanelFrame::kShadowMargin;

// The visible panel of a frame widget, in its parent's coordinates.
QRect body(const QWidget& frame) { return frame.geometry().adjusted(kShadow, kShadow, -kShadow, -kShadow); }

// Whether a grab shows anything at all (some pixel not fully transparent).
bool drawn(const QImage& image) {
    // Samples one pixel in four, which is enough for text and symbols, though a mark confined to
    // odd rows or odd columns would be missed. A null image has no height, so the loops do not run
    // and the answer is false.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

// One list for all the callbacks, so a test can check the order of calls of different kinds as
// well as their presence.
struct Calls {
    std::vector<std::string> log;
};

// A root view wired to callbacks that log what they are asked. The callbacks hold a pointer to the
// rig, so it has to stay where it was built; the unique_ptr member already rules out copying.
struct RootRig {
    RootRig() {
        // Set before the root is built, so that a layer reaches its end state as soon as its flag
        // is written and the tests can read it without waiting for an animation.
        set_instant_fades(true);
        OverlayActions a;
        a.menu_action = [this](std::string_view id) { calls.log.push_back("menu " + std::string(id)); };
        a.scan_pill_cancel = [this] { calls.log.push_back("cancel scan"); };
        // An id that is not in keys gives an empty string, which the views treat as a command with
        // no key bound.
        a.action_shortcut = [this](std::string_view id) {
            auto it = keys.find(std::string(id));
            return it == keys.end() ? std::string() : it->second;
        };
        // Writes the flag back as well as logging, so a click that hides the hint really changes
        // the state the root watches.
        a.hide_play_hint = [this] {
            calls.log.push_back("hide hint");
            state.play_hint_visible.set(false);
        };
        a.play_hint_hovered = [this](bool on) { calls.log.push_back(on ? "hover" : "leave"); };
        // Built without a parent and handed to the root, which takes it in as its lowest child; Qt
        // then deletes it together with the root, so the rig must not.
        canvas = new QWidget;
        root = std::make_unique<RootView>(state, std::move(a), canvas);
        root->resize(1000, 700);
        root->show();
    }
    // The root goes first, while fades are still instant, and then the switch is turned back. It
    // is shared by the whole process, and a later test such as the one on turning a fade back
    // needs real fades.
    ~RootRig() {
        root.reset();
        set_instant_fades(false);
    }
    // The order matters: queued events, among them the layout requests that changed texts post,
    // run first, and the root then places its layers by the sizes that result. Geometry read
    // without this may still be the one from before the state was written.
    void settle() {
        QApplication::processEvents();
        root->relayout();
    }

    std::map<std::string, std::string> keys{{"play_pause", "P"}, {"open_file", "Ctrl+O"}, {"fullscreen", "F"}};
    // The state and the log are declared before the root and so outlive it, even without the reset
    // in the destructor: the root refers to the state, and its callbacks write to the log.
    ObservedState state;
    Calls calls;
    QWidget* canvas;
    std::unique_ptr<RootView> root;
};

TEST(RootView, StacksTheLayersOverTheCanvasInOrder) {
    RootRig rig;
    const auto layers = rig.root->layers();
    ASSERT_EQ(layers.size(), 14u);
    EXPECT_EQ(layers.front(), rig.canvas);
    // Qt paints siblings in child order: each later layer draws above the earlier ones.
    const QObjectList children = rig.root->children();
    // Starting at -1 also catches a layer that is not a child of the root: indexOf() gives -1 for
    // it, and -1 is not greater than -1.
    int last = -1;
    for (QWidget* layer : layers) {
        const int at = static_cast<int>(children.indexOf(layer));
        EXPECT_GT(at, last) << layer->metaObject()->className();
        last = at;
    }
    EXPECT_EQ(rig.canvas->geometry(), rig.root->rect());
    EXPECT_EQ(rig.root->minimumSize(), QSize(520, 360));
    for (QWidget* host : {rig.root->inspector_host(), rig.root->left_pane_host(), rig.root->help_host()}) {
        EXPECT_TRUE(host->isHidden()) << "an empty host never covers the canvas";
    }
    // The three flags are written alike, but the rig's actions carry no left_pane, and the left
    // host stays hidden. The test with both side panes supplies one, and there the host has to
    // show.
    rig.state.help_visible.set(true);
    rig.state.inspector_visible.set(true);
    rig.state.tree_visible.set(true);
    EXPECT_TRUE(rig.root->left_pane_host()->isHidden()) << "nothing in it yet";
    EXPECT_FALSE(rig.root->help_host()->isHidden()) << "the help panel fills its host";
    EXPECT_FALSE(rig.root->inspector_host()->isHidden()) << "the inspector fills its host";
}

TEST(RootView, SidePanelsSitOneEdgeInWithinTheirRoom) {
    RootRig rig;
    rig.root->resize(1000, 700);
    rig.state.inspector_visible.set(true);
    rig.state.help_visible.set(true);
    // Goes through set_always(), which tells the watchers without comparing the lists, as the
    // inspector's rows are written throughout these tests.
    rig.state.inspector_rows.set_always({{0, 1, "Size", "10 x 10"}});
    QApplication::processEvents();
    rig.root->relayout();
    const int shadow = PanelFrame::kShadowMargin;
    const QRect inspector = rig.root->inspector_host()->geometry().adjusted(shadow, shadow, -shadow, -shadow);
    // QRect::right() is the last column inside the rectangle, so one is added to get the edge: the
    // panel covers columns up to 975 and its edge is at 976.
    EXPECT_EQ(inspector.right() + 1, 1000 - 24) << "pinned top-trailing, one edge in";
    EXPECT_EQ(inspector.top(), 24);
    EXPECT_EQ(inspector.width(), 360);
    const QRect help = rig.root->help_host()->geometry().adjusted(shadow, shadow, -shadow, -shadow);
    EXPECT_EQ(help.width(), 520);
    // A panel 520 wide in 1000 covers columns 240 to 759, whose integer centre is 499, hence the
    // tolerance of one.
    EXPECT_NEAR(help.center().x(), 500, 1) << "centred";

    // A short window: the inspector's scroll area keeps its floor of 140 and the help its 160.
    rig.state.inspector_rows.set_always(std::vector<InspectorRow>(100, {0, 1, "Label", "value"}));
    rig.state.help_sections.set({{0, "Many", std::vector<HelpItem>(100, {0, "Command", "Ctrl+K"})}});
    rig.root->resize(600, 360);
    QApplication::processEvents();
    rig.root->relayout();
    // Without the shadow this comes to 311, one less than the 312 that a height of 360 leaves
    // between two edges of 24. The hundred rows therefore have to scroll and cannot stretch the
    // panel. The help panel below has to reach the same height.
    EXPECT_EQ(rig.root->inspector_host()->height(), 36 + 1 + 360 - 48 - 38 + 2 * shadow);
    EXPECT_EQ(rig.root->help_host()->height(), 36 + 1 + 360 - 48 - 38 + 2 * shadow);
}

// Answers the left pane's questions with empty cells and null images and ignores its requests, so
// the pane can be built and laid out with nothing behind it.
struct QuietLeftPane final : LeftPaneActions {
    void menu_action(std::string_view) override {}
    void resize_cursor(bool) override {}
    void tree_activate(std::size_t) override {}
    void tree_toggle(std::size_t) override {}
    void open_tree_folder(std::string_view) override {}
    ThumbCellInfo thumb_cell(std::size_t) override { return {}; }
    QImage thumb_image(std::size_t) override { return {}; }
    QImage door_artwork() override { return {}; }
    void thumb_click(std::size_t) override {}
    void thumbs_set_viewport(std::size_t, std::size_t, std::size_t, std::size_t) override {}
    void thumbs_user_scrolled() override {}
    void thumbs_scroll_done(std::uint64_t) override {}
};

// Both side panes full of rows over a long info line: at every window size down to the least, the
// panes stay inside the view and clear of each other and of the info line.
TEST(RootView, SidePanesNeverOverlapEachOtherOrTheInfoLine) {
    set_instant_fades(true);
    ObservedState state;
    // The actions keep a plain pointer to this object. It is declared before the root so that it
    // is destroyed after it.
    QuietLeftPane left;
    OverlayActions actions;
    actions.left_pane = &left;
    RootView root(state, std::move(actions), new QWidget);
    root.show();
    state.inspector_rows.set_always(std::vector<InspectorRow>(60, {0, 1, "Label", "value"}));
    std::vector<FolderTreeRow> rows(200);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].name = "folder " + std::to_string(i);
    state.tree_rows.set(rows);
    state.inspector_visible.set(true);
    state.tree_visible.set(true);
    // A line of 120 wide letters makes the info line as greedy for width as it can be, which is
    // the hard case for the panes beside and above it.
    state.info_line_text.set(QString(120, 'n').toStdString());
    state.info_line_visible.set(true);
    const int shadow = PanelFrame::kShadowMargin;
    const auto body = [&](QWidget* host) { return host->geometry().adjusted(shadow, shadow, -shadow, -shadow); };
    // The same root is resized from the largest size down, so each step also checks that nothing
    // keeps a place or a height from the roomier size before it.
    for (const QSize size : {QSize(1200, 800), QSize(800, 500), QSize(640, 420), kMinimumContentSize}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        root.resize(size);
        QApplication::processEvents();
        root.relayout();
        const QRect inspector = body(root.inspector_host());
        const QRect pane = body(root.left_pane_host());
        // Rounds outwards to whole pixels, so an overlap of even a fraction of a pixel counts as
        // one in the checks below.
        const QRect info = root.info_line_frame().toAlignedRect();
        // Checked before the geometry: a hidden host may sit at any old place, and the overlap
        // checks would then pass without proving anything.
        ASSERT_FALSE(root.inspector_host()->isHidden());
        ASSERT_FALSE(root.left_pane_host()->isHidden());
        EXPECT_TRUE(root.rect().contains(inspector)) << inspector.width() << " x " << inspector.height();
        EXPECT_TRUE(root.rect().contains(pane)) << pane.width() << " x " << pane.height();
        EXPECT_FALSE(inspector.intersects(pane)) << "the pane ends at " << pane.right() << ", the inspector starts at "
                                                 << inspector.left();
        EXPECT_FALSE(inspector.intersects(info)) << "the inspector ends at " << inspector.bottom() << ", the info line "
                                                 << "starts at " << info.top();
        EXPECT_FALSE(pane.intersects(info)) << "the pane ends at " << pane.bottom() << ", the info line starts at "
                                            << info.top();
    }
    set_instant_fades(false);
}

TEST(RootView, TheToastComesAndGoesWithTheStateAboveTheInfoLine) {
    RootRig rig;
    auto& s = rig.state;
    // The content is written before the flag, so the toast has its text and symbol by the time it
    // appears.
    s.toast_message.set("Rotated");
    s.toast_icon.set(10);
    s.toast_visible.set(true);
    rig.settle();
    ToastView& toast = rig.root->toast();
    ASSERT_FALSE(toast.isHidden());
    EXPECT_TRUE(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
    // The bottom of the visible pill is at 676. The same figure is the info line's bottom further
    // down, so the toast has to move up once that line shows.
    EXPECT_EQ(body(toast).bottom() + 1, 700 - 24) << "one edge above the bottom";
    EXPECT_NEAR(body(toast).center().x(), 500, 1);

    s.info_line_text.set("IMG_0001.jpg  4032 x 3024");
    s.info_line_visible.set(true);
    rig.settle();
    InfoLineView& info = rig.root->info_line();
    ASSERT_FALSE(info.isHidden());
    const QRectF frame = rig.root->info_line_frame();
    // This frame is a QRectF, whose bottom() and right() are the true edges, so it needs no added
    // one, unlike the QRect of the toast.
    EXPECT_EQ(frame.bottom(), 700 - 24);
    EXPECT_EQ(frame.right(), 1000 - 24) << "trailing by default";
    EXPECT_EQ(body(toast).bottom() + 1, frame.top() - 24) << "one edge above the info line";

    s.toast_visible.set(false);
    rig.settle();
    EXPECT_TRUE(toast.isHidden());
}

// The first paint after the state shows the toast has it: half opaque already, and all of it
// (shadow included) in the window, resting on the bottom edge before it rises to its place.
TEST(RootView, TheToastIsInTheFirstPaintAfterItShows) {
    RootRig rig;
    // Undone after the rig has turned it on: the test looks at the very start of a real fade,
    // which an instant one would skip. The rig's destructor sets the same value again, which does
    // no harm.
    set_instant_fades(false);
    // Written and settled while the toast is still hidden, so that the two grabs differ by its
    // appearance alone and not by a late change of layout.
    rig.state.toast_message.set("Copied file path");
    rig.settle();
    const QImage before = rig.root->grab().toImage();
    rig.state.toast_visible.set(true);  // no event runs before the grab: this is the next paint
    ToastView& toast = rig.root->toast();
    ASSERT_TRUE(toast.isVisible());
    EXPECT_EQ(fade_opacity(&toast), 0.5);
    // Measured on the whole frame with its shadow, not on the pill: 700 here, while the settled
    // toast in the test above has its pill end at 676.
    EXPECT_EQ(toast.geometry().bottom() + 1, 700) << "the frame rests on the window's bottom edge";
    const QImage first = rig.root->grab().toImage();
    const QRect pill = body(toast);
    int changed = 0;
    for (int y = pill.top(); y <= pill.bottom(); ++y)
        for (int x = pill.left(); x <= pill.right(); ++x) changed += first.pixel(x, y) != before.pixel(x, y);
    // A tenth of the area is a low bar that does not depend on the font or the exact blend: a pill
    // of 200 by 40 needs more than 800 changed pixels. An empty or fully transparent toast changes
    // none and fails.
    EXPECT_GT(changed, pill.width() * pill.height() / 10) << "its text shows over the canvas";
}

TEST(RootView, InfoLineAlignmentAndWidthLimit) {
    RootRig rig;
    auto& s = rig.state;
    s.info_line_text.set("x");
    s.info_line_visible.set(true);
    // The last row is a code with no meaning of its own: a stored value of 7 has to fall back to
    // trailing and not leave the line unplaced.
    const struct {
        std::int64_t align;
        const char* where;
    } cases[] = {{0, "leading"}, {1, "centre"}, {2, "trailing"}, {7, "trailing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        s.info_line_align.set(c.align);
        rig.settle();
        const QRectF f = rig.root->info_line_frame();
        const std::string where = c.where;
        const qreal expect = where == "leading" ? 24 + f.width() / 2 : where == "centre" ? 500 : 976 - f.width() / 2;
        EXPECT_NEAR(f.center().x(), expect, 1);
    }
    s.info_line_text.set(QString(300, 'n').toStdString());
    rig.root->resize(520, 360);
    rig.settle();
    const QRectF f = rig.root->info_line_frame();
    // At the least width of 520, two edges of 24 leave 472. The line has to shorten its text to
    // fit, as its 300 letters are wider than that.
    EXPECT_LE(f.width(), 520 - 48) << "a long text never runs past the edges";
    const QString shown = rig.root->info_line().text().shown_text();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "cut in the middle";
}

TEST(RootView, CardsFollowTheStateAndHelpHidesTheStartScreen) {
    RootRig rig;
    auto& s = rig.state;
    s.open_panel_visible.set(true);
    // The decode error has no flag of its own: its card shows while this text is not empty, and
    // clearing the text is how the other tests hide it.
    s.decode_error.set("bad header");
    s.decode_error_name.set("broken.jpg");
    s.door_name.set("set.cbz");
    s.door_format.set("ZIP Archive");
    s.door_shortcut.set("P");
    s.door_visible.set(true);
    rig.settle();
    EXPECT_FALSE(rig.root->empty_state().isHidden());
    EXPECT_FALSE(rig.root->door_card().isHidden());
    EXPECT_FALSE(rig.root->decode_error().isHidden());
    EXPECT_NEAR(rig.root->door_card().geometry().center().x(), 500, 1);
    EXPECT_NEAR(rig.root->door_card().geometry().center().y(), 350, 1);
    // Help takes away the start screen and the decode error but leaves the door card, so the three
    // cards cannot share one rule for hiding.
    s.help_visible.set(true);
    rig.settle();
    EXPECT_TRUE(rig.root->empty_state().isHidden());
    EXPECT_TRUE(rig.root->decode_error().isHidden());
    EXPECT_FALSE(rig.root->door_card().isHidden());

    // The door's Open hides the play hint, then plays.
    s.play_hint_kind.set(2);
    s.play_hint_visible.set(true);
    // Drops whatever the set-up may have logged, because the check after the click compares the
    // complete list, including its order.
    rig.calls.log.clear();
    rig.root->door_card().open_button().click();
    EXPECT_EQ(rig.calls.log, (std::vector<std::string>{"hide hint", "menu play_pause"}));
}

TEST(RootView, ScanPillSlidesInAtTheTopAndCancels) {
    RootRig rig;
    auto& s = rig.state;
    s.scan_pill_name.set("Pictures");
    s.scan_pill_found.set(12345);
    s.scan_pill_visible.set(true);
    rig.settle();
    ScanPillView& pill = rig.root->scan_pill();
    ASSERT_FALSE(pill.isHidden());
    EXPECT_EQ(body(pill).top(), 24);
    EXPECT_EQ(pill.found().text(), "12,345 found") << "digits grouped by thousands";
    // Read straight after the write, with no settle() between: the pill's text is updated by the
    // watcher itself, and only placement waits for a layout.
    s.scan_pill_found.set(1234567);
    EXPECT_EQ(pill.found().text(), "1,234,567 found");
    s.scan_pill_found.set(999);
    EXPECT_EQ(pill.found().text(), "999 found");
    s.scan_pill_found.set(12345);
    // No current folder has been set in this test. The label holds a no-break space in its place,
    // since an empty label could give up its line and make the pill jump once a folder name
    // arrives.
    EXPECT_EQ(pill.current().text(), QString(QChar(0x00A0))) << "an empty line keeps its height";
    pill.cancel_button().click();
    EXPECT_EQ(rig.calls.log.back(), "cancel scan");
}

TEST(RootView, HostileTextsAndSizesNeitherCrashNorStick) {
    RootRig rig;
    auto& s = rig.state;
    // One unbroken word: word wrapping finds no place to break it, so each view has to cut it or
    // clip it by itself.
    const std::string longest(300, 'a');
    s.toast_message.set(longest);
    s.toast_visible.set(true);
    s.info_line_text.set(longest);
    s.info_line_codec.set("HEVC");
    s.info_line_visible.set(true);
    s.scan_pill_name.set(longest);
    // Two such names make a path of 602 characters, which tests cutting across a folder boundary
    // as well as within one name.
    s.scan_pill_current.set("/" + longest + "/" + longest);
    s.scan_pill_visible.set(true);
    s.door_name.set(longest + ".zip");
    s.door_format.set("ZIP Archive");
    s.door_visible.set(true);
    s.decode_error.set(longest);
    s.decode_error_name.set(longest);
    s.play_hint_kind.set(1);
    s.play_hint_visible.set(true);
    s.fullscreen_hint_visible.set(true);
    // The last size is below the root's minimum of 520 by 360, and Qt holds a resize to the
    // minimum. That step therefore brings the layers straight back from the largest size to the
    // least one.
    for (QSize size : {QSize(520, 360), QSize(1920, 1080), QSize(300, 200)}) {
        rig.root->resize(size);
        rig.settle();
    }
    // A theme switch while everything shows.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    // Qt passes the palette on to the children, so one call switches all the layers, and the
    // spinner has to notice the change by itself.
    rig.root->setPalette(dark);
    rig.settle();
    EXPECT_TRUE(rig.root->scan_pill().spinner().dark());
    EXPECT_TRUE(drawn(rig.root->grab().toImage()));
    // Empty texts everywhere.
    for (Observed<std::string>* text : {&s.toast_message, &s.info_line_text, &s.info_line_codec, &s.scan_pill_name,
                                        &s.door_name, &s.door_format, &s.decode_error_name})
        text->set("");
    rig.settle();
    s.decode_error.set("");
    for (Observed<bool>* flag : {&s.toast_visible, &s.info_line_visible, &s.scan_pill_visible, &s.door_visible,
                                 &s.play_hint_visible, &s.fullscreen_hint_visible})
        flag->set(false);
    rig.settle();
    // Covers the layers this test did not turn on as well, such as the hosts of the side panels:
    // nothing may be left lying over the canvas.
    for (QWidget* layer : rig.root->layers()) {
        if (layer != rig.canvas) EXPECT_TRUE(layer->isHidden()) << layer->metaObject()->className();
    }
}

// Codes from 1 to 15 have a symbol. Any other, such as 0, 16 or -3, gives a toast of the message
// alone and must not reserve room for a symbol. Without a message the padding shrinks, so that the
// symbol sits in a square.
TEST(Toast, SymbolMessageOrBoth) {
    const struct {
        const char* what;
        const char* message;
        std::int64_t icon;
        bool symbol, text;
        int padding;  // around the content, inside the shadow
    } cases[] = {
        {"message alone", "Copied file path", 0, false, true, 16},
        {"symbol alone", "", 14, true, false, ToastView::kIconOnlyPadding},
        {"both", "Moved to Trash", 5, true, true, 16},
        {"an unknown code", "Hi", 16, false, true, 16},
        {"a negative code", "Hi", -3, false, true, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToastView toast;
        toast.set_content(QString::fromUtf8(c.message), c.icon);
        EXPECT_EQ(toast.shows_symbol(), c.symbol);
        EXPECT_EQ(toast.shows_message(), c.text);
        EXPECT_EQ(toast.layout()->contentsMargins().left(), c.padding);
        EXPECT_TRUE(drawn(toast.grab().toImage()));
        if (c.symbol && !c.text) {
            // With the box of 42 and a padding of 12 on both sides this is 66, plus the shadow on
            // both sides. Height and width are checked together, since an empty message must not
            // add a row or a gap.
            const int side = ToastView::kIconBox + 2 * ToastView::kIconOnlyPadding + 2 * kShadow;
            EXPECT_EQ(toast.size(), QSize(side, side)) << "the 42 box padded 12 all round";
        }
    }
    // Two codes may share a symbol, so a symbol cannot be turned back into its code.
    EXPECT_EQ(toast_symbol(1), toast_symbol(15));
    EXPECT_EQ(toast_symbol(14), std::optional<std::string_view>("speaker.wave.2.fill"));
    EXPECT_EQ(toast_symbol(2), std::optional<std::string_view>("speaker.wave.1.fill"));
    EXPECT_FALSE(toast_symbol(0));
    EXPECT_FALSE(toast_symbol(16));
}

TEST(Symbols, EveryNameInTheTableRasterises) {
    const auto names = hud::icon::symbol_names();
    EXPECT_GE(names.size(), 50u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        // The size is given in points and the factor in pixels per point: 24 at 2.0 has to give 48
        // rows, as QPixmap::height() counts device pixels.
        const QPixmap pm = symbol_pixmap(name, 24, 2.0, Qt::black);
        ASSERT_FALSE(pm.isNull());
        EXPECT_EQ(pm.height(), 48) << "pixels at twice the points";
        EXPECT_TRUE(drawn(pm.toImage()));
        EXPECT_FALSE(symbol_icon(name, Qt::white).isNull());
    }
    // Ties two tables together: a symbol named for a toast code but absent from the icon table
    // would leave that toast blank. The dereference relies on all codes from 1 to 15 having a
    // name.
    for (std::int64_t code = 1; code <= 15; ++code) EXPECT_TRUE(hud::icon::named_svg(*toast_symbol(code)));
    EXPECT_TRUE(symbol_pixmap("no.such.symbol", 24, 1, Qt::black).isNull());
    EXPECT_TRUE(symbol_icon("no.such.symbol", Qt::black).isNull());
    // Two by two pixels of four bytes need 16. With 15 the function has to give a null image and
    // not read past the end of the buffer.
    EXPECT_TRUE(image_from_rgba(2, 2, std::vector<std::uint8_t>(15)).isNull()) << "a short buffer";
    EXPECT_TRUE(image_from_rgba(0, 2, {}).isNull());
}

TEST(InfoLine, OneBadgeAndAChipThatTightensThePadding) {
    // The flags are ranked, not combined: the first one set wins, so a picture with all three
    // shows the first badge alone.
    EXPECT_STREQ(info_line_badge(true, true, true), "livephoto");
    EXPECT_STREQ(info_line_badge(false, true, true), "film");
    EXPECT_STREQ(info_line_badge(false, false, true), "square.stack.3d.forward.dottedline");
    EXPECT_STREQ(info_line_badge(false, false, false), "");
    InfoLineView info;
    // The last three arguments are the flags of info_line_badge() in the same order, which is why
    // the second one gives the film badge below.
    info.set_content("a.mov", "HEVC", false, true, false);
    EXPECT_TRUE(info.shows_codec());
    EXPECT_EQ(info.layout()->contentsMargins().right(), kPillInset);
    EXPECT_EQ(info.badge(), "film");
    info.set_content("a.jpg", "", false, false, false);
    EXPECT_FALSE(info.shows_codec());
    EXPECT_EQ(info.layout()->contentsMargins().right(), 11);
    EXPECT_TRUE(info.testAttribute(Qt::WA_TransparentForMouseEvents));
    info.set_controls_visible(true);
    EXPECT_FALSE(info.testAttribute(Qt::WA_TransparentForMouseEvents)) << "clickable with the video controls";
    // The middle goes, both ends stay.
    info.set_content("BEGIN" + QString(200, 'x') + "END", "", false, false, false);
    // The text of 208 characters cannot fit in 300 pixels. The shown text is read after the events
    // have run, since the cut depends on the width the label has been given.
    info.resize(300, info.sizeHint().height());
    QApplication::processEvents();
    const QString shown = info.text().shown_text();
    EXPECT_TRUE(shown.startsWith("BEGIN") && shown.endsWith("END") && shown.contains(QChar(0x2026))) << shown.toStdString();
}

TEST(PlayHint, SymbolKeysHoverAndClick) {
    std::vector<std::string> log;
    // The first callback is told of the pointer coming and going, the second of a click. Both
    // write to one list, so their order can be checked at the end.
    PlayHintView hint({[&](bool on) { log.push_back(on ? "hover" : "leave"); },
                       [&] { log.push_back("clicked"); }});
    hint.set_content(1, "P");
    EXPECT_STREQ(hint.symbol(), "livephoto");
    EXPECT_FALSE(hint.keys().empty());
    hint.set_content(2, "");
    EXPECT_STREQ(hint.symbol(), "play.fill");
    EXPECT_TRUE(hint.keys().empty()) << "an unbound play key shows no key cap";
    // A kind with no symbol of its own falls back to the play symbol, the same one that kind 2
    // gives.
    hint.set_content(9, "Space");
    EXPECT_STREQ(hint.symbol(), "play.fill");
    EXPECT_EQ(hint.keys().shortcut(), "Space") << "the bound key, not a fixed P";
    hint.resize(hint.sizeHint());
    // Enter and leave are sent by hand because no real pointer moves over the widget here.
    // sendEvent() delivers them before it returns, so no event loop is needed.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&hint, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&hint, &leave);
    QTest::mouseClick(&hint, Qt::LeftButton, Qt::NoModifier, hint.rect().center());
    EXPECT_EQ(log, (std::vector<std::string>{"hover", "leave", "clicked"}));
    // The click marks the hint as dismissing, and the mark stays until it is reset. A hint used
    // again without the reset would still count as on its way out.
    EXPECT_TRUE(hint.dismissing());
    hint.reset_dismissing();
    EXPECT_FALSE(hint.dismissing());
    EXPECT_TRUE(drawn(hint.grab().toImage()));
}

TEST(ShortcutLabel, ParsesAlternativesAndKeys) {
    using Keys = std::vector<std::vector<QString>>;
    // A slash with spaces around it separates alternatives, and spaces within an alternative
    // separate its keys. So "- / =" gives two alternatives of one key, while "a/b" stays a single
    // key. Blank alternatives are dropped: " /  / y" splits into two empty parts and "y", and the
    // last alone is kept.
    const struct {
        const char* text;
        Keys keys;
    } cases[] = {
        {"", {}},
        {"P", {{"P"}}},
        {"Ctrl Shift O", {{"Ctrl", "Shift", "O"}}},
        {"- / =", {{"-"}, {"="}}},
        {"a/b", {{"a/b"}}},
        {"  x  ", {{"x"}}},
        {" /  / y", {{"y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_shortcut(c.text), c.keys);
    }
}

TEST(EmptyState, ButtonsKeepOneWidthAndFollowThePanel) {
    std::vector<std::string> log;
    EmptyStateView view([&](std::string_view id) { log.emplace_back(id); });
    view.set_shortcuts("Ctrl+O", "");
    EXPECT_TRUE(view.open_folder().keys().empty());
    // Both buttons take the width of the wider one, even though one has key caps here and the
    // other has none.
    EXPECT_EQ(view.open_file().width(), view.open_folder().width());
    const int before = view.open_file().width();
    view.set_shortcuts("Ctrl+Alt+Shift+O", "Ctrl+Shift+O");
    EXPECT_EQ(view.open_file().width(), view.open_folder().width());
    EXPECT_GT(view.open_file().width(), before) << "a longer chord measures both again";
    view.resize(view.sizeHint());
    QTest::mouseClick(&view.open_folder(), Qt::LeftButton, Qt::NoModifier, QPoint(view.open_folder().width() / 2, 20));
    EXPECT_EQ(log, std::vector<std::string>{"open_folder"});
    // The panel being open disables the buttons, so this click must add nothing: the list still
    // holds the single entry from the click on the folder button.
    view.set_panel_open(true);
    QTest::mouseClick(&view.open_file(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    EXPECT_EQ(log.size(), 1u) << "disabled while the open panel shows";
    EXPECT_FALSE(view.open_file().glowing());
}

// The cards' symbols are drawn when a card is first painted, not when the window is built: drawing
// one loads the SVG plugin. (ctest runs each test in a process of its own; in a whole run of
// this program an earlier test may have loaded it already.)
TEST(EmptyState, ItsSymbolsAreDrawnAtItsFirstPaintNotWhenTheWindowIsBuilt) {
    if (plugin::loaded("svg")) GTEST_SKIP() << "an earlier test of this process drew a symbol";
    // The least a window needs in place of a renderer. It is declared outside the block below so
    // that it outlives the window that refers to it.
    struct NoRenderer final : CanvasClient {
        void attach(render::GlHost&, std::uint32_t, std::uint32_t, float) override {}
        void resized(std::uint32_t, std::uint32_t, float) override {}
        void render() override {}
        void detach() override {}
    } client;
    {
        // Built but not shown, so running the events brings no paint. Everything the constructor
        // does, measuring the buttons included, has to manage without drawing a symbol.
        MainWindow window(client);
        QApplication::processEvents();
        EXPECT_FALSE(window.root().empty_state().open_file().symbol_drawn());
        EXPECT_FALSE(plugin::loaded("svg"));
    }
    RootRig rig;
    EmptyStateView& card = rig.root->empty_state();
    // Taken before the first paint and compared after it: if the symbol's room were added when it
    // is drawn, the button would grow under the pointer.
    const int width = card.open_file().width();
    rig.state.open_panel_visible.set(true);
    rig.settle();
    ASSERT_FALSE(card.isHidden());
    (void)card.grab();  // its first paint
    EXPECT_TRUE(card.open_file().symbol_drawn());
    EXPECT_TRUE(card.open_folder().symbol_drawn());
    EXPECT_TRUE(plugin::loaded("svg"));
    EXPECT_EQ(card.open_file().width(), width) << "the symbol's room was kept from the start";
}

// The archive door's and the decode error's artwork are decoded when their card first has something
// to show (a WebP each: decoding at start-up would load the WebP plugin before the first picture),
// and stay with the card from then on.
TEST(RootView, TheCardsArtworkIsDecodedWhenItsCardFirstHasSomethingToShow) {
    set_instant_fades(true);
    ObservedState state;
    // The counters and the lambda that makes the picture are declared outside the block with the
    // root, as the callbacks use them by reference for as long as the root lives.
    int door_calls = 0, fire_calls = 0;
    const auto art = [] {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        return image;
    };
    OverlayActions a;
    a.door_artwork = [&] { return ++door_calls, art(); };
    a.fire_artwork = [&] { return ++fire_calls, art(); };
    {
        RootView root(state, std::move(a), new QWidget);
        root.resize(1000, 700);
        root.show();
        // Names alone do not bring a card in, so writing them must not fetch any artwork, even
        // though both cards are told of the change.
        state.door_name.set("a.zip");
        state.decode_error_name.set("a.jpg");
        QApplication::processEvents();
        EXPECT_EQ(door_calls, 0);
        EXPECT_EQ(fire_calls, 0);
        EXPECT_FALSE(root.decode_error().shows_artwork());

        state.door_visible.set(true);
        // Checks for more than none and not for an exact count, because each refresh of a card may
        // ask for its artwork again.
        EXPECT_GT(door_calls, 0) << "the door comes in with its artwork";
        state.decode_error.set("not a picture");
        EXPECT_GT(fire_calls, 0);
        EXPECT_TRUE(root.decode_error().shows_artwork());

        state.door_visible.set(false);
        state.decode_error.set("");
        // The counts are noted after both cards were told to go, so that the growth below comes
        // from the next write alone. That write is to the door's name, yet the fire artwork is
        // asked for too: one refresh serves both cards.
        const int door_before = door_calls, fire_before = fire_calls;
        state.door_name.set("b.zip");  // the cards refresh while going
        EXPECT_GT(door_calls, door_before) << "the artwork stays with the card";
        EXPECT_GT(fire_calls, fire_before);
    }
    set_instant_fades(false);
}

TEST(DoorCard, SizesItselfToItsTextsAndTheRoom) {
    const QFont body = QApplication::font();
    const QFont head = text_font(body, TextStyle::Headline);
    const QSize art(256, 256);
    // The width stays between 216 and 340: a short name gives the first, 300 characters the
    // second, and a canvas of 200 does not push it below 216. The artwork is 162 wide at most
    // here. At scale 2 its 256 pixels are 128 points, and that smaller figure wins. With a height
    // of 150 nothing useful is left for it, and there is none.
    const struct {
        const char* what;
        QString name;
        QSizeF available;
        qreal scale;
        int width;
        std::optional<qreal> art_width;
    } cases[] = {
        {"a short name", "a.zip", {1200, 800}, 1, 216, 162},
        {"a 300-character name", QString(300, 'n') + ".zip", {1200, 800}, 1, 340, 162},
        {"a canvas 200 wide", "a.zip", {200, 800}, 1, 216, 162},
        {"scale 2: never wider than the pixels", "a.zip", {1200, 800}, 2, 216, 128},
        {"a canvas too low for any artwork", "a.zip", {300, 150}, 1, 216, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DoorCardMetrics m = door_card_metrics(c.name, "ZIP Archive", c.available, art, c.scale, body, head);
        EXPECT_EQ(m.card_width, c.width);
        ASSERT_EQ(m.art.has_value(), c.art_width.has_value());
        if (m.art) EXPECT_NEAR(m.art->width(), *c.art_width, 0.01);
    }
    // In between, the artwork shrinks with the height it has: the card's other rows keep theirs.
    const QFontMetricsF fm(body);
    const qreal line = fm.ascent() + fm.descent() + fm.leading();
    const auto squeezed = door_card_metrics("a.zip", "ZIP Archive", {300, 200}, art, 1, body, head);
    ASSERT_TRUE(squeezed.art);
    // The card's fixed parts take 115 and one line of text, and a further 12 is kept free, so a
    // height of 200 leaves 73 less the line. With a line of 15 the artwork is 58 wide; it is
    // square, so its width equals the height it was given.
    EXPECT_NEAR(squeezed.art->width(), 200 - (line + 69 + 12 + 34) - 12, 0.01);
    // A default QSize is invalid, which is what a picture that could not be loaded has. The
    // metrics must then leave the artwork out even though there is plenty of room.
    EXPECT_FALSE(door_card_metrics("a.zip", "ZIP Archive", {1200, 800}, QSize(), 1, body, head).art);

    DoorCardView card({});
    card.set_content({QString(300, 'n') + ".zip", "ZIP Archive", "", load_door_artwork(), 0.92, {1200, 800}});
    EXPECT_EQ(card.toolTip(), card.content().name) << "the whole name in the tooltip";
    EXPECT_TRUE(card.keys().empty()) << "no key caps without a shortcut";
    // The name is cut to the width of the card, so the card needs its size and a round of events
    // before the shown text is read.
    card.resize(card.sizeHint());
    QApplication::processEvents();
    EXPECT_TRUE(card.name().shown_text().contains(QChar(0x2026)));
    EXPECT_TRUE(drawn(card.grab().toImage()));
}

TEST(DecodeErrorCard, ShowsWhatItHasAndLetsClicksThrough) {
    DecodeErrorView card;
    EXPECT_TRUE(card.testAttribute(Qt::WA_TransparentForMouseEvents));
    card.set_content("", "", QImage());
    // isHidden() tells whether a row was hidden on purpose, so it can be asked of a card that has
    // not been shown. An empty row left in place would still take up spacing.
    EXPECT_TRUE(card.name().isHidden());
    EXPECT_TRUE(card.reason().isHidden());
    EXPECT_FALSE(card.shows_artwork()) << "the symbol stands in";
    // A reason of a few lines is shown whole, every word of it.
    const QString memory =
        "video needs more memory than the viewer allows (1611 MB for its pictures, 398 MB allowed)";
    card.set_content("giant.mp4", memory, fire_artwork());
    // Puts the wrapped lines together again with single spaces, so the comparison holds wherever
    // the font makes the lines break and fails if a word is lost.
    EXPECT_EQ(card.reason().lines().join(' ').simplified(), memory);
    EXPECT_FALSE(card.reason().lines().back().endsWith(QChar(0x2026)));
    EXPECT_GE(card.sizeHint().height(), card.reason().sizeHint().height());
    // A hostile one stops at a dozen lines.
    card.set_content("broken.jpg", QString("word ").repeated(2000), fire_artwork());
    // Accepts a null picture from fire_artwork() too, as when the image cannot be decoded: the
    // card must then say that it shows none.
    EXPECT_EQ(card.shows_artwork(), !fire_artwork().isNull());
    const QStringList lines = card.reason().lines();
    // Stops the test here if the count is wrong, because back() on an empty list is not allowed.
    ASSERT_EQ(lines.size(), DecodeErrorView::kMaxReasonLines);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    EXPECT_TRUE(drawn(card.grab().toImage()));
}

TEST(FullscreenHint, NamesTheKeyOrTheMenu) {
    FullscreenHintView hint;
    hint.set_shortcut("F");
    EXPECT_EQ(hint.text(), "Press F to exit Quick Full Screen");
    // Clearing the key has to replace the whole sentence, or the hint would still name a key that
    // no longer works.
    hint.set_shortcut("");
    EXPECT_EQ(hint.text(), "Choose Quick Full Screen in the View menu to exit") << "an unbound key does nothing";
    EXPECT_TRUE(hint.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(Scrim, CoversAlittleMoreThanItsBand) {
    GlassTopScrim scrim;
    scrim.set_band(50);
    // Four more than the band. A negative band is not treated the same way: -10 gives 0, not -6,
    // so the height is never below nothing here.
    EXPECT_EQ(scrim.covered_height(), 54);
    scrim.set_band(-10);
    EXPECT_EQ(scrim.covered_height(), 0);
    EXPECT_TRUE(scrim.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(Fade, TurningBackMidwayKeepsTheWidget) {
    QWidget parent;
    QWidget child(&parent);
    // Hidden by its own call before the parent is shown, as Qt would otherwise show it together
    // with the parent and the fade in would have nothing to do.
    child.hide();
    parent.show();
    fade_visible(&child, true);
    EXPECT_FALSE(child.isHidden());
    EXPECT_TRUE(fade_target(&child));
    // The child stays visible while it fades out, and hiding it waits for the end. The turn below
    // has to cancel that pending hide, or the child would vanish after coming back.
    fade_visible(&child, false);  // while the fade in still runs
    EXPECT_FALSE(fade_target(&child));
    fade_visible(&child, true);   // and back before it ends
    // Waits for full opacity, up to two seconds, and does not count on a fixed length of the fade.
    // The target alone would prove little, since it changes as soon as the fade is asked for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fade_opacity(&child) == 1.0; }, 2000));
    EXPECT_FALSE(child.isHidden()) << "the fade out that was turned back hides nothing";
}

}  // namespace
}  // namespace kz::shell
