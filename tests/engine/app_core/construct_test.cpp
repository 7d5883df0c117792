/*
 * Checks the state an AppCore starts in, both headless and as a host, and the small rules that
 * choose its worker count and switches. A headless core takes default preferences, fails its
 * decodes and writes no files. A host core reads settings and keymap from the configuration
 * directory while it is constructed, so the tests that use one run in a temporary directory and
 * write their files first.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "../temp_config_dir.h"
#include "engine/app_core.h"
#include "source/fs_source.h"

namespace kz::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(AppCoreHeadless, StartsEmptyWithTheInitialValues) {
    auto core = AppCore::headless(1920, 1080, 2.0f);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->surface.width, 1920u);
    EXPECT_EQ(core->surface.height, 1080u);
    EXPECT_FLOAT_EQ(core->surface.scale, 2.0f);
    EXPECT_FALSE(core->surface.known);
    EXPECT_FALSE(core->surface.renderer);
    EXPECT_TRUE(core->surface.windowed);

    // The source is an empty object rather than null, so it can be asked for its contents before
    // anything is opened.
    ASSERT_TRUE(core->content.source);
    EXPECT_TRUE(core->content.source->is_empty());
    EXPECT_EQ(core->content.playlist.len, 0u);
    EXPECT_EQ(core->content.epoch, 1u);
    EXPECT_EQ(core->content.content_gen, 1u);
    EXPECT_FALSE(core->content.displayed);
    EXPECT_FALSE(core->content.nav_target);

    EXPECT_EQ(core->pipeline.ring.capacity(), 0u);
    EXPECT_EQ(core->pipeline.ring.budget(), ResidentRing::kUnlimited);
    EXPECT_EQ(core->pipeline.ahead, 8u);
    EXPECT_EQ(core->pipeline.behind, 2u);
    ASSERT_TRUE(core->pipeline.pool);
    EXPECT_EQ(core->pipeline.pool->worker_count(), 1u);
    EXPECT_FALSE(core->pipeline.presented_rep);
    EXPECT_TRUE(core->pipeline.fit_stash[0].empty());
    EXPECT_TRUE(core->pipeline.fit_stash[1].empty());

    EXPECT_EQ(core->time.busy_interval, Duration(8'333'000));
    EXPECT_EQ(core->time.hold_delay, milliseconds(250));
    EXPECT_EQ(core->time.slideshow_interval, seconds(4));
    EXPECT_FALSE(core->time.slideshow_on);
    EXPECT_EQ(core->view.scale_mode, render::ScaleMode::Fit);
    EXPECT_TRUE(core->input.os_dark);
    EXPECT_TRUE(core->input.dark);
    EXPECT_FALSE(core->input.dialog_shown);

    EXPECT_EQ(core->prefs.settings, Settings{});
    EXPECT_EQ(core->prefs.keymap, Keymap::defaults());
    EXPECT_FALSE(core->prefs.persist);
    EXPECT_FALSE(core->media.sample_buffer);
    // Compared with the default settings instead of a literal, so a changed default does not break
    // this line.
    EXPECT_EQ(core->media.subtitles.on(), Settings{}.subtitles);
    EXPECT_FALSE(core->panels.hud);
    EXPECT_TRUE(core->effects.empty());
}

TEST(AppCoreHeadless, EveryDecodeFailsWithHeadless) {
    auto core = AppCore::headless(800, 600, 1.0f);
    const decode_pool::Want want{0, std::nullopt, false, Purpose::Display};
    auto items = std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{"/nonexistent/a.png"});
    // The span views the single local request.
    core->pipeline.pool->set_targets(1, 1, items, std::span(&want, 1));
    // Waits for the worker's answer, so the checks below need no polling.
    auto outcome = core->pipeline.pool->outcomes().recv();
    ASSERT_TRUE(outcome);
    // Must stop the test if an image came back, because the error may only be read when there is
    // none.
    ASSERT_FALSE(outcome->image);
    // The path does not exist either, so the message is what shows that the headless decoder
    // answered and not a failed file read.
    EXPECT_EQ(outcome->image.error().message, "headless");
}

TEST(DecodeWorkers, OneLessThanTheCoresWithinTwoToEight) {
    // Cores minus one, held between 2 and 8: one core gives 0, raised to 2; 8 gives 7; 12 gives
    // 11, lowered to 8. An unknown core count gives 4.
    const struct {
        std::optional<std::size_t> cores;
        std::size_t workers;
    } cases[] = {{1, 2}, {2, 2}, {8, 7}, {12, 8}, {64, 8}, {std::nullopt, 4}};
    for (const auto& c : cases) {
        // The count is read only when present, since dereferencing an empty optional is undefined.
        SCOPED_TRACE(c.cores ? std::to_string(*c.cores) : "unknown");
        EXPECT_EQ(decode_workers_for(c.cores), c.workers);
    }
}

// The whole string must equal "1": a trailing space, a word such as "true", a byte that is not
// valid UTF-8 and an absent value all leave the switch off.
TEST(SampleBufferSwitch, OnlyExactlyOne) {
    EXPECT_TRUE(sample_buffer_enabled(std::string("1")));
    EXPECT_FALSE(sample_buffer_enabled(std::string("1 ")));
    EXPECT_FALSE(sample_buffer_enabled(std::string("true")));
    EXPECT_FALSE(sample_buffer_enabled(std::string("0")));
    EXPECT_FALSE(sample_buffer_enabled(std::string("\xff")));
    EXPECT_FALSE(sample_buffer_enabled(std::nullopt));
}

using AppCoreConfig = testing::TempConfigDir;

TEST_F(AppCoreConfig, HostLoadsTheUsersSettingsAndKeymap) {
    // The values differ from the defaults checked for a headless core, such as a 1500 ms hold
    // delay against 250 ms, so a file that was not read would show.
    write("settings.toml",
          "hold_delay_ms = 1500\nslideshow_interval_secs = 2.5\nscale_mode = \"fill\"\nshow_image_info = true\n"
          "subtitles = true\n");
    write("keymap.toml", "[keys]\nquit = [\"Ctrl+Shift+Q\"]\n");
    auto core = AppCore::new_host(1280, 720, 1.0f);
    EXPECT_TRUE(core->prefs.persist);
    // Compared with the function's own answer because the number depends on the machine running
    // the test.
    EXPECT_EQ(core->pipeline.pool->worker_count(), host_decode_workers());
    EXPECT_EQ(core->time.hold_delay, milliseconds(1500));
    EXPECT_EQ(core->time.slideshow_interval, milliseconds(2500));
    EXPECT_EQ(core->view.scale_mode, render::ScaleMode::Fill);
    EXPECT_TRUE(core->panels.info_shown);
    EXPECT_TRUE(core->media.subtitles.on());
    EXPECT_EQ(core->prefs.keymap.action_for(*KeyChord::parse("Ctrl+Shift+Q")), Action::Quit);
    // The order of these three checks matters: testing the panel as a bool is what triggers the
    // font search, so pending() has to be asked before it and again after.
    EXPECT_TRUE(core->panels.hud.pending()) << "no fonts are looked for until a panel draws text";
    EXPECT_TRUE(core->panels.hud) << "the host finds its fonts";
    EXPECT_FALSE(core->panels.hud.pending());
}

TEST_F(AppCoreConfig, OnlyAPersistingEngineWritesTheFiles) {
    // The headless core goes first, while the directory is still empty; after the host has saved,
    // the absence of settings.toml would prove nothing.
    auto headless = AppCore::headless(640, 480, 1.0f);
    headless->prefs.settings.mute_live_audio = true;
    headless->save_settings();
    // Saving reports success even though nothing is written, so callers need no special case for a
    // headless core.
    EXPECT_TRUE(headless->save_keymap(headless->prefs.keymap));
    EXPECT_FALSE(std::filesystem::exists(dir() / "settings.toml"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "keymap.toml"));

    auto host = AppCore::new_host(640, 480, 1.0f);
    host->prefs.settings.mute_live_audio = true;
    host->save_settings();
    EXPECT_TRUE(std::filesystem::exists(dir() / "settings.toml"));
    // Reads the file back, which shows that the changed value was stored and not merely that a
    // file was created.
    EXPECT_TRUE(Settings::load().mute_live_audio);
}

}  // namespace
}  // namespace kz::engine
