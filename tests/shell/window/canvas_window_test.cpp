// The canvas on a real X server with software GL: the real renderer draws into the widget's
// framebuffer, follows resizes, dies with its context current, and starts again in a new context.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "shell/canvas_widget.h"
#include "shell/renderer_canvas_client.h"

#include "../patience.h"

namespace kz::shell {
namespace {

// Gives w * h pixels of 4 bytes each, rows packed without padding, with the colour's four bytes in
// the order given: 64 x 64 makes 16384 bytes.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
    // Widening w first makes the whole product a size_t, so large sizes do not wrap at 32 bits.
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
    return px;
}

// Within a few levels: llvmpipe and the tone map may round differently from the exact byte.
void expect_near(QRgb got, int r, int g, int b, const char* where) {
    SCOPED_TRACE(where);
    // The bound is inclusive: for 200, a reading of 197 to 203 passes and 204 fails. Alpha is not
    // compared.
    EXPECT_NEAR(qRed(got), r, 3);
    EXPECT_NEAR(qGreen(got), g, 3);
    EXPECT_NEAR(qBlue(got), b, 3);
}

// The client belongs to the fixture, so it outlives the canvas a test body creates, and its
// counters can still be read after the canvas is gone.
class CanvasWindow : public testing::Test {
protected:
    // A 64 x 64 red image on a black letterbox.
    RendererCanvasClient client{solid(64, 64, {200, 20, 20, 255}), 64, 64, {0, 0, 0}};

    // Shows the canvas and waits for its first frame.
    void show(CanvasWidget& canvas, int w, int h) {
        canvas.resize(w, h);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas, kPatienceMs));
        // An error ends the wait too, so a renderer that fails is reported by the next assertion
        // with its message instead of running out the patience.
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.frames() > 0 || !client.error().empty(); }, kPatienceMs));
        ASSERT_EQ(client.error(), "");
    }
};

TEST_F(CanvasWindow, TheRendererDrawsIntoTheWidgetsFramebuffer) {
    CanvasWidget canvas(client);
    show(canvas, 320, 240);
    // Pairs compare the major version first, then the minor: 4.0 passes, 3.2 does not.
    ASSERT_TRUE(canvas.context()->format().version() >= qMakePair(3, 3));
    EXPECT_EQ(canvas.format().profile(), QSurfaceFormat::CoreProfile);
    EXPECT_NE(canvas.framebuffer(), 0u) << "the widget's own FBO, not the window's";
    EXPECT_EQ(canvas.swap_interval(), 1) << "software GL presents on vertical blank";

    const QImage frame = canvas.grabFramebuffer();
    ASSERT_EQ(frame.size(), QSize(320, 240));
    // A square fitted into 320 x 240 is at most 240 wide, which leaves at least 40 pixels on
    // either side; x = 5 and x = 314 fall in those bars.
    expect_near(frame.pixel(160, 120), 200, 20, 20, "centre: the image");
    expect_near(frame.pixel(5, 120), 0, 0, 0, "left: letterbox");
    expect_near(frame.pixel(314, 120), 0, 0, 0, "right: letterbox");
}

TEST_F(CanvasWindow, ResizesReachTheRendererInPixels) {
    CanvasWidget canvas(client);
    show(canvas, 320, 240);
    canvas.resize(200, 300);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return client.last_size() == std::pair<std::uint32_t, std::uint32_t>{200, 300};
        },
        kPatienceMs));
    EXPECT_EQ(client.renderer()->surface_size(), (render::Size2{200, 300}));
    const QImage frame = canvas.grabFramebuffer();
    ASSERT_EQ(frame.size(), QSize(200, 300));
    expect_near(frame.pixel(100, 150), 200, 20, 20, "centre");
    // In 200 x 300 the square is at most 200 high, so at least the top 50 rows are letterbox and y
    // = 10 is among them.
    expect_near(frame.pixel(100, 10), 0, 0, 0, "top: letterbox of a tall canvas");
}

TEST_F(CanvasWindow, TheRendererDiesWithItsContextCurrent) {
    {
        // The inner scope destroys the canvas before the checks below, which read what its
        // destruction left in the client.
        CanvasWidget canvas(client);
        show(canvas, 160, 120);
        EXPECT_EQ(client.attaches(), 1);
    }
    EXPECT_EQ(client.detaches(), 1);
    EXPECT_TRUE(client.detached_with_context());
    EXPECT_EQ(client.renderer(), nullptr);
}

TEST_F(CanvasWindow, AMoveToAnotherWindowStartsAgainInTheNewContext) {
    auto first = std::make_unique<QWidget>();
    auto* canvas = new CanvasWidget(client, first.get());
    first->setLayout(new QVBoxLayout);
    first->layout()->addWidget(canvas);
    first->resize(200, 150);
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get(), kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.frames() > 0; }, kPatienceMs));
    const std::uint64_t first_context = canvas->context_id();
    EXPECT_NE(first_context, 0u);

    QWidget second;
    second.setLayout(new QVBoxLayout);
    second.resize(240, 180);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second, kPatienceMs));
    // The canvas now belongs to the second window, so deleting the first at the end does not
    // delete it.
    second.layout()->addWidget(canvas);  // reparents into the other top-level window
    const int frames = client.frames();
    canvas->update();
    // The count was taken after the move, so a frame drawn earlier in the first window cannot
    // satisfy this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.frames() > frames && client.attaches() == 2; }, kPatienceMs));
    EXPECT_EQ(client.detaches(), 1) << "the old renderer left with the old context";
    EXPECT_NE(canvas->context_id(), first_context);
    EXPECT_NE(canvas->context_id(), 0u);
    EXPECT_TRUE(client.detached_with_context());
    expect_near(canvas->grabFramebuffer().pixel(canvas->width() / 2, canvas->height() / 2), 200, 20, 20,
                "drawn again in the new window");
    first.reset();
}

// The executable itself comes up with a GL canvas under X and reports its first attachment.
TEST(VorlaWindow, StartsAndAttachesTheCanvas) {
    // Declared before the process, so the directory is removed only after the process object is
    // gone.
    QTemporaryDir config;
    QProcess vorla;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KZ_TRACE", "");
    env.insert("XDG_CONFIG_HOME", config.path());  // the user's settings stay untouched
    vorla.setProcessEnvironment(env);
    vorla.start(KZ_VORLA, {});
    ASSERT_TRUE(vorla.waitForStarted(kPatienceMs));
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Output may arrive in pieces, so it is gathered across polls and a marker split
            // between two reads is still found. An early exit also ends the wait.
            err += vorla.readAllStandardError();
            return err.contains("attach px=") || vorla.state() == QProcess::NotRunning;
        },
        kPatienceMs))
        << err.toStdString();
    EXPECT_TRUE(err.contains("attach px=")) << err.toStdString();
    // A process that attached and then exited passes the check above but fails here.
    EXPECT_EQ(vorla.state(), QProcess::Running);
    vorla.kill();
    vorla.waitForFinished(kPatienceMs);
}

}  // namespace
}  // namespace kz::shell
