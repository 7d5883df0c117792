// The engine on the real renderer: an EGL host without a window, real JPEG and PNG files in a
// temporary folder decoded by the engine's own decode entry, and the frames read back.

#include <png.h>

#include <fstream>

#include <gtest/gtest.h>

#include "decode/jpeg_encoder.h"
#include "engine/app_core.h"
#include "render/gl_renderer.h"
#include "render/headless_gl_host.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// Builds tightly packed RGBA rows of one colour. The size is widened to size_t before multiplying,
// so the byte count is not computed in 32 bits; 640 x 480 gives 1,228,800 bytes.
Bytes solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    Bytes px(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + i);
    return px;
}

// Encodes in two passes with libpng's simplified API: the first asks for the size, the second
// writes into a buffer of that size. The row stride of 0 tells libpng that the rows have no
// padding, which matches what solid() produces.
Bytes png_of(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and only stores the needed byte count in size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so anything beyond them is cut off.
    out.resize(size);
    return out;
}

// SetUp wires the core by hand instead of sending it events, so the tests here call its steps
// directly: step() moves, pump_until() feeds decode results in, centre() draws and samples.
class GlPipeline : public ::testing::Test {
protected:
    // Exactly half of the 640 x 480 test pictures, so a fitted picture leaves no bars.
    static constexpr std::uint32_t kW = 320, kH = 240;

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and dir_ is
        // taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "kz-gl-pipeline-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const std::pair<const char*, Rgba> files[] = {
            {"a.jpg", {220, 30, 30, 255}}, {"b.png", {30, 200, 40, 255}}, {"c.jpg", {30, 40, 220, 255}}};
        paths_.clear();
        for (const auto& [name, colour] : files) {
            const Bytes px = solid(640, 480, colour);
            Bytes bytes = std::string_view(name).ends_with(".png") ? png_of(px, 640, 480)
                                                                   : *decode::encode_jpeg_rgba8(px, 640, 480, 95);
            // The stream is a temporary: it is flushed and closed at the end of this statement,
            // before the engine opens the file.
            std::ofstream(dir_ / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            paths_.push_back(dir_ / name);
        }

        core_ = AppCore::headless(kW, kH, 1.0f);
        core_->install_decode_pool(2, kHostDecodeBudget, decode_item_for);
        core_->pipeline.sync_decode = decode_item_cancellable;
        core_->content.source = std::make_shared<const source::FsSource>(paths_);
        core_->content.root = dir_;
        core_->content.playlist = Playlist(3, 0);
        core_->invalidate_content();

        auto host = render::HeadlessGlHost::create(kW, kH);
        ASSERT_TRUE(host) << host.error();
        // Stored before the renderer is made, because the renderer is created on *host_ and the
        // host has to outlive it.
        host_ = std::move(*host);
        // What attaching the shell's surface does: the first image decoded here, the renderer made on it.
        const InitialImage first = core_->initial_image();
        EXPECT_EQ(first.title, "a.jpg (1/3)");
        auto renderer = render::GlRenderer::create(
            *host_, {first.pixels, first.width, first.height, first.colour, first.peak, first.is_float});
        ASSERT_TRUE(renderer) << renderer.error();
        (*renderer)->set_letterbox(0, 0, 0);
        core_->attach_renderer(std::move(*renderer));
        core_->resize(kW, kH, 1.0f);
        core_->rebuild_ring(false);
        // No navigation has happened yet, so the target is set by hand to match the playlist's
        // cursor.
        core_->content.nav_target = 0;
    }
    void TearDown() override {
        if (core_) core_->detach_renderer();  // the renderer goes before its host
        host_.reset();
        fs::remove_all(dir_);
    }

    // Alternates between draining results and waiting for one more from the pool. It succeeds only
    // when the item is displayed and was presented in the current epoch, so a frame from an
    // earlier epoch does not count. It gives up after 64 rounds, or when no outcome arrives for 30
    // seconds.
    bool pump_until(std::size_t item) {
        core_->request_prefetch();
        for (int i = 0; i < 64; ++i) {
            core_->drain_results();
            if (core_->content.displayed == item && core_->content.presented_epoch == core_->content.epoch) return true;
            // Outcomes left over from the drain are taken in the next round; blocking on the pool
            // while they wait could stall for nothing.
            if (!core_->pipeline.pending_outcomes.empty()) continue;
            auto o = core_->pipeline.pool->outcomes().recv_for(std::chrono::seconds(30));
            if (!o) return false;
            core_->pipeline.pending_outcomes.push_back(std::move(*o));
        }
        return false;
    }
    // Moves the cursor and copies it to nav_target. An item that can be presented at once needs no
    // more; otherwise prefetch is requested and the caller has to pump.
    void step(bool forward) {
        forward ? core_->content.playlist.next() : core_->content.playlist.prev();
        core_->content.nav_target = static_cast<std::size_t>(core_->content.playlist.cursor);
        if (!core_->try_present_target()) core_->request_prefetch();
    }
    Rgba centre() {
        core_->draw();
        const auto px = host_->read_rgba8();
        Rgba out;
        // Pixel (160, 120) starts at byte (120 * 320 + 160) * 4 = 154240. This holds only while
        // the surface is kW x kH.
        std::copy_n(px.begin() + (std::size_t{kH / 2} * kW + kW / 2) * 4, 4, out.begin());
        return out;
    }
    static void expect_near(Rgba got, Rgba want) {
        // JPEG is lossy, so colours may differ by up to 6; alpha is not compared.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 6) << "channel " << c;
    }

    fs::path dir_;
    std::vector<fs::path> paths_;
    std::unique_ptr<render::HeadlessGlHost> host_;
    std::unique_ptr<AppCore> core_;
};

TEST_F(GlPipeline, OpenNextPreviousShowTheRightPictures) {
    ASSERT_TRUE(pump_until(0));
    expect_near(centre(), {220, 30, 30, 255});
    step(true);
    ASSERT_TRUE(pump_until(1));
    expect_near(centre(), {30, 200, 40, 255});
    step(true);
    ASSERT_TRUE(pump_until(2));
    expect_near(centre(), {30, 40, 220, 255});
    step(false);
    ASSERT_TRUE(pump_until(1));
    expect_near(centre(), {30, 200, 40, 255});
    // 640 x 480 fitted into 320 x 240 fills the surface; the corner is picture, not letterbox.
    const auto px = host_->read_rgba8();
    // px[1] is the green byte of the corner pixel: about 200 from b.png, but 0 if the black
    // letterbox showed there.
    EXPECT_GT(px[1], 150);
}

// A whole session driven only by events, as the bridge drives it: a folder scan's snapshot opens the
// folder, ticks take the decodes in, keys move, a resize rebuilds the ring once the size settles.
TEST_F(GlPipeline, ASessionOfEventsShowsAndResizesThePictures) {
    // The host is reused, so the old renderer is detached before its core is replaced and a new
    // renderer is created.
    core_->detach_renderer();
    core_ = AppCore::headless(kW, kH, 1.0f);
    AppCore& c = *core_;
    c.install_decode_pool(2, kHostDecodeBudget, decode_item_for);
    c.pipeline.sync_decode = decode_item_cancellable;
    const std::vector<std::uint8_t> first(4, 0);
    auto renderer = render::GlRenderer::create(*host_, {first, 1, 1, {}, 1.0f, false});
    ASSERT_TRUE(renderer) << renderer.error();
    c.attach_renderer(std::move(*renderer));
    c.handle(CoreEvent{CoreEvent::Resized{kW, kH, 1.0f}});
    c.handle(CoreEvent{CoreEvent::OsThemeChanged{true}});  // dark: letterbox 10, 10, 12

    Instant t = c.now();
    auto tick = [&] {
        t += std::chrono::milliseconds(16);
        c.handle(CoreEvent{CoreEvent::Tick{t}});
    };
    // Ticks until the target is on screen and no ring rebuild is pending. A wait without an
    // outcome does not end the loop, since further ticks may be what the rebuild needs.
    auto settle = [&] {
        for (int i = 0; i < 200; ++i) {
            tick();
            // nav_target is tested first because two empty optionals compare equal, which would
            // pass for a finished move.
            if (c.content.nav_target && c.content.displayed == c.content.nav_target &&
                c.content.presented_epoch == c.content.epoch && !c.time.ring_rebuild_at)
                return true;
            if (c.pipeline.pending_outcomes.empty())
                if (auto o = c.pipeline.pool->outcomes().recv_for(std::chrono::milliseconds(200)))
                    c.pipeline.pending_outcomes.push_back(std::move(*o));
        }
        return false;
    };
    auto key = [&](KzKey k) {
        // Dates the press on the same clock as the ticks, not on real time.
        c.input.event_time = t;
        c.handle(CoreEvent{CoreEvent::KeyDown{false, false, false, false, false, k}});
        c.handle(CoreEvent{CoreEvent::KeyUp{k}});
    };

    c.handle(CoreEvent{CoreEvent::ScanBatch{source::scan::build_resolved(paths_, paths_[1], dir_, dir_, false)}});
    c.handle(CoreEvent{CoreEvent::ScanEnded{}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(c.content.displayed, 1u);  // the snapshot's cursor
    expect_near(centre(), {30, 200, 40, 255});
    key(KzKey::Space);
    ASSERT_TRUE(settle());
    expect_near(centre(), {30, 40, 220, 255});
    key(KzKey::Backspace);  // item 1 is still resident: shown at once, so the second press moves on
    key(KzKey::Backspace);
    ASSERT_TRUE(settle());
    EXPECT_EQ(c.content.displayed, 0u);
    expect_near(centre(), {220, 30, 30, 255});

    // A square window: the 4:3 picture is letterboxed above and below.
    host_->resize(200, 200);
    c.input.event_time = t;
    c.handle(CoreEvent{CoreEvent::Resized{200, 200, 1.0f}});
    ASSERT_TRUE(settle());
    // centre() cannot be used here: its offset assumes rows of 320 pixels, and in a 200-pixel row
    // it would land on row 192, inside the lower bar.
    c.draw();
    const auto px = host_->read_rgba8();
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        Rgba out;
        std::copy_n(px.begin() + (std::size_t{y} * 200 + x) * 4, 4, out.begin());
        return out;
    };
    expect_near(at(100, 100), {220, 30, 30, 255});
    // The bars are (200 - 150) / 2 = 25 rows each, so row 5 is well inside one.
    expect_near(at(100, 5), {10, 10, 12, 255});  // 640 x 480 into 200 x 200 is 150 rows high
    EXPECT_EQ(c.surface.known, (std::pair<std::uint32_t, std::uint32_t>{200, 200}));
}

}  // namespace
}  // namespace kz::engine
