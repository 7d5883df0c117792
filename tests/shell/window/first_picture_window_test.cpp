// The launch's first picture, started in the shell's order (the early decode before the window shows,
// then the window, then the open), on a real X server: the window swaps no frame until the picture is
// there, so that its first frame is the picture; an open that ends without a picture, one slower than
// the wait, and a launch without paths all still paint. A picture decoded in time is first painted from
// its frame drawn on the CPU, before the canvas has a GL context, and the canvas takes over with the
// same pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app_core_handle.h"
#include "engine/app_core.h"
#include "engine/decode_item.h"
#include "engine/settings/config_dir.h"
#include "shell/canvas_widget.h"
#include "shell/core_model.h"
#include "shell/main_window.h"
#include "shell/chrome/toolbar.h"

#include "../patience.h"

namespace kz::shell {
namespace {

using namespace std::chrono_literals;

const QColor kRed(200, 30, 30);

// While shut, the pool's decodes wait (until cancelled, a minute at most): a first picture that takes
// as long as the test wants.
struct Gate {
    std::atomic<bool> open{true};
};

class FirstPictureWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
        // The user hid the toolbar: the canvas is compared whole with the CPU's first frame, and the
        // glass toolbar, which comes into the window only once GL is up, would lie over it.
        ASSERT_TRUE(QDir().mkpath(dir_.path() + "/config/VorlaViewer"));
        QFile toolbar(dir_.path() + "/config/VorlaViewer/toolbar.ini");
        ASSERT_TRUE(toolbar.open(QIODevice::WriteOnly));
        toolbar.write("[toolbar]\nitems=kz.navigation\nshown=false\n");
        toolbar.close();
        QImage image(96, 64, QImage::Format_RGB32);
        image.fill(kRed);
        ASSERT_TRUE(image.save(dir_.path() + "/a.png"));
    }

    void TearDown() override {
        gate_->open = true;
        window_.reset();  // the canvas detaches the renderer before the model and its engine go
        model_.reset();
    }

    void write_config(const std::string& name, const std::string& text) {
        const auto dir = engine::config::config_dir();
        ASSERT_TRUE(dir);
        std::filesystem::create_directories(*dir);
        std::ofstream(*dir / name) << text;
    }

    std::string path(const QString& name) const { return QFile::encodeName(dir_.path() + "/" + name).toStdString(); }

    // The shell's start with `paths` on the command line, waiting at most `wait` for the first picture.
    // Every frame the window swaps is noted with whether the core had put something on screen by then.
    void launch(const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
        auto core = engine::AppCore::new_host(640, 480, 1.0f);
        core->install_decode_pool(
            2, std::uint64_t{512} << 20,
            [gate = gate_](const source::SharedSource& s, std::size_t item, std::optional<decode::FitBox> fit,
                           bool allow_preview, Purpose purpose, const std::atomic<bool>& cancel) {
                const auto until = std::chrono::steady_clock::now() + 1min;
                while (!gate->open && !cancel.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                return engine::decode_item_for(s, item, fit, allow_preview, purpose, cancel);
            });
        std::vector<std::string> args{"vorla"};
        args.insert(args.end(), paths.begin(), paths.end());
        ShellPorts ports;
        ports.quit = [] {};
        model_ = std::make_unique<CoreModel>(std::make_unique<bridge::AppCoreHandle>(std::move(core)), args, "test",
                                             std::move(ports));
        model_->set_first_picture_wait(wait);
        window_ = std::make_unique<MainWindow>(*model_, model_->state(), model_->overlay_actions());
        model_->set_host(window_.get(), &window_->canvas());
        window_->resize(480, 360);
        QObject::connect(&window_->canvas(), &CanvasWidget::framePresented, [this] {
            swaps_.push_back(model_->core().core().content.presented_epoch.has_value());
        });
        const auto [width, height] = window_->canvas_size_before_show();
        model_->prepare_first_picture(width, height);
        window_->show();
        model_->window_appeared(false);
    }

    bool swapped() {
        return QTest::qWaitFor([&] { return !swaps_.empty(); }, kPatienceMs);
    }

    // What the X server shows where the canvas is.
    QImage canvas_shot() {
        CanvasWidget& canvas = window_->canvas();
        const QPoint origin = canvas.mapTo(window_.get(), QPoint(0, 0));
        return window_->screen()
            ->grabWindow(window_->winId(), origin.x(), origin.y(), canvas.width(), canvas.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // What the X server shows in the middle of the canvas.
    QRgb centre() {
        CanvasWidget& canvas = window_->canvas();
        const QPoint middle = canvas.mapTo(window_.get(), QPoint(canvas.width() / 2, canvas.height() / 2));
        const QImage shot = window_->screen()->grabWindow(window_->winId(), middle.x(), middle.y(), 1, 1).toImage();
        return shot.isNull() ? 0 : shot.pixel(0, 0);
    }

    QTemporaryDir dir_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::vector<bool> swaps_;
    std::unique_ptr<CoreModel> model_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(FirstPictureWindow, TheFirstFrameSwappedIsThePictureThoughTheWindowResizedMeanwhile) {
    gate_->open = false;
    launch({path("a.png")}, 1min);
    engine::AppCore& core = model_->core().core();
    // The canvas has its renderer and the core ticks: the folder is listed, the picture decodes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model_->frame_pump() && core.content.playlist.len > 0; }, kPatienceMs));
    window_->resize(560, 420);
    const auto resized = window_->canvas().size_px();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::pair(core.surface.width, core.surface.height) == resized; },
                                kPatienceMs));
    QTest::qWait(300);  // ticks go by with nothing to show
    EXPECT_EQ(swaps_.size(), 0u) << "frames swapped while the first picture was on its way";
    EXPECT_TRUE(model_->paint_held());

    gate_->open = true;
    ASSERT_TRUE(swapped());
    EXPECT_TRUE(swaps_.front()) << "the first frame swapped came before the picture";
    EXPECT_FALSE(model_->paint_held());
    const QRgb c = centre();
    EXPECT_TRUE(std::abs(qRed(c) - kRed.red()) <= 6 && std::abs(qGreen(c) - kRed.green()) <= 6 &&
                std::abs(qBlue(c) - kRed.blue()) <= 6)
        << std::hex << c;
}

TEST_F(FirstPictureWindow, AFirstPictureSlowerThanTheWaitLetsTheWindowPaintWithoutIt) {
    gate_->open = false;
    launch({path("a.png")}, 300ms);
    ASSERT_TRUE(swapped());
    EXPECT_FALSE(swaps_.front()) << "the picture was held back, yet it came first";
    EXPECT_FALSE(model_->paint_held());
    gate_->open = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return swaps_.back(); }, kPatienceMs)) << "the picture never followed";
}

// The largest difference of one channel between two shots of the same size, in rows [from, to).
int largest_difference(const QImage& a, const QImage& b, int from = 0, int to = -1) {
    if (a.size() != b.size() || a.isNull()) return 256;
    int most = 0;
    for (int y = from; y < (to < 0 ? a.height() : to); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

// For a failure message: where two shots differ most, and what each holds there, at its middle and at
// its top-left corner, so that a shot taken of an unpainted window reads as one.
std::string where_they_differ(const QImage& a, const QImage& b) {
    auto hex = [](QRgb p) { return QString::asprintf("#%06x", p & 0xFFFFFF).toStdString(); };
    auto summary = [&](const QImage& s) {
        if (s.isNull()) return std::string("no image");
        return std::to_string(s.width()) + "x" + std::to_string(s.height()) + " middle " +
               hex(s.pixel(s.width() / 2, s.height() / 2)) + " corner " + hex(s.pixel(0, 0));
    };
    std::string out = "first: " + summary(a) + "; second: " + summary(b);
    if (a.size() != b.size() || a.isNull()) return out;
    int most = -1;
    QPoint at;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d > most) most = d, at = QPoint(x, y);
        }
    return out + "; most at (" + std::to_string(at.x()) + ", " + std::to_string(at.y()) + "): " +
           hex(a.pixel(at)) + " against " + hex(b.pixel(at));
}

// Detail in every channel, scaled to the canvas at a fractional scale: the CPU's samples and the
// renderer's must agree pixel by pixel, at the picture's edges too.
void write_detail(const QString& file, int width = 97, int height = 61) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, int(128 + 100 * std::sin(x * 0.3 + y * 0.2)), y * 4));
    ASSERT_TRUE(image.save(file));
}

// The picture is first painted from its frame drawn on the CPU, before the canvas has a GL context, and
// the canvas takes over with the same pixels: for a launch of the picture and for a launch of a folder
// whose first item it is.
TEST_F(FirstPictureWindow, TheFirstFrameIsDrawnOnTheCpuAndTheCanvasTakesOverWithTheSamePixels) {
    write_detail(dir_.path() + "/detail.png");
    ASSERT_TRUE(QDir().mkpath(dir_.path() + "/folder"));
    write_detail(dir_.path() + "/folder/detail.png");
    // The user left the toolbar hidden: nothing comes into the window after the canvas to move the picture.
    write_config("toolbar.ini", toolbar_ini(default_toolbar_items(), false));
    for (const char* launched : {"detail.png", "folder"}) {
        SCOPED_TRACE(launched);
        window_.reset();
        model_.reset();
        swaps_.clear();
        launch({path(launched)}, 1min);
        QImage cpu_shot;
        bool attached_then = true, shown_then = false;
        std::size_t swaps_then = 1;
        model_->on_first_frame_painted([&] {
            cpu_shot = canvas_shot();
            shown_then = model_->first_frame_shown();
            attached_then = window_->canvas().is_attached();
            swaps_then = swaps_.size();
        });
        std::vector<QImage> gl_shots;
        QObject::connect(&window_->canvas(), &CanvasWidget::framePresented, [&] {
            if (gl_shots.size() < 3) gl_shots.push_back(canvas_shot());
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cpu_shot.isNull(); }, kPatienceMs)) << "no first frame on the CPU";
        EXPECT_FALSE(attached_then) << "the canvas made its GL context before the first frame was on the window";
        EXPECT_EQ(swaps_then, 0u);
        EXPECT_TRUE(shown_then);
        ASSERT_TRUE(swapped());
        EXPECT_TRUE(swaps_.front()) << "the canvas's first frame came before the picture";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !model_->first_frame_shown() && !model_->paint_held(); }, kPatienceMs));
        // The canvas's own frame reaches the server: nothing tells when but the screen itself.
        QImage settled;
        (void)QTest::qWaitFor(
            [&] {
                settled = canvas_shot();
                return largest_difference(cpu_shot, settled) <= 1;
            },
            kPatienceMs);
        ASSERT_FALSE(gl_shots.empty());
        EXPECT_LE(largest_difference(cpu_shot, gl_shots.front()), 1)
            << "the takeover changed the picture: " << where_they_differ(cpu_shot, gl_shots.front());
        EXPECT_LE(largest_difference(cpu_shot, settled), 1)
            << "the canvas's frame is not the CPU's: " << where_they_differ(cpu_shot, settled);
        // And it is the picture: the middle of the canvas is no letterbox.
        const QRgb middle = cpu_shot.pixel(cpu_shot.width() / 2, cpu_shot.height() / 2);
        EXPECT_NE(middle, cpu_shot.pixel(0, 0));
    }
}

// A first frame later than the wait is not waited for: the canvas comes up and draws the picture itself,
// and the late frame is never painted over it.
TEST_F(FirstPictureWindow, ALateFirstFrameLeavesTheCanvasToComeUpItself) {
    gate_->open = false;
    launch({path("a.png")}, 300ms);
    bool painted = false;
    model_->on_first_frame_painted([&] { painted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->canvas().is_attached(); }, kPatienceMs))
        << "the canvas waited for a first frame that was not coming";
    gate_->open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !swaps_.empty() && swaps_.back(); }, kPatienceMs));
    QTest::qWait(100);  // a first frame painted over the canvas, were there one, would come by now
    EXPECT_FALSE(painted) << "a first frame was painted over a canvas that was already up";
    EXPECT_FALSE(model_->first_frame_shown());
}

// A toolbar shown at launch is in the window from the first frame on, over the glass band the picture
// is placed below: the frame drawn on the CPU has the picture where the canvas puts it, and the
// canvas takes over under the same toolbar with the same pixels, band and icons included. So for a
// small picture enlarged and for a photo larger than the window, which is fitted to the whole canvas
// and drawn a little smaller below the band.
TEST_F(FirstPictureWindow, AToolbarShownAtLaunchIsInTheFirstFrameAndTheCanvasTakesOverUnderIt) {
    write_detail(dir_.path() + "/detail.png");
    write_detail(dir_.path() + "/photo.png", 1600, 1200);
    const struct {
        const char* name;
        const char* file;
        double width, height;
        bool smaller;  // drawn smaller than the fitted picture's pixels
    } cases[] = {
        {"a small picture, enlarged", "detail.png", 97, 61, false},
        {"a photo, drawn smaller below the band", "photo.png", 1600, 1200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        swaps_.clear();
        write_config("toolbar.ini", toolbar_ini(default_toolbar_items(), true));
        launch({path(c.file)}, 1min);
        auto* bar = window_->findChild<QToolBar*>("VorlaViewerToolbar");
        ASSERT_NE(bar, nullptr) << "the toolbar was not in the window before it showed";
        QImage cpu_shot;
        bool attached_then = true, bar_then = false;
        std::uint32_t inset_then = 0;
        model_->on_first_frame_painted([&] {
            cpu_shot = canvas_shot();
            attached_then = window_->canvas().is_attached();
            bar_then = bar->isVisible();
            inset_then = model_->core().core().view.content_top_inset;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cpu_shot.isNull(); }, kPatienceMs)) << "no first frame on the CPU";
        EXPECT_FALSE(attached_then) << "the canvas made its GL context before the first frame was on the window";
        EXPECT_TRUE(bar_then);
        // The glass toolbar lies over the canvas, and the picture below it.
        EXPECT_EQ(bar->mapTo(window_.get(), QPoint(0, 0)), window_->canvas().mapTo(window_.get(), QPoint(0, 0)));
        EXPECT_EQ(inset_then, static_cast<std::uint32_t>(bar->height()));
        // The photo is fitted to the whole canvas by its decode, and below the band it is taller than the
        // room left: the renderer draws it smaller.
        const auto [cw, ch] = window_->canvas().size_px();
        const double fitted_height = std::min({1.0, cw / c.width, ch / c.height}) * c.height;
        EXPECT_EQ(fitted_height > ch - inset_then + 1.0, c.smaller) << cw << "x" << ch << " inset " << inset_then;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !swaps_.empty() && swaps_.back(); }, kPatienceMs));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !model_->first_frame_shown() && !model_->paint_held(); }, kPatienceMs));
        // The canvas's own frame reaches the server: nothing tells when but the screen itself.
        QImage settled;
        (void)QTest::qWaitFor(
            [&] {
                settled = canvas_shot();
                return largest_difference(cpu_shot, settled, 0, bar->height()) <= 2 &&
                       largest_difference(cpu_shot, settled, bar->height()) <= 1;
            },
            kPatienceMs);
        EXPECT_EQ(model_->core().core().view.content_top_inset, inset_then)
            << "the picture moved once the canvas was up";
        // Over the canvas, Qt blends the glass and the icons' soft edges in GL, over the CPU's frame with
        // QPainter: the roundings differ by a step, two where the two translucent layers meet.
        EXPECT_LE(largest_difference(cpu_shot, settled, 0, bar->height()), 2)
            << "the toolbar changed at the takeover: " << where_they_differ(cpu_shot, settled);
        EXPECT_LE(largest_difference(cpu_shot, settled, bar->height()), 1)
            << "the canvas's frame is not the CPU's: " << where_they_differ(cpu_shot, settled);
        // The icons were drawn in the first frame: the band holds the icons' dark strokes.
        int darkest = 255;
        for (int x = 0; x < cpu_shot.width(); ++x)
            darkest = std::min(darkest, qGray(cpu_shot.pixel(x, bar->height() / 2)));
        EXPECT_LT(darkest, 100);
        // And the picture is there: the middle of the canvas is no letterbox.
        EXPECT_NE(settled.pixel(settled.width() / 2, settled.height() / 2), settled.pixel(0, settled.height() - 1));
        TearDown();
    }
}

// Launches with nothing to wait for paint without the wait (a minute here), each at once.
TEST_F(FirstPictureWindow, ALaunchWithoutAPictureToWaitForPaintsAtOnce) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir("empty"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir("broken"));
    QFile bad(dir_.path() + "/broken/b.jpg");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray("\xFF\xD8\xFF\xE0 not a picture after all", 28));
    bad.close();
    const struct {
        const char* name;
        std::vector<std::string> paths;
        bool decode_error;
    } cases[] = {
        {"no launch paths: the open panel", {}, false},
        {"a folder without pictures", {path("empty")}, false},
        {"a picture that does not decode", {path("broken/b.jpg")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        swaps_.clear();
        launch(c.paths, 1min);
        ASSERT_TRUE(swapped());
        EXPECT_FALSE(model_->paint_held());
        EXPECT_EQ(!model_->core().current_decode_error().empty(), c.decode_error);
        TearDown();
    }
}

}  // namespace
}  // namespace kz::shell
