/*
 * Checks the flat row lists that the bridge handle serves by index for the help, the inspector and
 * the folder tree. A refresh fills a list from the engine's state, and the count and the per-index
 * getters then read that list. The tests set the state directly through core() and look at the
 * result through handle_. They also pin what a getter answers past the end of its list, and which
 * tree actions queue an effect for the engine.
 */
#include "handle_fixture.h"
#include "source/fs_source.h"

namespace kz::bridge {
namespace {

using testing::HandleTest;

TEST_F(HandleTest, HelpRowsFlattenSectionsUnderTheirHeaders) {
    EXPECT_EQ(handle_.help_row_count(), 0u);
    handle_.help_refresh();
    // Asserted rather than expected, since n - 1 below would wrap around on an empty list.
    ASSERT_GT(handle_.help_row_count(), 4u);
    EXPECT_TRUE(handle_.help_row_is_header(0));
    EXPECT_EQ(handle_.help_row_text(0), "Browse");
    EXPECT_EQ(handle_.help_row_shortcut(0), "");
    EXPECT_FALSE(handle_.help_row_is_header(1));
    EXPECT_EQ(handle_.help_row_text(1), "Next image");
    std::size_t headers = 0;
    // Each header adds 1 and each other row 0, so the sum is the number of sections.
    for (std::size_t i = 0; i < handle_.help_row_count(); ++i) headers += handle_.help_row_is_header(i);
    EXPECT_EQ(headers, 4u);
    const std::size_t n = handle_.help_row_count();
    // n is one past the last row: the getters answer with empty values there.
    EXPECT_EQ(handle_.help_row_text(n), "");
    EXPECT_FALSE(handle_.help_row_is_header(n));
    EXPECT_EQ(handle_.help_row_text(n - 1), "Help");
    EXPECT_EQ(handle_.help_row_shortcut(n - 1), "/ / ?");
}

class InspectorRows : public HandleTest {
protected:
    void SetUp() override {
        core().content.source = std::make_shared<const source::FsSource>(
            std::vector<std::filesystem::path>{"/photos/a.jpg", "/photos/b.jpg"});
        // Index 1 is b.jpg, so the cache entries the test stores under key 1 belong to the item on
        // display.
        core().content.displayed = 1;
    }
    std::vector<std::pair<std::string, std::uint8_t>> rows() {
        // Refreshed on each call, so a test can change the state and compare the rows straight
        // away.
        handle_.inspector_refresh();
        std::vector<std::pair<std::string, std::uint8_t>> out;
        for (std::size_t i = 0; i < handle_.inspector_row_count(); ++i)
            out.emplace_back(handle_.inspector_row_a(i), handle_.inspector_row_kind(i));
        return out;
    }
    using Rows = std::vector<std::pair<std::string, std::uint8_t>>;
};

// In the expected pairs, found text and descriptions have kind 2, while progress, hints and errors
// have kind 3.
TEST_F(InspectorRows, EachTabHasItsRows) {
    handle_.inspector_show_tab(1);
    EXPECT_EQ(rows(), (Rows{{"Reading text…", 3}}));  // no result yet
    // The three parts are the QR codes, the lines of text and the error, as the next cases show
    // one at a time.
    core().pipeline.text_cache[1] = {{}, {"first line", "second line"}, {}};
    EXPECT_EQ(rows(), (Rows{{"first line", 2}, {"second line", 2}}));
    core().pipeline.text_cache[1] = {{"https://x"}, {}, {}};
    EXPECT_EQ(rows(), (Rows{{"QR code → https://x", 2}}));
    core().pipeline.text_cache[1] = {{}, {}, "Can't read this image (unsupported format)"};
    EXPECT_EQ(rows(), (Rows{{"Can't read this image (unsupported format)", 3}}));
    // An entry with nothing in it is a finished result, unlike the missing entry at the start,
    // which reads as still in progress.
    core().pipeline.text_cache[1] = {};
    EXPECT_EQ(rows(), (Rows{{"No text found", 3}}));
    // The cached result for item 1 is still there, but without a displayed item the tab has no
    // rows.
    core().content.displayed.reset();
    EXPECT_TRUE(rows().empty());
    core().content.displayed = 1;

    handle_.inspector_show_tab(2);
    EXPECT_EQ(rows(), (Rows{{"Description", 0}, {"Press D to describe this image.", 3}}));
    // Nothing is sent on tx, so the scan stays unfinished and the tab reports progress.
    auto [tx, rx] = channel<engine::describe::DescribeOutcome>();
    core().media.describe_scan = engine::describe::DescribeScan{std::move(rx), 0, 1, false};
    EXPECT_EQ(rows(), (Rows{{"Description", 0}, {"Describing…", 3}}));
    core().media.describe_scan.reset();
    core().pipeline.describe_cache[1] = engine::describe::DescribeOutcome::failed("the server is down");
    EXPECT_EQ(rows(), (Rows{{"Description", 0}, {"the server is down", 3}}));
    core().pipeline.describe_cache[1] = engine::describe::DescribeOutcome::ready("A door.");
    EXPECT_EQ(rows(), (Rows{{"Description", 0}, {"A door.", 2}}));

    handle_.inspector_show_tab(0);
    // The title is a heading, the folder a plain line, the facts labels with values.
    core().pipeline.item_details[1] = {{{"Model", "X100"}}, std::nullopt, 1'234'567};
    EXPECT_EQ(rows(), (Rows{{"b.jpg", 0}, {"/photos", 4}, {"File Size", 1}, {"Model", 1}}));
    EXPECT_EQ(handle_.inspector_row_b(2), "1,234,567 bytes");
    EXPECT_EQ(handle_.inspector_row_b(3), "X100");
    EXPECT_EQ(handle_.inspector_row_b(4), "");
    // Four rows end at index 3. Past the end the kind is 0, the same as a heading's, so only the
    // count tells the two apart.
    EXPECT_EQ(handle_.inspector_row_kind(4), 0);
}

TEST_F(HandleTest, TreeRowsPutTheUpRowFirstAndIndentTheRest) {
    engine::fs_tree::FsTreeRow child;
    child.name = "2024";
    child.path = "/photos/2024";
    child.depth = 0;
    child.count = 12;
    // A parent name puts the up row in front and moves the children one level in: depth 0 becomes
    // 1.
    const auto rows = AppCoreHandle::tree_rows_of(std::string("photos"), {child});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].is_up);
    EXPECT_TRUE(rows[0].has_target);
    EXPECT_EQ(rows[0].depth, 0u);
    EXPECT_EQ(rows[0].count, -1);
    EXPECT_EQ(rows[0].path, "");
    EXPECT_EQ(rows[1].depth, 1u);
    EXPECT_EQ(rows[1].count, 12);
    EXPECT_FALSE(rows[1].is_up);
    // Without a parent there is no up row, so the child comes first and keeps its depth of 0.
    EXPECT_EQ(AppCoreHandle::tree_rows_of(std::nullopt, {child})[0].depth, 0u);

    handle_.tree_refresh();
    EXPECT_EQ(handle_.tree_row_count(), 0u);
    EXPECT_EQ(handle_.tree_row_count_badge(0), -1);
    EXPECT_EQ(handle_.tree_row_name(3), "");
    handle_.tree_activate(0);  // out of range: nothing
    handle_.tree_toggle(0);
    EXPECT_TRUE(core().effects.empty());
}

TEST_F(HandleTest, OpeningATreeFolderOpensItOnlyOnADiskTree) {
    // The shell draws the panels and the current item lies on disk: the disk tree is in use.
    core().panels.shell_side_panels = true;
    core().content.source =
        std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{"/photos/2023/a.jpg"});
    core().content.displayed = 0;
    EXPECT_TRUE(handle_.tree_uses_fs());
    handle_.open_tree_folder("/photos/2024");
    // The count is asserted first because front() needs an element.
    ASSERT_EQ(core().effects.size(), 1u);
    EXPECT_TRUE(core().effects.items().front().is<engine::CoreEffect::BeginDirScan>());
    // Emptied so that the last check sees only what the second call queues.
    core().effects.clear();
    core().content.displayed.reset();  // no current item on disk: the row tree is in use
    EXPECT_FALSE(handle_.tree_uses_fs());
    handle_.open_tree_folder("/photos/2024");
    EXPECT_TRUE(core().effects.empty());
}

}  // namespace
}  // namespace kz::bridge
