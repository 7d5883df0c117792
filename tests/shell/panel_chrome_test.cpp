/*
 * Exercises the panel pieces offscreen: first the width arithmetic of a resize drag, then the
 * handle widget that applies it, then glow, colours and the header. Widgets get hand-built events
 * through QApplication::sendEvent, which returns only after delivery, so an expectation can follow
 * its event directly. Results come back through callbacks that write into locals or rig members,
 * and these are declared before the widget that calls them so that they outlive it.
 */
#include "shell/look/panel_chrome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>

namespace kz::shell {
namespace {

// The width is start + sign * dx, held to 200..600: 280 - 200 = 80 pins at 200, and 360 + (-1 *
// -50) = 410 for a handle on the left edge. The result depends on the start and not on the last
// pinned width, so coming back from beyond a bound follows the pointer at once.
TEST(ResizeDrag, PinsAtTheBoundsAndFollowsBackFromTheSameStart) {
    const struct {
        const char* what;
        double start, sign, dx, expect;
    } cases[] = {
        {"widen", 280, 1, 40, 320},
        {"below the minimum pins", 280, 1, -200, 200},
        {"above the maximum pins", 280, 1, 400, 600},
        {"back inside follows the pointer", 280, 1, -70, 210},
        {"left-edge handle: dragging left widens", 360, -1, -50, 410},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(resize_drag_width(c.start, c.sign, c.dx, 200, 600), c.expect);
    }
}

// The callbacks capture `this`, so the rig has to stay where it was built. `handle` comes last
// because it uses the members above it.
struct HandleRig {
    double width = 280;
    std::vector<bool> hovers;
    ResizeHandle handle{{[this] { return width; }, [this](double w) { width = w; },
                         [this](bool on) { hovers.push_back(on); }},
                        200, 600, 1, 8, 4};

    // The local position stays at (2, 2) and only the global x changes, so a handle measuring by
    // local positions would see no movement at all.
    void drag(double from_x, double to_x) {
        auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
            const QPointF local(2, 2);
            QMouseEvent e(type, local, local, QPointF(x, 100), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(&handle, &e);
        };
        send(QEvent::MouseButtonPress, from_x, Qt::LeftButton);
        send(QEvent::MouseMove, (from_x + to_x) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to_x, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to_x, Qt::NoButton);
    }
};

// 280 + 40 = 320, then 320 - 20 = 300; a start width remembered from the first drag would give
// 260.
TEST(ResizeHandleDrag, SecondDragStartsFromTheWidthTheFirstLeft) {
    HandleRig rig;
    rig.drag(500, 540);
    EXPECT_DOUBLE_EQ(rig.width, 320);
    EXPECT_FALSE(rig.handle.dragging());
    rig.drag(500, 480);
    EXPECT_DOUBLE_EQ(rig.width, 300);
    rig.drag(500, 500);
    EXPECT_DOUBLE_EQ(rig.width, 300) << "a press without movement is not a drag";
}

TEST(ResizeHandleDrag, HoverAsksForTheResizeCursorBeforeAnyPress) {
    HandleRig rig;
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&rig.handle, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&rig.handle, &leave);
    EXPECT_EQ(rig.hovers, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.handle.cursor().shape(), Qt::SizeHorCursor);
}

TEST(HoverGlowCard, DisabledCardsNeverGlowAndExtraGlowsWithoutHover) {
    QWidget card;
    std::vector<bool> heard;
    HoverGlow glow(&card, [&](bool h) { heard.push_back(h); });
    EXPECT_FALSE(glow.active());
    glow.set_extra_active(true);
    EXPECT_TRUE(glow.active());
    card.setEnabled(false);
    EXPECT_FALSE(glow.active());
    card.setEnabled(true);
    glow.set_extra_active(false);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(glow.active());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&card, &leave);
    EXPECT_FALSE(glow.active());
    // Only the enter and the leave reach the callback; the extra glow and the disabling change
    // active() silently.
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

TEST(PanelColours, SecondaryGreyFollowsTheAppearance) {
    EXPECT_NEAR(panel_secondary(false).redF(), 0.42, 0.005);
    EXPECT_NEAR(panel_secondary(true).greenF(), 0.64, 0.005);
    EXPECT_EQ(panel_secondary(true).alphaF(), 1.0);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    EXPECT_TRUE(palette_is_dark(dark));
    QPalette light;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(10, 10, 10));
    EXPECT_FALSE(palette_is_dark(light));
}

TEST(PanelPieces, HeaderRowIs36HighAndTheCloseButtonActs) {
    int closed = 0;
    PanelHeader header("Folders", "Close the folder panel", [&] { ++closed; });
    header.adjustSize();
    auto* button = header.findChild<PanelCloseButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Close the folder panel");
    button->click();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(header.sizeHint().height(), 37) << "36 for the row and 1 for the divider";
}

}  // namespace
}  // namespace kz::shell
