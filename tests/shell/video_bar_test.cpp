// The video bar under the offscreen platform: the scrubber's maths and drag rules with a fake clock,
// the row's texts and buttons, the subtitle picker with fake rows, and the info line that hosts it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

#include "shell/look/panel_chrome.h"
#include "shell/overlays/pills.h"
#include "shell/overlays/root_view.h"
#include "shell/players/video_bar.h"

namespace kz::shell {
namespace {

TEST(ScrubberMaths, TrackFractionAndCapsules) {
    EXPECT_EQ(scrub_usable(120), 106);
    EXPECT_DOUBLE_EQ(scrub_fraction_at(60, 120), 0.5);
    EXPECT_EQ(scrub_usable(10), 1) << "never below 1";
    EXPECT_EQ(scrub_usable(-5), 1);
    EXPECT_EQ(scrub_usable(std::nan("")), 1);
    const struct {
        double x, fraction;
    } cases[] = {{7, 0}, {0, 0}, {-300, 0}, {113, 1}, {500, 1}, {7 + 26.5, 0.25}, {std::nan(""), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(scrub_fraction_at(c.x, 120), c.fraction);
    }
    EXPECT_EQ(scrub_played_width(120, 0), kScrubTrackHeight) << "the played capsule stays 4 wide under the knob";
    EXPECT_EQ(scrub_played_width(120, 0.5), 53);
    EXPECT_EQ(scrub_knob_centre(120, 0), 7);
    EXPECT_EQ(scrub_knob_centre(120, 1), 113);
}

// A drag's first seek is exact, its later ones may land on the key frame before, so the end seeks
// again, exactly, after those.
TEST(ScrubberMaths, AClickSeeksOnceAndTheDragIsThrottled) {
    using Calls = ScrubDrag::Calls;
    {
        SCOPED_TRACE("a click");
        ScrubDrag d;
        EXPECT_EQ(d.change(0.3, 100.0), (Calls{true, false, 0.3}));
        EXPECT_TRUE(d.dragging());
        EXPECT_EQ(d.end(0.3), (Calls{false, true, std::nullopt})) << "no second seek";
        EXPECT_FALSE(d.dragging());
        EXPECT_EQ(d.end(0.3), Calls{}) << "no drag, nothing";
    }
    {
        SCOPED_TRACE("a drag");
        ScrubDrag d;
        d.change(0.1, 0.0);
        EXPECT_EQ(d.change(0.2, 0.03), Calls{}) << "too soon: only the knob moves";
        EXPECT_EQ(d.fraction(), 0.2);
        EXPECT_EQ(d.change(0.25, 0.059), Calls{});
        EXPECT_EQ(d.change(0.3, 0.06), (Calls{false, false, 0.3, true}));
        EXPECT_EQ(d.change(0.4, 0.1), Calls{});
        EXPECT_EQ(d.end(0.3), (Calls{false, true, 0.3})) << "where the last seek went, exactly";
    }
    {
        SCOPED_TRACE("half a percent further");
        ScrubDrag d;
        d.change(0.3, 0.0);
        EXPECT_EQ(d.end(0.305), (Calls{false, true, 0.305}));
        d.change(0.3, 5.0);
        EXPECT_EQ(d.end(0.30005), (Calls{false, true, std::nullopt})) << "within 0.0001";
    }
    {
        SCOPED_TRACE("a two-second drag at 120 moves a second");
        ScrubDrag d;
        int seeks = 0;
        for (int i = 0; i <= 240; ++i) seeks += d.change(i / 240.0, i / 120.0).seek.has_value();
        seeks += d.end(1.0).seek.has_value();
        EXPECT_LE(seeks, 34);
        EXPECT_GE(seeks, 30);
    }
}

// A row over fake actions, with a clock the test moves.
struct BarRig {
    BarRig() {
        VideoBarActions a;
        a.play_pause = [this] { log.push_back("play_pause"); };
        a.scrubbing_changed = [this](bool on) { log.push_back(on ? "scrubbing" : "scrubbed"); };
        a.seek_fraction = [this](double f) { log.push_back("seek " + QString::number(f, 'f', 3).toStdString()); };
        a.scrub_fraction = [this](double f) {
            log.push_back("key frame " + QString::number(f, 'f', 3).toStdString());
        };
        a.picker_open_changed = [this](bool open) { log.push_back(open ? "picker open" : "picker closed"); };
        a.subtitle_rows = [this] {
            log.push_back("rows");
            return rows;
        };
        a.subtitle_tracks_known = [this] { return known; };
        a.select_subtitle_track = [this](std::int64_t id) {
            log.push_back("select " + std::to_string(id));
            for (auto& r : rows) r.active = r.id == id;
        };
        a.clock = [this] { return now; };
        row = std::make_unique<VideoPlaybackRow>(state, std::move(a));
        row->resize(400, 24);
        row->show();
    }
    void press(double x, Qt::MouseButton b = Qt::LeftButton) { mouse(QEvent::MouseButtonPress, x, b, b); }
    void move(double x) { mouse(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton); }
    void release(double x) { mouse(QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton); }
    void mouse(QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        VideoScrubber& s = row->scrubber();
        const QPointF at(x, 7);
        QMouseEvent e(type, at, s.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&s, &e);
    }

    ObservedState state;
    std::vector<std::string> log;
    std::vector<SubtitleTrackRow> rows;
    bool known = false;
    double now = 50;
    std::unique_ptr<VideoPlaybackRow> row;
};

TEST(VideoBar, TheScrubberSendsWhatTheDragAsks) {
    BarRig rig;
    VideoScrubber& s = rig.row->scrubber();
    ASSERT_GE(s.width(), 120);
    const double w = s.width();
    const double mid = kScrubKnobRadius + scrub_usable(w) / 2;
    EXPECT_EQ(s.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(s.accessibleName(), "Playback position");

    rig.press(mid);
    EXPECT_TRUE(s.dragging());
    rig.release(mid);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"scrubbing", "seek 0.500", "scrubbed"})) << "a click";

    rig.log.clear();
    rig.press(0);
    rig.now += 0.01;
    rig.move(w);  // too soon: the knob only
    EXPECT_EQ(s.shown_fraction(), 1.0) << "the knob follows the pointer, clamped";
    rig.now += 0.06;
    rig.move(w + 200);
    rig.release(w + 200);
    EXPECT_EQ(rig.log,
              (std::vector<std::string>{"scrubbing", "seek 0.000", "key frame 1.000", "scrubbed", "seek 1.000"}));

    rig.log.clear();
    rig.press(-50, Qt::RightButton);
    rig.move(mid);
    EXPECT_TRUE(rig.log.empty()) << "only the left button drags";

    // Hidden mid-drag (the video went): the drag ends there, so the model leaves the scrubbing state.
    rig.press(mid);
    rig.row->hide();
    EXPECT_EQ(rig.log, (std::vector<std::string>{"scrubbing", "seek 0.500", "scrubbed"}));
    EXPECT_FALSE(s.dragging());
}

TEST(VideoBar, PlayButtonAndTimes) {
    BarRig rig;
    QToolButton& play = rig.row->play_button();
    EXPECT_EQ(play.size(), QSize(20, 20));
    EXPECT_EQ(play.toolTip(), "Play");
    rig.state.video_playing.set(true);
    EXPECT_EQ(play.toolTip(), "Pause");
    EXPECT_EQ(play.accessibleName(), "Pause");
    play.click();
    EXPECT_EQ(rig.log, std::vector<std::string>{"play_pause"});

    // No total: the total hides and the elapsed text sizes by itself.
    EXPECT_TRUE(rig.row->total().isHidden());
    rig.state.video_elapsed.set("0:07");
    rig.state.video_total.set("1:02:03");
    EXPECT_FALSE(rig.row->total().isHidden());
    EXPECT_EQ(rig.row->total().text(), "1:02:03");
    EXPECT_EQ(rig.row->elapsed().text(), "0:07");
    const QFontMetrics fm(rig.row->elapsed().font());
    EXPECT_GE(rig.row->elapsed().minimumWidth(), fm.horizontalAdvance("1:02:03")) << "as wide as the total";
    EXPECT_EQ(rig.row->scrubber().accessible_value(), "0:07 of 1:02:03");
    rig.state.video_total.set("");
    EXPECT_TRUE(rig.row->total().isHidden());
    EXPECT_LT(rig.row->elapsed().minimumWidth(), fm.horizontalAdvance("1:02:03"));
}

TEST(VideoBar, ThePickerReadsTracksAndClosesOnAChoice) {
    BarRig rig;
    TrackPickerButton& picker = rig.row->picker();
    EXPECT_EQ(picker.toolTip(), "Subtitles");
    EXPECT_EQ(picker.accessibleDescription(), "Off");
    rig.state.subtitles_on.set(true);
    EXPECT_EQ(picker.accessibleDescription(), "On");

    // Opened before the core listed the tracks.
    picker.click();
    ASSERT_TRUE(picker.is_open());
    TrackPickerPopover* pop = picker.popover();
    ASSERT_TRUE(pop && pop->isVisible());
    EXPECT_EQ(pop->empty_text(), "Reading tracks\u2026");
    EXPECT_TRUE(pop->list()->isHidden());
    EXPECT_GE(pop->width(), 220);
    picker.close_popover();
    EXPECT_FALSE(picker.is_open());
    rig.known = true;
    picker.click();
    EXPECT_EQ(pop->empty_text(), "No subtitle tracks");
    picker.close_popover();

    rig.rows = {{0, "Off", true}, {1, "English", false}, {2, "French (a very long label that will not fit at all)", false}};
    rig.log.clear();
    picker.click();
    EXPECT_EQ(pop->empty_text(), "");
    auto views = pop->row_views();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_TRUE(views[0]->row().active);
    // A click on English: selected and the popup closed, as a menu closes on a choice; the checkmark has
    // moved when it opens again.
    QTest::mouseClick(views[1], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(pop->isVisible());
    EXPECT_FALSE(picker.is_open());
    EXPECT_EQ(rig.log, (std::vector<std::string>{"rows", "picker open", "select 1", "rows", "picker closed"}));
    picker.click();
    views = pop->row_views();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_FALSE(views[0]->row().active);
    EXPECT_TRUE(views[1]->row().active);
    // Assistive tools read the same: the active row alone is selected.
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(views[i]);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->text(QAccessible::Name).toStdString(), views[i]->row().label);
        EXPECT_TRUE(read->state().selectable);
        EXPECT_EQ(read->state().selected, i == 1);
    }

    // Closed by a click elsewhere (the popup hides): reported closed too.
    rig.log.clear();
    ASSERT_TRUE(picker.is_open());
    pop->hide();
    EXPECT_FALSE(picker.is_open());
    EXPECT_EQ(rig.log, std::vector<std::string>{"picker closed"});
}

// The bar sits at the window's foot: the popup opens above its button, inside the window, and keeps to
// the window across; only where the window has no room above does it go below.
TEST(VideoBar, ThePickerOpensAboveItsButtonInsideTheWindow) {
    ObservedState state;
    VideoBarActions actions;
    QWidget window;
    window.resize(640, 480);
    VideoPlaybackRow row(state, actions, &window);
    row.setGeometry(0, 440, 640, 24);
    window.show();
    QApplication::processEvents();
    const TrackPickerButton& picker = row.picker();
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect button(picker.mapToGlobal(QPoint(0, 0)), picker.size());
    const QRect r = picker.popover_place(QSize(260, 200));
    EXPECT_EQ(r.size(), QSize(260, 200));
    EXPECT_LT(r.bottom(), button.top()) << "above the button";
    EXPECT_TRUE(inside.contains(r)) << "inside the window";

    row.setGeometry(0, 10, 640, 24);  // no room above: below
    QApplication::processEvents();
    const QRect below = picker.popover_place(QSize(260, 200));
    EXPECT_GT(below.top(), QRect(picker.mapToGlobal(QPoint(0, 0)), picker.size()).bottom());
}

TEST(VideoBar, ALongListScrollsWithinItsHeight) {
    BarRig rig;
    rig.known = true;
    for (int i = 0; i < 60; ++i) rig.rows.push_back({i, "Track " + std::to_string(i), i == 0});
    rig.row->picker().click();
    TrackPickerPopover* pop = rig.row->picker().popover();
    ASSERT_TRUE(pop);
    EXPECT_LE(pop->list()->height(), TrackPickerPopover::kMaxListHeight);
    EXPECT_EQ(pop->row_views().size(), 60u);
    // Reopened many times: still one set of rows, one open and one close each time.
    rig.log.clear();
    for (int i = 0; i < 20; ++i) {
        rig.row->picker().close_popover();
        rig.row->picker().click();
    }
    QApplication::processEvents();
    EXPECT_EQ(pop->row_views().size(), 60u);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "picker open"), 20);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "picker closed"), 20);
}

// A canvas stand-in that keeps the pointer moves it gets.
struct MoveRecorder final : QWidget {
    std::vector<QPointF> moves;
    MoveRecorder() { setMouseTracking(true); }
    void mouseMoveEvent(QMouseEvent* e) override { moves.push_back(e->position()); }
};

TEST(VideoBar, TheInfoLineHoldsTheBarWhileTheControlsShow) {
    set_instant_fades(true);
    ObservedState state;
    OverlayActions actions;
    auto* canvas = new MoveRecorder;
    RootView root(state, std::move(actions), canvas);
    root.resize(1000, 700);
    root.show();
    InfoLineView& info = root.info_line();
    VideoPlaybackRow& bar = root.video_bar();  // built at first use, into the info line
    ASSERT_EQ(info.control_row(), &bar);
    state.info_line_text.set("clip.mkv");
    state.info_line_codec.set("H.264");
    state.info_line_visible.set(true);
    QApplication::processEvents();
    root.relayout();
    EXPECT_TRUE(root.video_bar().isHidden());
    EXPECT_TRUE(info.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(info.layout()->contentsMargins().right(), kPillInset) << "tight beside the chip";

    state.video_controls_visible.set(true);
    QApplication::processEvents();
    root.relayout();
    EXPECT_FALSE(root.video_bar().isHidden());
    EXPECT_FALSE(info.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(info.layout()->contentsMargins().right(), 11);
    const QRectF body = root.info_line_frame();
    EXPECT_GE(body.width(), 222);
    EXPECT_LE(body.width(), 582);
    EXPECT_GT(body.height(), 30) << "two rows";

    // A pointer move over the bar reaches the canvas, where it would have been without the bar.
    QLabel& elapsed = root.video_bar().elapsed();
    const QPointF local(2, 2);
    QMouseEvent move(QEvent::MouseMove, local, elapsed.mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&elapsed, &move);
    ASSERT_EQ(canvas->moves.size(), 1u);
    EXPECT_EQ(canvas->moves[0], QPointF(elapsed.mapTo(&root, QPoint(2, 2))));

    // The core hides the info line while the bar is in use: it stays.
    state.info_line_visible.set(false);
    QApplication::processEvents();
    EXPECT_FALSE(info.isHidden());
    state.video_controls_visible.set(false);
    QApplication::processEvents();
    EXPECT_TRUE(info.isHidden());
    set_instant_fades(false);
}

}  // namespace
}  // namespace kz::shell
