// The canvas's input without a GL context: events sent straight to an unshown canvas.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QUrl>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "shell/canvas_widget.h"

namespace kz::shell {
namespace {

// Turns every client call into one line of text in a single log, so a test compares the whole
// sequence at once: a wrong order, a missing call or an unexpected extra one all fail.
class RecordingClient final : public CanvasClient {
public:
    void attach(render::GlHost&, std::uint32_t, std::uint32_t, float) override { log.push_back("attach"); }
    void resized(std::uint32_t, std::uint32_t, float) override { log.push_back("resized"); }
    void render() override { log.push_back("render"); }
    void detach() override { log.push_back("detach"); }
    // The casts drop any fraction, so 10.0 and 20.0 are logged as "move 10,20".
    void pointer_moved(float x, float y) override {
        log.push_back("move " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    void mouse_left(bool pressed) override { log.push_back(pressed ? "press" : "release"); }
    void scroll_pixels(float dx, float dy, bool ctrl) override {
        log.push_back("pixels " + std::to_string(int(dx)) + "," + std::to_string(int(dy)) + (ctrl ? " ctrl" : ""));
    }
    void scroll_lines(float dx, float dy, bool ctrl) override {
        log.push_back("lines " + std::to_string(dx) + "," + std::to_string(dy) + (ctrl ? " ctrl" : ""));
    }
    void double_click() override { log.push_back("double"); }
    void pinch(float delta) override { log.push_back("pinch " + std::to_string(delta)); }
    void context_menu(QPoint) override { log.push_back("context"); }
    void open_paths(const std::vector<std::string>& paths) override {
        std::string line = "open";
        for (const auto& p : paths) line += " " + p;
        log.push_back(line);
    }
    std::vector<std::string> log;
};

TEST(CanvasInput, PointerButtonsAndWheelReachTheClientInPixels) {
    // Declared before the canvas that is built on it, so the client is still alive while the
    // canvas is destroyed.
    RecordingClient client;
    CanvasWidget canvas(client);
    canvas.resize(300, 200);
    const QPointF at(10, 20);
    QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // A left press logs two lines, "move 10,20" and then "press": the client has the position
    // before the button goes down. The release logs just one.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent right(QEvent::MouseButtonPress, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    // With no pixel delta the angle delta counts, at 120 units to a line: -240 gives -2 lines.
    QWheelEvent notch(at, at, QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Both deltas are set here and the pixel one wins: the log shows "pixels 3,4" and nothing for
    // the angle of 30.
    QWheelEvent touchpad(at, at, QPoint(3, 4), QPoint(0, 30), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
    // A zoom gesture is a pinch; other gestures are not.
    const QPointingDevice* pad = QPointingDevice::primaryPointingDevice();
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, pad, 2, at, at, at, 0.25, QPointF());
    QNativeGestureEvent turn(Qt::RotateNativeGesture, pad, 2, at, at, at, 15.0, QPointF());
    // sendEvent() delivers before it returns, so the events can live on the stack and the log is
    // complete when the loop ends.
    for (QEvent* e : std::initializer_list<QEvent*>{&move, &press, &release, &right, &notch, &touchpad, &zoom, &turn})
        QApplication::sendEvent(&canvas, e);
    const double s = canvas.devicePixelRatioF();
    // The expected positions equal the events' points at a ratio of 1, so any other ratio stops
    // the test before the comparison.
    ASSERT_EQ(s, 1.0) << "the offscreen platform has one pixel per point";
    EXPECT_EQ(client.log, (std::vector<std::string>{"move 10,20", "move 10,20", "press", "release", "move 10,20",
                                                    "context", "lines 0.000000,-2.000000", "pixels 3,4",
                                                    "pinch 0.250000"}));
}

// Each wheel carries its own Control state; a double click replaces the second press, so it
// clicks once, then double-clicks at its position; the release after it still ends the drag.
TEST(CanvasInput, WheelModifiersAndDoubleClick) {
    RecordingClient client;
    CanvasWidget canvas(client);
    canvas.resize(300, 200);
    const QPointF at(10, 20), second(12, 22);
    QWheelEvent ctrl_notch(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                           false);
    // Shift held along with Control changes nothing: the vertical delta stays vertical and the
    // line reads "pixels 0,5 ctrl".
    QWheelEvent ctrl_pad(at, at, QPoint(0, 5), QPoint(0, 30), Qt::NoButton,
                         Qt::ControlModifier | Qt::ShiftModifier, Qt::ScrollUpdate, false);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The position differs from the first click's, so the log proves that the pointer is moved to
    // 12,22 before the double click is reported.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, second, second, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release2(QEvent::MouseButtonRelease, second, second, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // A double click of the right button adds no line at all, not even a move: the expected log
    // ends with the left button's release.
    QMouseEvent right_dbl(QEvent::MouseButtonDblClick, at, at, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    for (QEvent* e : std::initializer_list<QEvent*>{&ctrl_notch, &ctrl_pad, &press, &release, &dbl, &release2,
                                                    &right_dbl})
        QApplication::sendEvent(&canvas, e);
    EXPECT_EQ(client.log, (std::vector<std::string>{"lines 0.000000,1.000000 ctrl", "pixels 0,5 ctrl", "move 10,20",
                                                    "press", "release", "move 12,22", "double", "release"}));
}

TEST(CanvasInput, DropsOpenLocalFilesInOrderAndRefuseAnythingElse) {
    RecordingClient client;
    CanvasWidget canvas(client);
    // Plays a whole drag and returns true when both the entry and the drop are accepted. A refused
    // entry ends it before a drop is sent, as Qt would.
    auto drop = [&](const QList<QUrl>& urls) {
        // The events keep just a pointer to the mime data, so it has to outlive both of them.
        QMimeData mime;
        mime.setUrls(urls);
        // Qt delivers a drop to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
        return event.isAccepted();
    };
    // The names are deliberately out of alphabetical order, and one holds a space: the client gets
    // them as dropped, not sorted.
    EXPECT_TRUE(drop({QUrl::fromLocalFile("/p/b.jpg"), QUrl::fromLocalFile("/p/a.jpg"),
                      QUrl::fromLocalFile("/p/c d.png")}));
    EXPECT_FALSE(drop({QUrl("https://example.com/x.jpg")}));
    // One remote URL refuses the whole drop; the local file beside it is not opened on its own.
    EXPECT_FALSE(drop({QUrl::fromLocalFile("/p/a.jpg"), QUrl("https://example.com/x.jpg")}));
    // A single entry for three drags shows that the refused ones reached the client with nothing.
    EXPECT_EQ(client.log, (std::vector<std::string>{"open /p/b.jpg /p/a.jpg /p/c d.png"}));
}

TEST(CanvasInput, NoRendererIsAskedForBeforeTheCanvasIsShown) {
    // Lives outside the inner block so that the log can be read after the canvas's destructor has
    // run.
    RecordingClient client;
    {
        CanvasWidget canvas(client);
        EXPECT_FALSE(canvas.make_current());
        EXPECT_FALSE(canvas.is_attached());
        // A size check before anything is attached must stay silent too: a "resized" line would
        // break the empty log below.
        canvas.check_size();
    }
    EXPECT_TRUE(client.log.empty()) << "nothing attached, so nothing to detach";
}

}  // namespace
}  // namespace kz::shell
