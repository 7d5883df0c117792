/*
 * Follows the handle from single calls to a drawn frame. The HandleTest cases run on a clock moved
 * by hand and look at state and queued effects, with no surface attached. The EndToEnd cases use
 * real files, decode workers and a headless GL surface: they attach the surface, open a folder,
 * then alternate ticks with draining effects until the current picture is presented, and read back
 * pixels or texts. Because scan and decode finish in their own time, those loops wait for a state
 * under a deadline rather than for a number of ticks.
 */
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/utf8.h"
#include "decode/jpeg_encoder.h"
#include "engine/decode_item.h"
#include "handle_fixture.h"
#include "render/headless_gl_host.h"
#include "source/fs_source.h"

namespace kz::bridge {
namespace {

namespace fs = std::filesystem;
using testing::HandleTest;
using Case = CoreEffectFfi::Case;

TEST_F(HandleTest, OneMenuChangeQueuesOneEffect) {
    handle_.tick();
    handle_.tick();  // not drained in between
    // At most one, not exactly one: the first ticks may or may not find a change to report, but
    // two undrained ticks must not queue it twice.
    std::size_t menus = 0;
    for (const auto c : drain_cases()) menus += c == Case::MenuStateChanged;
    EXPECT_LE(menus, 1u);
    handle_.tick();
    for (const auto c : drain_cases()) EXPECT_NE(c, Case::MenuStateChanged);

    handle_.menu_action("info");
    // Throws away what the action itself queued, so the one menu effect counted below comes from
    // the tick.
    drain();
    handle_.tick();
    menus = 0;
    for (const auto c : drain_cases()) menus += c == Case::MenuStateChanged;
    EXPECT_EQ(menus, 1u);
    EXPECT_TRUE(handle_.menu_state().info_basic);
}

TEST_F(HandleTest, WindowGeometryIsDebouncedAndOnlyKeptInAWindow) {
    // Outside a window the frame is neither stored nor scheduled for saving, so a fullscreen size
    // cannot replace the remembered window.
    core().surface.windowed = false;
    handle_.note_window_geometry(0, 0, 800, 600);
    EXPECT_FALSE(core().prefs.settings.window);
    EXPECT_FALSE(core().time.settings_save_at);

    core().surface.windowed = true;
    handle_.note_window_geometry(0, 0, 800, 600);
    const auto armed = core().time.settings_save_at;
    ASSERT_TRUE(armed);
    // Deadlines traced from the first call at t: armed for t + 500 ms; at t + 100 the same frame
    // leaves it there; the 900 wide frame then moves it to t + 600.
    EXPECT_EQ(*armed, now_ + std::chrono::milliseconds(500));
    advance(std::chrono::milliseconds(100));
    handle_.note_window_geometry(0, 0, 800, 600);  // the same frame: the deadline stays
    EXPECT_EQ(core().time.settings_save_at, armed);
    handle_.note_window_geometry(0, 0, 900, 600);  // a new one pushes it out
    EXPECT_EQ(*core().time.settings_save_at, now_ + std::chrono::milliseconds(500));
    EXPECT_EQ(handle_.saved_geometry(), (WindowGeometryFfi{true, 0, 0, 900, 600}));
}

TEST_F(HandleTest, AppearanceAndPanelAnswers) {
    core().prefs.settings.appearance_mode = engine::AppearanceMode::Dark;
    EXPECT_EQ(handle_.effective_appearance(), 2);
    core().prefs.settings.appearance_mode = engine::AppearanceMode::System;
    core().input.os_dark = false;
    core().prefs.settings.letterbox_light = {1, 2, 3};
    // System mode with os_dark false picks the light letterbox colour. The first component lands
    // in the highest byte: {1, 2, 3} gives 0x010203.
    EXPECT_EQ(handle_.effective_letterbox_rgb(), 0x010203u);

    // An unknown tab number falls back to tab 0 but still opens the inspector.
    handle_.inspector_show_tab(7);
    EXPECT_EQ(handle_.inspector_tab(), 0);
    EXPECT_TRUE(handle_.inspector_visible());
    handle_.inspector_show_tab(2);
    EXPECT_EQ(handle_.inspector_tab(), 2);
    handle_.inspector_close();
    EXPECT_FALSE(handle_.inspector_visible());
    // With no door card and no stored window, both calls answer a default-constructed value rather
    // than failing.
    EXPECT_EQ(handle_.door_card(), DoorCardFfi{});
    EXPECT_EQ(handle_.saved_geometry(), WindowGeometryFfi{});
}

TEST_F(HandleTest, StartupModeSetsTheWindowedFlag) {
    core().prefs.settings.startup_mode = engine::StartupMode::Fullscreen;
    EXPECT_TRUE(handle_.startup_fullscreen());
    EXPECT_FALSE(core().surface.windowed);
    // The launch argument wins over the stored Fullscreen mode set above.
    handle_.apply_launch_args({"vorla", "--windowed"}, "1.0");
    EXPECT_FALSE(handle_.startup_fullscreen());
    EXPECT_TRUE(core().surface.windowed);
}

TEST_F(HandleTest, RenderWithoutASurfaceDoesNothing) {
    handle_.render();
    EXPECT_TRUE(core().effects.empty());
    EXPECT_FALSE(handle_.wants_edr());
}

// The real road: a folder opened through the handle, pumped until its first picture is on the headless
// GL surface.
class EndToEnd : public ::testing::Test {
protected:
    // Writes two flat-coloured JPEGs into a new directory and builds a handle with real decoders.
    // Attaching the surface is left to each test, which can then choose the size and set
    // preferences first.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the
        // directory's name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "kz-bridge-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const std::uint8_t colours[2][3] = {{200, 40, 40}, {40, 200, 40}};
        const char* names[2] = {"a.jpg", "b.jpg"};
        for (int i = 0; i < 2; ++i) {
            std::vector<std::uint8_t> px(64 * 48 * 4);
            for (std::size_t p = 0; p < px.size(); p += 4) {
                px[p] = colours[i][0];
                px[p + 1] = colours[i][1];
                px[p + 2] = colours[i][2];
                px[p + 3] = 255;
            }
            auto jpeg = decode::encode_jpeg_rgba8(px, 64, 48, 95);
            ASSERT_TRUE(jpeg);
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before a test scans the folder.
            std::ofstream(dir_ / names[i], std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        }
        auto core = engine::AppCore::headless(kW, kH, 1.0f);
        // Both decode routes, the pool and the synchronous one, are set up while the core is still
        // held here; the move into the handle leaves `core` null.
        core->install_decode_pool(2, kHostDecodeBudget, engine::decode_item_for);
        core->pipeline.sync_decode = engine::decode_item_cancellable;
        handle_ = std::make_unique<AppCoreHandle>(std::move(core));
        auto host = render::HeadlessGlHost::create(kW, kH);
        ASSERT_TRUE(host) << host.error();
        host_ = std::move(*host);
    }
    void TearDown() override {
        // The layer has to go while the host it draws on still exists. Member order would not
        // ensure that: host_ is declared after handle_ and so would be destroyed first. The null
        // check covers a SetUp that stopped early, since TearDown runs even then.
        if (handle_) handle_->detach_layer();
        host_.reset();
        fs::remove_all(dir_);
    }

    static constexpr std::uint32_t kW = 160;
    static constexpr std::uint32_t kH = 120;
    fs::path dir_;
    std::unique_ptr<AppCoreHandle> handle_;
    std::unique_ptr<render::HeadlessGlHost> host_;
};

TEST_F(EndToEnd, OpensAFolderAndDrawsItsFirstPicture) {
    ASSERT_TRUE(handle_->attach_layer(*host_, kW, kH, 1.0f));
    handle_->open_path(dir_.string());
    bool scan_started = false;
    while (auto e = handle_->next_effect()) scan_started = true;
    // Either answer is right: the scan may still be running or may already have delivered its
    // list.
    EXPECT_TRUE(handle_->core().content.dir_scan || handle_->core().content.playlist.len > 0);
    (void)scan_started;

    // The scan and the decode run on their own threads; pump the way the frame pump does, bounded.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto& core = handle_->core();
    // Waits for a displayed picture, presented for the current epoch, and for the full list, since
    // the first picture can arrive before the scan has listed both files.
    while (!(core.content.displayed && core.content.presented_epoch == core.content.epoch &&
             core.content.playlist.len == 2)) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the first picture never arrived";
        handle_->tick();
        // The effects are not needed here, but they are drained on each turn, as a shell would, so
        // the queue does not grow.
        while (handle_->next_effect()) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(*core.content.displayed, 0u);
    handle_->render();
    const auto px = host_->read_rgba8();
    // Byte offset of the middle pixel: row 60 times 160 plus column 80 is 9680, times 4 bytes
    // gives 38720.
    const std::size_t centre = (std::size_t{kH / 2} * kW + kW / 2) * 4;
    // The colour written for a.jpg, with a tolerance because JPEG is lossy.
    EXPECT_NEAR(px[centre], 200, 8);
    EXPECT_NEAR(px[centre + 1], 40, 8);
    EXPECT_NEAR(px[centre + 2], 40, 8);
}

// Names are bytes: a folder and a file whose names are not UTF-8 open, show and read back as text with
// replacement characters where the bad bytes were, in the info line, the file name and the title.
TEST_F(EndToEnd, NamesThatAreNotUtf8ShowWithReplacementCharacters) {
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. In the file name below, 0xE9 would open a
    // three-byte sequence, but a dot follows it.
    const fs::path folder = dir_ / std::string("fotos-\xff\xfe");
    ASSERT_TRUE(fs::create_directory(folder));
    fs::copy_file(dir_ / "a.jpg", folder / std::string("bild-\xe9.jpg"));
    auto& core = handle_->core();
    core.prefs.settings.info_show_folder = true;
    core.prefs.settings.info_show_filename = true;
    ASSERT_TRUE(handle_->attach_layer(*host_, kW, kH, 1.0f));
    handle_->open_path(folder.string());
    std::string title;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(core.content.displayed && core.content.presented_epoch == core.content.epoch)) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the picture never arrived";
        handle_->tick();
        // The title arrives only as an effect, so it is caught while draining, and the latest one
        // is kept.
        while (auto e = handle_->next_effect())
            if (auto* t = e->get_if<CoreEffectFfi::SetTitle>()) title = t->title;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string info = handle_->info_line_text();
    const std::string name = handle_->current_file_name();
    // The cast is needed because all elements of a braced list must have one type, and &title
    // alone is a pointer to a non-const string.
    for (const std::string* text : {&info, &name, static_cast<const std::string*>(&title)}) {
        SCOPED_TRACE(*text);
        EXPECT_TRUE(is_utf8(*text));
    }
    // Matches just the first replacement character, so it does not matter whether the two bad
    // bytes turn into one or two.
    EXPECT_NE(info.find("fotos-\uFFFD"), std::string::npos);
    EXPECT_NE(info.find("bild-\uFFFD.jpg"), std::string::npos);
    EXPECT_EQ(name, "bild-\uFFFD.jpg");
    // An empty string would pass the UTF-8 check above, so a title that never came has to be
    // caught separately.
    EXPECT_FALSE(title.empty());
    // The item keeps its real bytes: what the engine reads and would trash is the file on disk.
    EXPECT_EQ(core.content.source->path(*core.content.displayed), folder / std::string("bild-\xe9.jpg"));
}

TEST_F(EndToEnd, AZeroSizedSurfaceStillGetsARing) {
    ASSERT_TRUE(handle_->attach_layer(*host_, 0, 0, 1.0f));
    auto& core = handle_->core();
    EXPECT_FALSE(core.surface.known);  // the renderer's ring was reserved at 1 x 1
    EXPECT_GE(core.pipeline.ring.capacity(), 4u);
    bool titled = false;
    // Each title overwrites the result, so the last one queued has to match, not just one of them.
    while (auto e = handle_->next_effect())
        if (auto* t = e->get_if<CoreEffectFfi::SetTitle>()) titled = t->title == "Vorla Viewer";
    EXPECT_TRUE(titled);
    handle_->render();
}

}  // namespace
}  // namespace kz::bridge

namespace kz::bridge {
namespace {

using testing::HandleTest;

TEST_F(HandleTest, AHeldToolbarButtonStepsOnceThenHolds) {
    // The list is put in place by hand, standing on the first of three pictures, so that "next"
    // has somewhere to go.
    core().content.source = std::make_shared<const source::FsSource>(
        std::vector<std::filesystem::path>{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
    core().content.playlist = Playlist(3, 0);
    core().content.displayed = core().content.nav_target = 0;
    handle_.begin_pointer_nav("not_an_action");
    EXPECT_FALSE(core().input.pointer_nav);
    handle_.begin_pointer_nav("next");
    // The optional is filled while the button is held and empty otherwise. The step from 0 to 1
    // comes with the press itself, as no tick has run.
    EXPECT_EQ(core().input.pointer_nav, std::optional<std::uint8_t>(0));
    EXPECT_EQ(core().content.nav_target, 1u);
    handle_.end_pointer_nav();
    EXPECT_FALSE(core().input.pointer_nav);
}

}  // namespace
}  // namespace kz::bridge
