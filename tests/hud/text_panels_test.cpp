#include <cmath>

#include <gtest/gtest.h>

#include "hud/hud.h"
#include "hud_fixture.h"

namespace kz::hud {
namespace {

std::vector<std::string> texts(const std::vector<ParagraphLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST(Paragraph, WrapsAtSpacesAndBreaksLongWords) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const float ww = hud.measure("the quick brown", Weight::Regular, size);
    const std::vector<ParagraphLine> in = {
        {"the  quick   brown fox jumps", Weight::Bold},
        {"  ", Weight::Regular},
        {"fits  as is", Weight::Regular},
    };
    const auto out = hud.wrap_lines(in, ww, size);
    // Bold is wider, so "the quick brown" no longer fits in bold.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"the quick", "brown fox", "jumps", "", "fits  as is"}));
    EXPECT_EQ(out[0].weight, Weight::Bold);
    EXPECT_EQ(out[2].weight, Weight::Bold);

    const std::string word(40, 'm');
    const auto broken = hud.wrap_lines(std::vector<ParagraphLine>{{word, Weight::Regular}}, 60, size);
    ASSERT_GT(broken.size(), 1u);
    std::string joined;
    for (const auto& l : broken) {
        EXPECT_FALSE(l.text.empty());
        EXPECT_LE(hud.measure(l.text, Weight::Regular, size), 60);
        joined += l.text;
    }
    EXPECT_EQ(joined, word);
    // Characters that draw nothing never fill a line: a long run of them stays one line, wrapped
    // without measuring it again per character.
    std::string joiners;
    for (int i = 0; i < 50000; ++i) joiners += "\u200B";
    const auto zero = hud.wrap_lines(std::vector<ParagraphLine>{{joiners + "x " + std::string(30, 'm'), Weight::Regular}}, 60, size);
    ASSERT_GE(zero.size(), 2u);
    EXPECT_EQ(zero.front().text, joiners + "x");
    // Narrower than one character: one character a line.
    const auto single = hud.wrap_lines(std::vector<ParagraphLine>{{"mmm", Weight::Regular}}, 2, size);
    EXPECT_EQ(texts(single), (std::vector<std::string>{"m", "m", "m"}));
}

TEST(Paragraph, CutsToTheHeightWithANote) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const std::uint32_t pad = 10;
    const auto lh = static_cast<std::int32_t>(hud.line_metrics(size)->line_height);
    std::vector<ParagraphLine> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"line " + std::to_string(i), Weight::Regular});

    const auto four = hud.render_paragraph(ten, pad, {0, 0, 0, 255}, 800, 4 * lh + 2 * pad + lh / 2, size);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->height, static_cast<std::uint32_t>(4 * lh + 2 * pad)) << "three lines and the note";
    // The note is the widest line: "… 7 more lines".
    const std::uint32_t hpad = 17;
    EXPECT_EQ(four->width, static_cast<std::uint32_t>(std::ceil(hud.measure("… 7 more lines", Weight::Regular, size))) + 2 * hpad);

    const auto tiny = hud.render_paragraph(ten, pad, {0, 0, 0, 255}, 800, 1, size);
    EXPECT_EQ(tiny->height, static_cast<std::uint32_t>(2 * lh + 2 * pad)) << "never fewer than two lines";
    const std::vector<ParagraphLine> blank = {{"", Weight::Regular}};
    EXPECT_EQ(hud.render_paragraph(blank, pad, {0, 0, 0, 255}, 800, 1000, size)->height,
              static_cast<std::uint32_t>(lh + 2 * pad));
    EXPECT_FALSE(hud.render_paragraph({}, pad, {0, 0, 0, 255}, 800, 1000, size));
}

TEST(Shortcuts, SectionsFlowIntoEqualColumns) {
    const Hud hud = testing::dejavu_hud();
    const float size = 20;
    const int pad = 22, column_gap = 44, section_gap = 17;  // round(size x 1.1), x 2.2, x 0.85
    const int lh = static_cast<int>(hud.line_metrics(size)->line_height);
    const int band = lh + 2 * 4;  // band padding round(20 x 0.2)
    const int row_gap = 6;
    const std::vector<ShortcutSection> sections = {
        {"Navigation", {{"Next image", "Right / Space"}, {"Previous image", "Left"}}},
        {"View", {{"Zoom in", "Ctrl+Plus"}}},
        {"A much wider section title than the rest", {{"Quit", "Ctrl+Q"}}},
    };
    const int heights[] = {band + row_gap + 2 * lh, band + row_gap + lh, band + row_gap + lh};
    const float key_gap = 32;  // round(20 x 1.6)
    const int cw = static_cast<int>(std::ceil(std::max(
        hud.measure("A much wider section title than the rest", Weight::Semibold, size),
        hud.measure("Previous image", Weight::Regular, size) + key_gap + hud.measure("Left", Weight::Semibold, size))));

    const auto tall = hud.render_shortcuts(sections, {0, 0, 0, 255}, 10000, size);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->width, static_cast<std::uint32_t>(2 * pad + cw));
    EXPECT_EQ(tall->height, static_cast<std::uint32_t>(heights[0] + heights[1] + heights[2] + 2 * section_gap + 2 * pad));

    // Each section taller than the max height sits alone at the top of its own column; no empty
    // column is made for the first.
    const auto low = hud.render_shortcuts(sections, {0, 0, 0, 255}, 10, size);
    EXPECT_EQ(low->width, static_cast<std::uint32_t>(2 * pad + 3 * cw + 2 * column_gap)) << "columns all take the widest width";
    EXPECT_EQ(low->height, static_cast<std::uint32_t>(heights[0] + 2 * pad));

    // The first two share a column when they fit together.
    const auto two = hud.render_shortcuts(sections, {0, 0, 0, 255}, heights[0] + section_gap + heights[1], size);
    EXPECT_EQ(two->width, static_cast<std::uint32_t>(2 * pad + 2 * cw + column_gap));
    EXPECT_FALSE(hud.render_shortcuts({}, {0, 0, 0, 255}, 100, size));
}

}  // namespace
}  // namespace kz::hud
