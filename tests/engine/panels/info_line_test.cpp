// The info line's parts, byte counts and visibility.

#include <gtest/gtest.h>

#include "engine/app_core.h"
#include "engine/panels/info_line.h"

namespace kz::engine {
namespace {

// Covers the info line from its pieces up to its visibility. The first two tests call the
// formatting functions directly: byte counts, then the parts chosen from a picture's facts and
// joined with a dot. The last sets facts, settings and panel flags on a headless core and asks
// whether the line shows.
TEST(InfoLine, ByteCountsUseDecimalUnitsAndNeverTheLocale) {
    // Values round within their unit: 999'999 bytes are 999.999 KB, shown as 1000 KB and not moved
    // up to MB. Only GB keeps a decimal.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "0 B"},          {999, "999 B"},         {1'000, "1 KB"},           {999'999, "1000 KB"},
        {2'345'678, "2 MB"}, {999'999'999, "1000 MB"}, {1'500'000'000, "1.5 GB"}, {1'000'000'000, "1.0 GB"},
    };
    // The locale belongs to the whole process, so it is put back after the loop for later tests; a
    // failed EXPECT does not skip that.
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // a comma locale, when the machine has it
    for (const auto& [n, want] : cases) EXPECT_EQ(meta::human_bytes(n), want) << n;
    std::setlocale(LC_ALL, "C");
}

TEST(InfoLine, PartsFollowTheFieldsShown) {
    PhotoMeta m;
    m.name = "a/b/c.jpg";
    m.format = "JPEG";
    m.width = 4000;
    m.height = 3000;
    const std::optional<std::string> disk = "Holiday";
    struct Case {
        panels::InfoFields fields;
        std::string name;
        std::optional<std::uint64_t> size;
        std::string want;
    };
    // The flags are folder, file name and resolution. The disk folder is used only when the name
    // has no folder of its own, and a known size takes the place of the resolution, as in 2 MB for
    // x.png.
    const Case cases[] = {
        {{false, true, true}, "a/b/c.jpg", std::nullopt, "c.jpg · 4000×3000"},
        {{true, true, true}, "a/b/c.jpg", std::nullopt, "a/b/c.jpg · 4000×3000"},
        {{true, true, false}, "c.jpg", std::nullopt, "Holiday/c.jpg"},  // the folder on disk
        {{true, false, false}, "c.jpg", std::nullopt, "Holiday"},
        {{false, true, true}, "x.png", 2'345'678, "x.png · 2 MB"},
        {{false, false, false}, "x.png", 1, ""},
    };
    for (const auto& c : cases) {
        m.name = c.name;
        m.size = c.size;
        EXPECT_EQ(panels::join_parts(panels::info_line_parts(m, c.fields, disk)), c.want) << c.name;
    }
    // Neither a prefix nor a folder on disk (an archive entry at the top).
    m.name = "c.jpg";
    EXPECT_EQ(panels::join_parts(panels::info_line_parts(m, {true, true, false}, std::nullopt)), "c.jpg");
}

TEST(InfoLine, VisibleOnlyWithTextAndPanelsShown) {
    auto core = AppCore::headless(800, 600, 1.0f);
    PhotoMeta m;
    m.name = "c.jpg";
    m.format = "JPEG";
    m.width = 10;
    m.height = 10;
    core->pipeline.current_meta = m;
    core->panels.info_shown = true;
    EXPECT_TRUE(core->info_line_visible());
    EXPECT_EQ(core->info_line_content(), "c.jpg · 10×10 · JPEG");

    // A reference to the live settings, so each change counts at the next call.
    auto& s = core->prefs.settings;
    s.info_show_folder = s.info_show_filename = s.info_show_resolution = s.info_show_codec = false;
    EXPECT_FALSE(core->info_line_visible());  // every field off: nothing to show
    s.info_show_filename = true;

    core->panels.info_shown = false;
    EXPECT_FALSE(core->info_line_visible());
    core->time.video_flash_until = core->now() + std::chrono::seconds(1);
    EXPECT_TRUE(core->info_line_visible());  // a flash shows it with the line off
    // The flash still has about a second to run, so hidden panels win over it.
    core->panels.panels_hidden = true;
    EXPECT_FALSE(core->info_line_visible());
}

}  // namespace
}  // namespace kz::engine
